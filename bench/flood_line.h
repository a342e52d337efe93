// The text that launcher_flood writes, so that the benchmark can check it.
#pragma once

#include <cstdio>
#include <string>

inline constexpr int FLOOD_LINE_LENGTH = 32;

// Line `k` of standard output (stream 0) or standard error (stream 1):
// 32 characters with the line feed.
inline std::string flood_line(int stream, unsigned long long k)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s %012llu abcdefghijklmn\n", stream == 0 ? "out" : "err", k);
    return line;
}
