// Looking devices up in the known_hosts file, as ssh and ssh-keygen name
// them.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// One device as known_hosts and ssh-keygen name it.
std::string host_entry(const std::string& address, int port);

// "<key type> SHA256:<fingerprint>" of each key recorded for `host` in
// `known_hosts`, as `keygen` lists them.
std::vector<std::string> recorded_keys(const std::string& keygen, const std::string& known_hosts, const std::string& host);

// How a technician calls this program to forget the key of the device at
// `address`, `port`.
std::string forget_command(const std::string& address, int port);

}  // namespace launcher
