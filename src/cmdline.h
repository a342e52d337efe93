// Command lines by the Microsoft C runtime's rules for parsing arguments.
// Built on every platform so that the quoting is tested everywhere.
#pragma once

#include <string>
#include <vector>

// Joins `parts` (program path first) with single blanks. A part that is empty
// or holds a blank or tab is put in double quotes; an inner double quote gets
// a backslash; a run of backslashes directly before a double quote (an inner
// one or the closing one) is doubled; other backslashes stay as they are.
std::string quote_command_line(const std::vector<std::string>& parts);

// The inverse, as the C runtime splits a command line into argv (the
// program-name rules of the first part included). For tests and checks.
std::vector<std::string> split_command_line(const std::string& command_line);
