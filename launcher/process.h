// What the tunnel launcher needs from the operating system, and nothing else.
// process_posix.cpp and process_win.cpp implement it (on Windows ssh cannot
// fork into the background with -f, so it is started detached and the local
// port is watched instead).
// Failures that end the launcher are thrown as std::runtime_error whose text
// is the one-line reason shown to the user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace process {

using Deadline = std::chrono::steady_clock::time_point;

// Ends the launcher with `reason`, shown to the user as it is.
[[noreturn]] inline void refuse(const std::string& reason)
{
    throw std::runtime_error(reason);
}

// Puts the process into a known state before it does anything else: SIGCHLD
// and SIGPIPE handled the default way whatever the caller left behind, and
// no core dump (it would hold the password). Nothing to do on Windows.
void set_up();

// Takes the password (argument 3) out of this process's command line, so that
// other processes no longer see it there, and returns it as UTF-8 ("" when
// there is none). Called first thing in main(); on Linux the argument is
// already cleared before main() runs, and this hands over the copy kept then.
std::string take_password(int argc, char** argv);

// This program's executable.
std::string executable_path();

// `path` as the launcher's messages show it, so that it can be typed: on
// Windows, where the ANSI code page (in which the tool reads them) lacks
// letters of it, its short (8.3) form when that has none.
std::string shown_path(const std::string& path);

// Writes `text` (UTF-8) to `stream` (stdout or stderr) as its reader decodes
// it: on Windows in the ANSI code page, in which the tool reads the
// launcher's output, or as characters to a console.
void print(std::FILE* stream, const std::string& text);

// The OpenSSH client program `name` (ssh, ssh-keygen), or "" when there is
// none. Linux: the first on PATH. Windows: Windows' own in
// %SystemRoot%\System32\OpenSSH, else the first on PATH; an ssh that is not
// Windows' own OpenSSH client is refused with the reason.
std::string find_client(const std::string& name);

// The user's home folder.
std::string home_dir();

// The tool's own folder for this user, created private to the user when
// missing: $XDG_DATA_HOME/quorvel-tunnel (by default
// ~/.local/share/quorvel-tunnel) on Linux, %LOCALAPPDATA%\quorvel-tunnel on
// Windows. It holds the tool's known_hosts and the record of the last tunnel.
// On Linux every folder on the way to it must belong to the user or root and
// be writable by nobody else.
std::string data_dir();

// Refuses (throws the reason) unless ssh can record host keys in
// `known_hosts` and nobody else can change them: the file, or its folder while
// it does not exist, must be this user's, writable by this user and not
// writable by other users, and not a symbolic link; on Linux also every
// folder on the way to it.
void check_known_hosts(const std::string& known_hosts);

// Refuses `program` (ssh or ssh-keygen, found on PATH) when another user
// could change it: on Linux its file and every folder on the way to it must
// belong to this user or root and be writable by nobody else.
void check_program(const std::string& program);

struct Output {
    int exit_code = -1;  // -1: did not end normally
    std::string out, err;
};

// Runs `program` with `args` to its end, standard input empty, and returns
// what it wrote; it is stopped after `timeout_seconds`.
Output run(const std::string& program, const std::vector<std::string>& args, int timeout_seconds);

// True when 127.0.0.1:`port` is taken by a listener, so ssh could not take it.
// Refuses with reserved_port_reason() when the system lets no program
// listen there.
bool local_port_in_use(int port);

// Why ssh was denied listening on 127.0.0.1:`port`.
std::string reserved_port_reason(int port);

// Ends the tunnel that this launcher opened last, if that ssh still runs and
// still is the same process, and waits until its local port is released.
// Nothing happens when there is none.
void close_previous_tunnel(int local_port);

struct SshResult {
    bool tunnel_up = false;  // ssh goes on running in the background
    bool timed_out = false;
    bool stopped = false;  // stopped on `stop_text`, before the password was served
    int exit_code = -1;    // -1: killed by a signal
    std::string err;       // what ssh wrote to its standard error and its log
    // A program that asked for the password but was not started by the ssh
    // that the launcher started, so it did not get it; "" when none did.
    std::string askpass_refused;
};

// Starts ssh with `options`, then the destination after "--", so that it
// stays in the background once the tunnel to 127.0.0.1:`local_port` is up.
// The password reaches ssh only through its askpass mechanism, and only the
// askpass program that ssh started, holding `askpass_secret`, can fetch it.
// Returns when the tunnel is up, ssh has failed, ssh has written `stop_text`
// (it is then stopped before it gets the password) or `deadline` has passed
// (ssh is then stopped). A tunnel that is up is this run's tunnel, recorded
// already (on Windows from ssh's start) so that a later run can end it
// should this one be ended; record_tunnel() writes the record again and
// says whether it could, end_tunnel() ends it and removes the record.
SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options, const std::string& destination,
                      const std::string& password, const std::string& askpass_secret, int local_port, Deadline deadline,
                      const std::string& stop_text);

// What the ssh of this run's tunnel has logged so far, such as why it could
// not open a forwarded connection.
std::string tunnel_messages();

// Records this run's tunnel for close_previous_tunnel() of a later run, in a
// new file moved into place; refuses with the reason when it cannot be
// written (a full disk).
void record_tunnel();

// Ends this run's tunnel, if there is one, and removes its record.
void end_tunnel();

struct Exchange {
    std::string received;
    bool closed = false;  // the other end closed or refused the connection; else time ran out
};

// Connects to 127.0.0.1:`port`, sends `request` and returns what comes back
// until `enough` bytes have come, the connection is closed or `deadline`.
Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline);

// Environment variable that ssh hands on to its askpass program (this
// program again): "<secret>:<where the password is served>".
constexpr const char* askpass_variable = "QUORVEL_TUNNEL_ASKPASS";
// The askpass helper: proves `secret` to the launcher serving at `where`,
// fetches the password once and writes it to standard output. Returns the
// exit status.
int run_askpass_helper(const std::string& secret, const std::string& where);

}  // namespace process
