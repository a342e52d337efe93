// Command lines by the Microsoft C runtime's rules for parsing arguments.
// Built on every platform so that the quoting is tested everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Joins `parts` (program path first) with single blanks. A part that is empty
// or holds a blank or tab is put in double quotes; an inner double quote gets
// a backslash; a run of backslashes directly before a double quote (an inner
// one or the closing one) is doubled; other backslashes stay as they are.
std::string quote_command_line(const std::vector<std::string>& parts);

// One argument of a command line: its value, and the characters
// [first, last) of the line that it was read from, quotes included.
template <class Char>
struct CommandLineArgument {
    std::basic_string<Char> value;
    std::size_t first = 0;
    std::size_t last = 0;
};

// The inverse of quote_command_line, as the C runtime splits a command line
// into argv (the program-name rules of the first part included). Built for
// char and wchar_t.
template <class Char>
std::vector<CommandLineArgument<Char>> parse_command_line(std::basic_string_view<Char> line);

// The values alone.
std::vector<std::string> split_command_line(const std::string& command_line);
