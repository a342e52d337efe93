// The launcher's arguments and its value files beside it in sshclient/
// (ssh_user, web_host, web_port, known_hosts), checked before ssh runs.
#pragma once

#include <string>

namespace launcher {

struct Settings {
    std::string user = "root";
    std::string web_host = "127.0.0.1";  // as seen from the device: itself
    int web_port = 80;
    std::string known_hosts;  // empty: the tool's own known_hosts
};

// The port in `text`; refuses naming `what` unless it is a number from 1 to
// 65535.
int parse_port(const std::string& text, const std::string& what);

// Returns the address in plain decimal form: ssh would read a group with a
// leading zero as octal.
std::string parse_ipv4(const std::string& text, const std::string& what);

// The folder holding this program, where its value files live.
std::string executable_dir();

Settings read_settings(const std::string& dir);

}  // namespace launcher
