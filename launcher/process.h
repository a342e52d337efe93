// What the tunnel launcher needs from the operating system, and nothing else.
// process_posix.cpp and process_win.cpp implement it (on Windows ssh cannot
// fork into the background with -f, so it is started detached and the local
// port is polled instead).
// Failures that end the launcher are thrown as std::runtime_error whose text
// is the one-line reason shown to the user.
#pragma once

#include <string>
#include <vector>

namespace process {

// Takes the password (argument 3) out of this process's command line, so that
// other processes no longer see it there, and returns it as UTF-8 ("" when
// there is none). Called first thing in main().
std::string take_password(int argc, char** argv);

// The folder holding this program's executable (the value files live there).
std::string executable_dir();

// The full path of `name` found on PATH, or "" when there is none.
std::string find_on_path(const std::string& name);

// True when 127.0.0.1:`port` is taken by a listener, so ssh could not take it.
bool local_port_in_use(int port);

// Ends a tunnel that this launcher opened earlier and that is still up, and
// waits until its local port is released. Nothing happens when there is none.
void close_previous_tunnel(const std::string& ssh, int local_port);

struct SshResult {
    bool tunnel_up = false;  // ssh goes on running in the background
    bool timed_out = false;
    int exit_code = -1;  // -1: killed by a signal
    std::string err;     // what ssh wrote to its standard error
};

// Starts ssh with `options`, then the destination after "--", so that it
// stays in the background once the tunnel to 127.0.0.1:`local_port` is up.
// The password reaches ssh only through its askpass mechanism. Returns when
// the tunnel is up, ssh has failed or `timeout_seconds` have passed (ssh is
// then killed).
SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options,
                      const std::string& destination, const std::string& password,
                      int local_port, int timeout_seconds);

// Environment variable that marks this program as started by ssh as its
// askpass helper; it holds where the password is served.
constexpr const char* askpass_variable = "QUORVEL_TUNNEL_ASKPASS";
// The askpass helper: fetches the password once and writes it to standard
// output. Returns the exit status.
int run_askpass_helper(const std::string& where);

}  // namespace process
