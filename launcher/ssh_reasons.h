// Reading what ssh says, down to the one-line reason a technician is shown
// when it gives no tunnel.
#pragma once

#include "ssh_process.h"

#include <string>

namespace launcher {

// One run's device and the programs that reach it.
struct Attempt {
    std::string address;
    int port = 22;
    std::string destination;  // user@address
    std::string known_hosts;
    std::string ssh;     // the ssh program
    std::string keygen;  // ssh-keygen
    std::string web;     // the camera's web server as the device reaches it, "host:port"
    int time_limit_seconds = 0;
    // ssh could not start its askpass program at the first try, and was started again.
    bool askpass_start_retried = false;
    bool no_password = false;  // the tool handed over an empty one

    std::string device() const { return destination + " port " + std::to_string(port); }
};

ReasonText in_use_reason();

// The last line in which ssh says something of its own, for failures not
// known here: never its chatter (its version, debug lines, a device's banner
// between them, how it logged in, its figures as it ends).
std::string last_line(const std::string& text);

// What ssh logs, right after the host key check and before the password is
// asked for, when it cannot write the known_hosts file; it then goes on as if
// nothing had happened, and so would accept any key next time.
constexpr const char* unrecorded_key_text = "Failed to add the host";

ReasonText unrecorded_key_reason(const Attempt& a);

// Whether ssh ended without the password because it could not start its
// askpass program (this launcher) for a reason that may pass: started once
// more, it may well get it.
bool askpass_start_may_pass(const process::SshResult& r);

// Why ssh gave no tunnel, as one line.
ReasonText failure_reason(const process::SshResult& r, const Attempt& a);

// The line ssh logged on why it could not open a forwarded connection
// ("channel 2: open failed: ..."), or "".
std::string channel_failure(const std::string& log);

// The line in `log` in which the device or ssh says that the password must
// be changed first, or "": the device's words (a device that lets the login
// through then forwards nothing), or a second question (noted in the log by
// the askpass program) for the old or a new password.
std::string password_change(const std::string& log);

ReasonText password_change_reason(const Attempt& a, const std::string& change);

}  // namespace launcher
