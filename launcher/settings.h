// The launcher's arguments and its value files beside it in sshclient/
// (ssh_user, web_host, web_port, known_hosts), checked before ssh runs.
#pragma once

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

struct Settings {
    std::string user = "root";
    std::string web_host = "127.0.0.1";  // as seen from the device: itself
    int web_port = 80;
    std::string known_hosts;  // empty: the tool's own known_hosts
};

// The SSH port in `text`; refuses unless it is a number from 1 to 65535.
int parse_port(const std::string& text);

// The IPv4 address in `text` in plain decimal form (ssh would read a group
// with a leading zero as octal); refuses anything else.
std::string parse_address(const std::string& text);

// The folder holding this program, where its value files live.
std::string executable_dir();

Settings read_settings(const std::string& dir);

}  // namespace launcher
