// The small harness of the Windows test programs: one line per case, and a
// closing "N passed, N failed" line that ctest's runner reads.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace checks {

inline int passed = 0;
inline int failed = 0;
inline int skipped = 0;

// One case: `body` returns what went wrong, or nothing.
inline void check(const std::string& name, const std::function<std::string()>& body)
{
    std::string problem;
    try {
        problem = body();
    } catch (const std::exception& e) {
        problem = std::string("threw ") + e.what();
    }
    ++(problem.empty() ? passed : failed);
    std::printf("%s %s%s%s\n", problem.empty() ? "ok  " : "FAIL", name.c_str(), problem.empty() ? "" : ": ",
                problem.c_str());
    std::fflush(stdout);
}

// A case that cannot be tried here, and why.
inline void skip(const std::string& name, const std::string& reason)
{
    ++skipped;
    std::printf("skip %s: %s\n", name.c_str(), reason.c_str());
    std::fflush(stdout);
}

// Prints the closing line; the program's exit status.
inline int finish()
{
    if (skipped > 0)
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    else
        std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace checks
