// The launcher's arguments and its value files beside it in sshclient/,
// checked before ssh runs.
#pragma once

#include <cstddef>
#include <string>

namespace launcher {

// The limit on one run: a slow password check, the forwarding set-up after
// connecting and the camera page's first answer. A test build shortens it to
// reach it soon (not inline: that build's launcher.cpp sees another value).
#ifdef LAUNCHER_TIME_LIMIT_SECONDS
constexpr int time_limit_seconds = LAUNCHER_TIME_LIMIT_SECONDS;
#else
constexpr int time_limit_seconds = 45;
#endif

// How long a run waits for another run of the same user to end: the other
// run's time limit, and half as much again for ending the last tunnel before
// and its own ssh after.
constexpr int wait_for_other_run_seconds = time_limit_seconds * 3 / 2;

// What the value files say, or their defaults.
struct Settings {
    std::string user;
    std::string web_host;  // as the device reaches it
    int web_port = 0;
    std::string known_hosts;
};

// One value file: its name in sshclient/, the value it stands for when it is
// missing or blank (as the file would hold it; "" for none), what it means
// (as launcher/README.md's table says it), and the check that refuses a
// value that is wrong and otherwise keeps it in the settings. The files are
// read in the order of the table.
struct ValueFile {
    const char* name;
    const char* default_value;
    const char* meaning;
    void (*keep)(const std::string& value, const std::string& dir, Settings& into);
};
extern const ValueFile value_files[];
extern const std::size_t value_file_count;

// The SSH port in `text`; refuses unless it is a number from 1 to 65535.
int parse_port(const std::string& text);

// The IPv4 address in `text` in plain decimal form (ssh would read a group
// with a leading zero as octal); refuses anything else.
std::string parse_address(const std::string& text);

// The folder holding this program, where its value files live.
std::string executable_dir();

Settings read_settings(const std::string& dir);

}  // namespace launcher
