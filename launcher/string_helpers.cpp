/*
 * Trims, lowers, searches, joins and flattens text byte by byte, keeping no state between calls;
 * line_with builds on contains and trimmed.
 */
#include "string_helpers.h"

#include <cctype>
#include <sstream>

namespace launcher {

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // The last non-blank exists, since a first one did: "  ab " gives 2 and 3, so the length is 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowercase(std::string text)
{
    // tolower is undefined for negative values, which a plain char may hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string line_with(const std::string& text, const char* part)
{
    std::istringstream lines(text);
    std::string line, found;
    // No early exit, so a later match replaces an earlier one.
    while (std::getline(lines, line))
        if (contains(line, part))
            found = trimmed(line);
    return found;
}

std::string one_line(std::string text)
{
    // Bytes from 0x80 up stay, so UTF-8 letters survive.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

}  // namespace launcher
