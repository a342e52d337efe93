#include "ssh_reasons.h"

#include "contract.h"
#include "known_hosts.h"
#include "local_port.h"
#include "password.h"
#include "ssh_client.h"
#include "ssh_options.h"
#include "string_helpers.h"

#include <cctype>
#include <sstream>

namespace launcher {
namespace {

// "<key type> SHA256:<fingerprint>" of the key the device offered, from ssh's
// warning about a changed key.
std::string offered_key(const std::string& err)
{
    const std::string intro = "The fingerprint for the ";
    const auto at = err.find(intro);
    const auto sent = err.find(" key sent by the remote host is", at);
    const auto fingerprint = err.find("SHA256:", sent);
    if (at == std::string::npos || sent == std::string::npos || fingerprint == std::string::npos)
        return "unknown";
    std::string key = err.substr(at + intro.size(), sent - at - intro.size()) + " ";
    for (std::size_t i = fingerprint; i < err.size() && !std::isspace(static_cast<unsigned char>(err[i])); ++i)
        key += err[i];
    if (key.back() == '.')
        key.pop_back();
    return key;
}

// Why the device refused the login, from ssh's line "Permission denied
// (<the methods the device offers>)." and whether the password was given.
std::string login_refused(const process::SshResult& r, const Attempt& a, const std::string& e, const std::string& denied)
{
    const auto open = denied.find('('), close = denied.find(')', open);
    const std::string methods = close == std::string::npos ? "" : denied.substr(open + 1, close - open - 1);
    if (!contains(methods, "password") && !contains(methods, "keyboard-interactive"))
        return "the device accepts key logins only: " + a.device() + " offers no password login (it offers " +
               (methods.empty() ? std::string("nothing") : methods) +
               "); turn on password login for that user on the camera";
    if (!r.password_served)
        return "the device " + a.device() + " refused the login before it asked for the password (ssh: " + denied +
               "); check the user name in sshclient/ssh_user";
    const std::string again = line_with(e, process::asked_again_text);
    if (!again.empty()) {
        const std::string question = trimmed(
            again.substr(again.find(process::asked_again_text) + std::string(process::asked_again_text).size()));
        if (!question.empty() && !contains(lowercase(question), "password"))
            return "the device " + a.device() + " asked another question after the password (\"" + question +
                   "\"), which the launcher cannot answer; turn off that second login step on the camera";
        return "wrong password for " + a.device() +
               ": the device asked for it a second time (ssh asked twice, the launcher answers once) and refused it; "
               "check the password under Password";
    }
    return "wrong password for " + a.device() + "; check the password under Password";
}

// ssh could not start the launcher as its askpass program, so it got no
// password.
std::string askpass_start_reason(const std::string& e, const Attempt& a)
{
    using Kind = process::StartFailure::Kind;
    const process::StartFailure failure = process::askpass_start_failure(e);
    const std::string reason = std::string("ssh could not start the launcher to ask it for the password") +
                               (a.askpass_start_retried ? ", twice" : "") + " (" +
                               (failure.words.empty() ? line_with(e, "ssh_askpass") : failure.words) + "); ";
    if (failure.kind == Kind::Missing)
        return reason + "reinstall the tool";
    if (failure.kind == Kind::Blocked)
        return reason + "an antivirus program or a policy of the computer blocks " +
               process::shown_path(process::executable_path()) + "; have it allowed to run, then try again";
    return reason + "try again in a moment, and if it keeps failing, restart the computer";
}

}  // namespace

std::string in_use_reason()
{
    return tunnel_end() + " is in use by another program; close the program that uses it (another tunnel, a local "
                          "web server), then try again";
}

std::string last_line(const std::string& text)
{
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line))
        if (!trimmed(line).empty() && line.rfind("Warning: Permanently added", 0) != 0 && line.rfind("debug", 0) != 0 &&
            line.rfind(process::asked_again_text, 0) != 0)
            last = trimmed(line);
    return last;
}

std::string unrecorded_key_reason(const Attempt& a)
{
    return "ssh could not record the host key of " + a.device() + " in " + a.known_hosts +
           " (is its disk full?), and would then accept any device at that address; refused; free some disk space, "
           "then try again";
}

bool askpass_start_may_pass(const process::SshResult& r)
{
    return !r.tunnel_up && !r.password_served && !r.timed_out && !r.stopped && r.askpass_refused.empty() &&
           contains(r.err, "ssh_askpass") &&
           process::askpass_start_failure(r.err).kind == process::StartFailure::Kind::Passing;
}

