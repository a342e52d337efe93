// The OpenSSH client in use: where it is, the old algorithms that cameras
// with old firmware still need, offered after its own, and only options it
// understands; and, after a login, which old algorithms were used.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// `name` of the OpenSSH client, nobody else's to change.
std::string find_program(const std::string& name);

// `options` fitted to the client `ssh`: the old host key, key exchange and
// cipher algorithms that it lists (ssh -Q) appended at the end of its own
// lists, with -v so that its log says which were negotiated; and without
// any option that it reads as unsupported (ssh -G, which connects nowhere).
std::vector<std::string> client_options(const std::string& ssh, std::vector<std::string> options,
                                        const std::string& destination);

// One line for the technician when ssh's `log` shows that an old algorithm
// was negotiated, naming it; "" when none was.
std::string old_algorithm_note(const std::string& log);

// `log` without ssh's debug lines (-v), which no reason quotes.
std::string without_debug(const std::string& log);

}  // namespace launcher
