// The launcher's table of reasons (reasons.inc) as its tests and its pages
// need it; built for the tests only.
//   launcher_tables reasons
//       every reason, a line each: its key, its opening words as a shell
//       pattern (each {name} as *) and its next step, separated by tabs, as
//       the launcher's shell tests read them
//   launcher_tables value-files
//       the table of the value files (settings.cpp) as launcher/README.md
//       shows it
//   launcher_tables check <source folder>
//       docs/troubleshooting.md lists every reason in the table of its
//       section, with its opening words and next step, and no reason that
//       the launcher does not give; launcher/README.md shows the table of
//       the value files as it is; and a test names each reason, but for
//       those that no test here can bring about (below); prints what differs
#include "password.h"
#include "reasons.h"
#include "settings.h"
#include "ssh_options.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace launcher;

// A reason's words as the page shows them: the facts that are the same in
// every run written out, every other {name} as `<name>`, and angle brackets
// of the words themselves as entities (Markdown would take them for HTML).
std::string on_page(const std::string& words)
{
    const std::map<std::string, std::string> facts = {
        {"{tunnel}", tunnel_end()},
        {"{seconds}", std::to_string(time_limit_seconds)},
        {"{bytes}", std::to_string(process::longest_password)},
    };
    std::string text;
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t length = placeholder_at(words, at);
        if (length == 0) {
            const char c = words[at++];
            text += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
            continue;
        }
        const std::string name = words.substr(at, length);
        const auto fact = facts.find(name);
        text += fact != facts.end() ? fact->second : "`<" + name.substr(1, length - 2) + ">`";
        at += length;
    }
    return text;
}