std::string failure_reason(const process::SshResult& r, const Attempt& a)
{
    // What ssh said, without its debug lines (-v).
    const std::string e = without_debug(r.err);
    const std::string device = a.device();
    const std::string try_again = "; try again, and if it fails again, tell your support this line";
    if (r.stopped)
        return unrecorded_key_reason(a);
    // ssh then got no password.
    if (!r.askpass_refused.empty())
        return "the password was asked for by " + process::shown_path(r.askpass_refused) + ", which the ssh started (" +
               process::shown_path(a.ssh) +
               ") did not start itself, so it was not given; that ssh is a wrapper or not the system's own OpenSSH "
               "client; put the system's own OpenSSH client first on PATH";
    if (r.timed_out)
        return "no tunnel after " + std::to_string(a.time_limit_seconds) + " seconds to " + device +
               "; ssh was stopped; check the cable and that the camera has started up, then try again";
    if (contains(e, "REMOTE HOST IDENTIFICATION HAS CHANGED") || contains(e, "Host key verification failed")) {
        const auto recorded = recorded_keys(a.keygen, a.known_hosts, host_entry(a.address, a.port));
        return "the SSH host key of " + device + " is not the one recorded for that address (recorded " +
               (recorded.empty() ? std::string("unknown") : joined(recorded, ", ")) + ", offered " + offered_key(e) +
               "): another device at the same address, or someone posing as it; refused. "
               "Once you have made sure that it is the camera in front of you, accept its new key with: " +
               forget_command(a.address, a.port);
    }
    // Before "Permission denied": ssh for Windows says so of a port that
    // Windows reserves. A forwarding is only set up after a good password.
    if (contains(e, "bind [") && contains(e, "Permission denied"))
        return process::reserved_port_reason(contract::TUNNEL_PORT);
    if (contains(e, "Address already in use") || contains(e, "cannot listen to port") ||
        contains(e, "Could not request local forwarding"))
        return in_use_reason();
    if (contains(e, "ssh_askpass"))
        return askpass_start_reason(e, a);
    if (contains(e, "Unable to negotiate"))
        return "the device " + device + " offers only SSH algorithms that this computer's ssh does not accept (ssh: " +
               line_with(e, "Unable to negotiate") + "); update the camera's firmware";
    if (const std::string change = password_change(e); !change.empty())
        return password_change_reason(a, change);
    const std::string denied = line_with(e, "Permission denied (");
    if (!denied.empty())
        return login_refused(r, a, e, denied);
    if (contains(e, "Connection refused"))
        return "the device refused the SSH connection to " + device +
               "; check the SSH port, and that SSH is turned on in the camera";
    if (contains(e, "timed out"))
        return "no answer from " + device + " in time; check the address, the cable or the laptop's subnet";
    if (contains(e, "No route to host") || contains(e, "unreachable"))
        return "the device " + device + " is unreachable; check the address, the cable or the laptop's subnet";
    if (contains(e, "Connection closed") || contains(e, "Connection reset"))
        return "the device " + device +
               " closed the SSH connection; wait until the camera has started up, check the SSH port, then try again";
    const std::string line = last_line(e);
    if (!line.empty())
        return "ssh failed: " + line + try_again;
    if (r.exit_code == 0)
        return "ssh ended before the tunnel to " + device + " was up" + try_again;
    return "ssh failed with exit status " + std::to_string(r.exit_code) + try_again;
}

std::string channel_failure(const std::string& log)
{
    return line_with(log, ": open failed: ");
}

std::string password_change(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const bool question = line.rfind(process::asked_again_text, 0) == 0;
        const std::string lower = lowercase(line);
        for (const char* words : {"password change requested", "password has expired", "change your password"})
            if (contains(lower, words))
                return trimmed(line);
        for (const char* words : {"new password", "old password", "current password"})
            if (question && contains(lower, words))
                return trimmed(line.substr(std::string(process::asked_again_text).size()));
    }
    return "";
}

std::string password_change_reason(const Attempt& a, const std::string& change)
{
    return "the device " + a.device() + " demands a password change at login (ssh: " + change +
           "); set a new password on the camera once, with an SSH client in a terminal, then enter it under Password";
}

}  // namespace launcher
