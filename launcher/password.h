// The password's way from the tool to ssh: out of the launcher's command
// line first thing, then to ssh's askpass program (this launcher started
// again by ssh) and to nobody else.
#pragma once

#include <string>

namespace process {

// Takes the password (argument 3) out of this process's command line, so that
// other processes no longer see it there, and returns it as UTF-8 ("" when
// there is none). Called first thing in main(); on Linux the argument is
// already cleared before main() runs, and this hands over the copy kept then.
std::string take_password(int argc, char** argv);

// Environment variable that ssh hands on to its askpass program (this
// program again): "<secret>:<where the password is served>".
constexpr const char* askpass_variable = "QUORVEL_TUNNEL_ASKPASS";

// The askpass helper: proves `secret` to the launcher serving at `where`,
// fetches the password once and writes it to standard output. Returns the
// exit status.
int run_askpass_helper(const std::string& secret, const std::string& where);

}  // namespace process