// The opening words as a shell pattern: each {name} as *, and characters
// that a pattern reads otherwise escaped.
std::string as_pattern(const std::string& words)
{
    std::string pattern;
    for (std::size_t at = 0; at < words.size();) {
        if (const std::size_t length = placeholder_at(words, at)) {
            pattern += '*';
            at += length;
            continue;
        }
        const char c = words[at++];
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The next step as the page's last column says it: a sentence.
std::string as_sentence(std::string text)
{
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text.back() == '.' ? text : text + ".";
}

// The heading's anchor, as a link to it names it.
std::string anchor(const std::string& heading)
{
    std::string name;
    for (char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-')
            name += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            name += '-';
    }
    return name;
}

struct Row {
    std::string section, first, last, line;
};

// The rows of the tables of reasons ("| The reason starts with | ...") on
// the page, with the section of each.
std::vector<Row> reason_rows(std::istream& page)
{
    std::vector<Row> rows;
    std::string line, section;
    bool in_table = false;
    while (std::getline(page, line)) {
        if (line.rfind("## ", 0) == 0)
            section = anchor(line.substr(3));
        if (line.rfind("| The reason starts with |", 0) == 0) {
            in_table = true;
            std::getline(page, line);  // |---|---|---|
            continue;
        }
        if (!in_table || line.rfind("| ", 0) != 0) {
            in_table = false;
            continue;
        }
        const bool closed = line.size() >= 4 && line.compare(line.size() - 2, 2, " |") == 0;
        const std::string inner = closed ? line.substr(2, line.size() - 4) : "";
        const auto first_end = inner.find(" | "), last_start = inner.rfind(" | ");
        if (first_end == std::string::npos)
            rows.push_back({section, line, "", line});
        else
            rows.push_back({section, inner.substr(0, first_end), inner.substr(last_start + 3), line});
    }
    return rows;
}

std::string value_file_table()
{
    std::string table = "| File | Default | Meaning |\n|---|---|---|\n";
    for (std::size_t i = 0; i < value_file_count; ++i) {
        const ValueFile& file = value_files[i];
        const std::string default_value = *file.default_value ? "`" + std::string(file.default_value) + "`" : "none";
        table += "| `sshclient/" + std::string(file.name) + "` | " + default_value + " | " + file.meaning + " |\n";
    }
    return table;
}

// The table in launcher/README.md that starts as value_file_table() does.
int check_value_files(const std::string& source)
{
    const std::string path = source + "/launcher/README.md";
    std::ifstream readme(path);
    const std::string expected = value_file_table();
    const std::string head = expected.substr(0, expected.find('\n'));
    std::string line, shown;
    bool in_table = false;
    while (std::getline(readme, line)) {
        in_table = in_table ? line.rfind("|", 0) == 0 : line == head;
        if (in_table)
            shown += line + "\n";
    }
    if (shown == expected)
        return 0;
    std::printf("%s: the table of value files is not as settings.cpp has it; it should read (launcher_tables "
                "value-files prints it):\n%s",
                path.c_str(), expected.c_str());
    return 1;
}

// Reasons that no test here can bring about, and why.
const std::map<std::string, std::string> untestable = {
    {"known_hosts_foreign_windows", "wine makes the user the owner of every file"},
    {"askpass_path_unreadable_windows", "only a UNC folder without a short name gives it, and wine has none"},
    {"askpass_path_misread_windows", "only a UNC folder without a short name gives it, and wine has none"},
    {"path_not_absolute", "no caller names a folder by a relative path; it guards against one"},
    {"program_link_unfollowable", "the system found ssh through the same links, so they can be followed; it guards"},
    {"unexpected_failure", "a failure without a reason of its own; it catches one"},
};

// Whether `text` holds `word` as a whole word.
bool names(const std::string& text, const std::string& word)
{
    const auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        if ((at == 0 || !part_of_word(text[at - 1])) &&
            (at + word.size() == text.size() || !part_of_word(text[at + word.size()])))
            return true;
    return false;
}

// Every reason is expected by a test, by its key (in launcher/tests and
// tests, this file aside), but for the untestable ones.
int check_tested(const std::string& source)
{
    std::string tests;
    for (const char* folder : {"/launcher/tests", "/tests"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(source + folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && entry.path().filename() != "tables.cpp" &&
                (extension == ".sh" || extension == ".txt" || extension == ".cpp" || extension == ".h"))
                tests += std::string(std::istreambuf_iterator<char>(std::ifstream(entry.path()).rdbuf()), {}) + "\n";
        }
    int problems = 0;
    for (const ReasonWords& words : reason_table) {
        const bool tested = names(tests, words.key), excused = untestable.count(words.key) > 0;
        if (!tested && !excused)
            std::printf("no test expects the reason %s; give it a case (or, if no test here can bring it about, say "
                        "why in launcher/tests/tables.cpp)\n",
                        words.key);
        if (tested && excused)
            std::printf("a test expects the reason %s, which launcher/tests/tables.cpp calls untestable\n", words.key);
        problems += tested == excused;
    }
    for (const auto& [key, why] : untestable) {
        bool known = false;
        for (const ReasonWords& words : reason_table)
            known = known || key == words.key;
        if (!known)
            std::printf("launcher/tests/tables.cpp calls %s untestable, which is no reason of the table\n", key.c_str());
        problems += !known;
    }
    return problems;
}

int check(const std::string& source)
{
    const std::string path = source + "/docs/troubleshooting.md";
    std::ifstream page(path);
    if (!page) {
        std::printf("cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<Row> rows = reason_rows(page);
    int problems = 0;
    const auto matches = [](const Row& row, const ReasonWords& words) {
        return row.section == words.section && row.first == on_page(words.opening) &&
               row.last == as_sentence(on_page(words.next_step));
    };
    for (const ReasonWords& words : reason_table) {
        bool found = false;
        for (const Row& row : rows)
            found = found || matches(row, words);
        if (!found) {
            ++problems;
            std::printf("%s: the table in section #%s lacks the reason %s:\n| %s | ... | %s |\n", path.c_str(),
                        words.section, words.key, on_page(words.opening).c_str(),
                        as_sentence(on_page(words.next_step)).c_str());
        }
    }
    for (const Row& row : rows) {
        bool found = false;
        for (const ReasonWords& words : reason_table)
            found = found || matches(row, words);
        if (!found) {
            ++problems;
            std::printf("%s: in section #%s, a row that is no reason of launcher/reasons.inc (its opening words "
                        "and next step as there):\n%s\n",
                        path.c_str(), row.section.c_str(), row.line.c_str());
        }
    }
    if (problems == 0)
        std::printf("%s lists the %zu reasons of launcher/reasons.inc as they are\n", path.c_str(),
                    sizeof reason_table / sizeof reason_table[0]);
    problems += check_value_files(source);
    problems += check_tested(source);
    return problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "reasons" && argc == 2) {
        for (const ReasonWords& words : reason_table)
            std::printf("%s\t%s\t%s\n", words.key, as_pattern(words.opening).c_str(), words.next_step);
        return 0;
    }
    if (command == "value-files" && argc == 2) {
        std::printf("%s", value_file_table().c_str());
        return 0;
    }
    if (command == "check" && argc == 3)
        return check(argv[2]);
    std::fprintf(stderr, "usage: launcher_tables reasons | value-files | check <source folder>\n");
    return 2;
}
