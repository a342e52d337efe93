// Starting and ending ssh and ssh-keygen (on Windows ssh cannot fork into the
// background with -f, so it is started detached and the local port is
// watched instead).
#pragma once

#include "system.h"

#include <string>
#include <vector>

namespace process {

struct Output {
    int exit_code = -1;  // -1: did not end normally
    std::string out, err;
};

// Runs `program` with `args` to its end, standard input empty, and returns
// what it wrote; it is stopped after `timeout_seconds`.
Output run(const std::string& program, const std::vector<std::string>& args, int timeout_seconds);

struct SshResult {
    bool tunnel_up = false;  // ssh goes on running in the background
    bool timed_out = false;
    bool stopped = false;  // stopped on `stop_text`, before the password was served
    int exit_code = -1;    // -1: killed by a signal
    std::string err;       // what ssh wrote to its standard error and its log
    // A program that asked for the password but was not started by the ssh
    // that the launcher started, so it did not get it; "" when none did.
    std::string askpass_refused;
    // The password was handed to ssh's askpass program.
    bool password_served = false;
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

// The process id of this run's tunnel's ssh; 0 when there is none.
long tunnel_pid();

// Whether this run's tunnel's ssh still runs.
bool tunnel_running();

// Ends this run's tunnel, if there is one, and removes its record.
void end_tunnel();

}  // namespace process
