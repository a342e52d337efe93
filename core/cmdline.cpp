/*
 * Joins arguments into one command line and reads such a line back into values. Joining quotes
 * each part on its own, while parsing walks the line once with a single index and takes the
 * program name by simpler rules than the arguments after it. The parser also records the span each
 * value came from, which splitting drops.
 */
#include "cmdline.h"

static void append_quoted(std::string& line, const std::string& part)
{
    const bool quote = part.empty() || part.find_first_of(" \t") != std::string::npos;
    if (quote)
        line += '"';
    std::size_t backslashes = 0;
    for (char c : part) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before an inner quote, n of
        // them become 2n + 1, so one backslash and a quote come out as three backslashes and a
        // quote.
        if (c == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    if (quote) {
        line.append(backslashes * 2, '\\');
        line += '"';
    } else {
        line.append(backslashes, '\\');
    }
}

std::string quote_command_line(const std::vector<std::string>& parts)
{
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            line += ' ';
        append_quoted(line, parts[i]);
    }
    return line;
}

template <class Char>
std::vector<CommandLineArgument<Char>> parse_command_line(std::basic_string_view<Char> line)
{
    std::vector<CommandLineArgument<Char>> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](Char c) { return c == ' ' || c == '\t'; };

    // The program name: up to the first blank, or inside quotes; no escapes.
    if (n == 0)
        return args;
    CommandLineArgument<Char> program;
    if (line[0] == '"') {
        for (i = 1; i < n && line[i] != '"'; ++i)
            program.value += line[i];
        // Steps over the closing quote; with none, the name has run to the end of the line.
        if (i < n)
            ++i;
    } else {
        for (; i < n && !blank(line[i]); ++i)
            program.value += line[i];
    }
    program.last = i;
    args.push_back(std::move(program));

    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        CommandLineArgument<Char> arg;
        arg.first = i;
        bool in_quotes = false;
        while (i < n && (in_quotes || !blank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash and leave the quote unescaped.
                arg.value.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg.value += '"';
                } else if (in_quotes && i + 1 < n && line[i + 1] == '"') {
                    arg.value += '"';  // "" inside quotes is a literal quote
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
                ++i;
            } else {
                arg.value.append(backslashes, '\\');
                // A blank outside quotes ends the argument even right after a backslash, so it is
                // left unread here.
                if (i < n && (in_quotes || !blank(line[i])))
                    arg.value += line[i++];
            }
        }
        arg.last = i;
        args.push_back(std::move(arg));
    }
    return args;
}

template std::vector<CommandLineArgument<char>> parse_command_line(std::string_view line);
template std::vector<CommandLineArgument<wchar_t>> parse_command_line(std::wstring_view line);

std::vector<std::string> split_command_line(const std::string& command_line)
{
    std::vector<std::string> values;
    for (auto& arg : parse_command_line<char>(command_line))
        values.push_back(std::move(arg.value));
    return values;
}
