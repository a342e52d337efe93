// The password's way from the tool to ssh: out of the launcher's command
// line first thing, then to ssh's askpass program (this launcher started
// again by ssh) and to nobody else.
#pragma once

#include <cstddef>
#include <string>

namespace process {

// The longest password handed on to ssh, in bytes of UTF-8: ssh reads no
// more from its askpass program (on Linux and in every Windows version), and
// a camera's password is far shorter. A longer one is refused before ssh
// starts.
constexpr std::size_t longest_password = 1023;

// Takes the password (argument 3, but for --forget) out of this process's
// command line, so that other processes no longer see it there, and returns
// it as UTF-8 ("" when there is none). Called first thing in main(). On
// Linux the launcher is started through its entry program (entry_posix.cpp),
// which has taken the password off its own command line and hands it over
// on a pipe named by `password_fd_variable`, with an empty argument 3 in its
// place; that variable in any other call is refused.
std::string take_password(int argc, char** argv);

// The environment variable by which the entry program names the pipe that
// holds the password.
constexpr char password_fd_variable[] = "QUORVEL_TUNNEL_PASSWORD_FD";

// The launcher proper, beside its entry program in sshclient/ on Linux.
constexpr char launcher_main_file[] = "LaunchLocalSSHTunnel-main";

// Environment variable that ssh hands on to its askpass program (this
// program again): "<secret>:<where the password is served>".
constexpr char askpass_variable[] = "QUORVEL_TUNNEL_ASKPASS";

// The askpass helper: proves `secret` to the launcher serving at `where`,
// fetches the password once and writes it to standard output. Returns the
// exit status. Asked again, it gets nothing and says so on standard error
// (ssh's log), after `asked_again_text`, with ssh's question (`prompt`,
// "" when ssh gave none).
int run_askpass_helper(const std::string& secret, const std::string& where, const std::string& prompt);

constexpr char asked_again_text[] = "LaunchLocalSSHTunnel: no answer to a second password question:";

}  // namespace process
