// Small helpers on text that every part of the launcher uses.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// `text` without blanks around it.
std::string trimmed(const std::string& text);

// `text` with ASCII letters in lower case.
std::string lowercase(std::string text);

bool contains(const std::string& text, const char* part);

std::string joined(const std::vector<std::string>& parts, const char* separator);

// The last line of `text` that holds `part`, trimmed; "" when none does.
std::string line_with(const std::string& text, const char* part);

// `text` on one line: control characters (line breaks among them) become
// blanks.
std::string one_line(std::string text);

}  // namespace launcher
