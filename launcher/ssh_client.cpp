#include "ssh_client.h"

#include "ssh_process.h"
#include "system.h"
#include "trusted.h"
#include "string_helpers.h"

#include <algorithm>
#include <sstream>

namespace launcher {
namespace {

// The old algorithms, by the option that lists them, the ssh -Q query that
// says which the client knows, and the words of ssh's debug line that names
// the one negotiated.
struct OldAlgorithms {
    const char* option;
    const char* query;
    std::vector<std::string> names;
    std::vector<const char*> negotiated;  // "kex: <...>: <name>"
    const char* kind;
};

const OldAlgorithms old_algorithms[] = {
    {"HostKeyAlgorithms", "key", {"ssh-rsa"}, {"kex: host key algorithm: "}, "host key"},
    {"KexAlgorithms",
     "kex",
     {"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"},
     {"kex: algorithm: "},
     "key exchange"},
    {"Ciphers",
     "cipher",
     {"aes128-cbc", "aes256-cbc", "3des-cbc"},
     {"kex: server->client cipher: ", "kex: client->server cipher: "},
     "cipher"},
};

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;)
        found.push_back(word);
    return found;
}

bool has(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The keywords that ssh, reading `err` of ssh -G, says it does not support
// (built without them: Windows' OpenSSH 7.7 has no GSSAPI), in lower case.
std::vector<std::string> unsupported_keywords(const std::string& err)
{
    std::vector<std::string> keywords;
    const std::string intro = "Unsupported option \"";
    for (auto at = err.find(intro); at != std::string::npos; at = err.find(intro, at + 1)) {
        const auto start = at + intro.size(), end = err.find('"', start);
        if (end != std::string::npos)
            keywords.push_back(lowercase(err.substr(start, end - start)));
    }
    return keywords;
}

}  // namespace

std::string find_program(const std::string& name)
{
    const std::string program = process::find_client(name);
    if (program.empty())
#ifdef _WIN32
        process::refuse(Reason::ssh_missing_windows, {name});
#else
        process::refuse(Reason::ssh_missing, {name});
#endif
    process::check_program(program);
    return program;
}

std::vector<std::string> client_options(const std::string& ssh, std::vector<std::string> options,
                                        const std::string& destination)
{
    bool any_old = false;
    for (const auto& old : old_algorithms) {
        const auto known = words(process::run(ssh, {"-Q", old.query}, 20).out);
        std::string appended;
        for (const auto& name : old.names)
            if (has(known, name))
                appended += (appended.empty() ? "" : ",") + name;
        if (appended.empty())
            continue;
        // "+": after the client's own, so that a device that offers a
        // modern algorithm gets that one.
        options.insert(options.end(), {"-o", std::string(old.option) + "=+" + appended});
        any_old = true;
    }
    // Its debug lines say which algorithms were negotiated. Not on Windows:
    // there ssh's standard error is a pipe that nobody reads once the
    // launcher has ended, and ssh would go on writing debug lines into it for
    // every connection through the tunnel.
#ifndef _WIN32
    if (any_old)
        options.push_back("-v");
#else
    (void)any_old;
#endif

    std::vector<std::string> check = options;
    check.insert(check.begin(), "-G");
    check.insert(check.end(), {"--", destination});
    const auto unsupported = unsupported_keywords(process::run(ssh, check, 20).err);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "-o" && i + 1 < options.size()) {
            const std::string keyword = lowercase(options[i + 1].substr(0, options[i + 1].find('=')));
            if (has(unsupported, keyword)) {
                ++i;
                continue;
            }
        }
        kept.push_back(options[i]);
    }
    return kept;
}

std::string old_algorithm_note(const std::string& log)
{
    std::vector<std::string> used;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const auto& old : old_algorithms)
            for (const char* intro : old.negotiated) {
                const auto at = line.find(intro);
                if (at == std::string::npos)
                    continue;
                const auto name = words(line.substr(at + std::string(intro).size()));
                if (name.empty() || !has(old.names, name[0]))
                    continue;
                const std::string item = std::string(old.kind) + " " + name[0];
                if (!has(used, item))
                    used.push_back(item);
            }
    if (used.empty())
        return "";
    std::string list;
    for (const auto& item : used)
        list += (list.empty() ? "" : ", ") + item;
    return "Old firmware: the camera offers only old SSH algorithms, so this tunnel uses " + list +
           "; updating the camera's firmware removes them";
}

std::string without_debug(const std::string& log)
{
    std::istringstream lines(log);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("debug", 0) != 0)
            kept += line + "\n";
    return kept;
}

}  // namespace launcher
