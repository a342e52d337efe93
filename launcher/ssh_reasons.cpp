/*
 * Turns what one ssh run left behind, its flags, exit status and log, into a single reason to
 * show. failure_reason is the centre: it goes through the flags of the SshResult first, then looks
 * for known texts in the log from the most telling to the vaguest, and falls back on ssh's last
 * line or exit status. The first match wins, so the order of the cases is part of the logic. The
 * other functions read single facts from a log or word one reason; none keeps state between calls.
 */
#include "ssh_reasons.h"

#include "contract.h"
#include "known_hosts.h"
#include "local_port.h"
#include "password.h"
#include "reasons.h"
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
    // The three searches are chained, each starting where the one before matched. A miss gives
    // npos, and a search from npos misses too, so one check afterwards covers them all.
    const std::string intro = "The fingerprint for the ";
    const auto at = err.find(intro);
    const auto sent = err.find(" key sent by the remote host is", at);
    const auto fingerprint = err.find("SHA256:", sent);
    if (at == std::string::npos || sent == std::string::npos || fingerprint == std::string::npos)
        return "unknown";
    // The key type is what stands between the two texts. With the intro at 0 (24 characters) and "
    // key sent" at 31, 31 - 0 - 24 = 7 characters are taken, such as "ED25519".
    std::string key = err.substr(at + intro.size(), sent - at - intro.size()) + " ";
    for (std::size_t i = fingerprint; i < err.size() && !std::isspace(static_cast<unsigned char>(err[i])); ++i)
        key += err[i];
    // ssh ends the fingerprint with a full stop, which the loop up to the next blank took along.
    // The key is never empty here, since a space was appended above.
    if (key.back() == '.')
        key.pop_back();
    return key;
}

// Why the device refused the login, from ssh's line "Permission denied
// (<the methods the device offers>)." and whether the password was given.
ReasonText login_refused(const process::SshResult& r, const Attempt& a, const std::string& e, const std::string& denied)
{
    // "Permission denied (publickey,password)." gives "publickey,password". The caller found the
    // line by its opening bracket, so only the closing one can be missing, and then no methods are
    // known.
    const auto open = denied.find('('), close = denied.find(')', open);
    const std::string methods = close == std::string::npos ? "" : denied.substr(open + 1, close - open - 1);
    if (!contains(methods, "password") && !contains(methods, "keyboard-interactive"))
        return reason(Reason::key_logins_only, {a.device(), a.address},
                      " (it offers " + (methods.empty() ? std::string("nothing") : methods) + ")");
    // The device would take a password, but none was handed to ssh. This comes before the check
    // for an empty password, since an empty one that was never handed over is not what was
    // refused.
    if (!r.password_served)
        return reason(Reason::login_refused_unasked, {a.device()}, " (ssh: " + denied + ")");
    if (a.no_password)
        return reason(Reason::no_password, {a.device()});
    // A second question that names a password means the first answer was wrong. One that does not,
    // such as "Verification code:", is another factor of the login, and the password may have been
    // right.
    const std::string again = line_with(e, process::asked_again_text);
    if (!again.empty()) {
        const std::string question = trimmed(
            again.substr(again.find(process::asked_again_text) + std::string(process::asked_again_text).size()));
        if (!question.empty() && !contains(lowercase(question), "password"))
            return reason(Reason::second_question, {a.device(), a.address},
                          " (\"" + question + "\"), which the launcher cannot answer");
        return reason(Reason::wrong_password, {a.device()},
                      ": the device asked for it a second time (ssh asked twice, the launcher answers once) and "
                      "refused it");
    }
    return reason(Reason::wrong_password, {a.device()});
}

// ssh could not start the launcher as its askpass program, so it got no
// password.
ReasonText askpass_start_reason(const std::string& e, const Attempt& a)
{
    using Kind = process::StartFailure::Kind;
    // The detail reads ", twice (...)" after a retry, else " (...)". It quotes the line naming
    // ssh_askpass when the failure has no words of its own.
    const process::StartFailure failure = process::askpass_start_failure(e);
    const std::string detail = std::string(a.askpass_start_retried ? ", twice" : "") + " (" +
                               (failure.words.empty() ? line_with(e, "ssh_askpass") : failure.words) + ")";
    if (failure.kind == Kind::Missing)
        return reason(Reason::askpass_unstartable, {}, detail);
    if (failure.kind == Kind::Blocked)
        return reason(Reason::askpass_blocked, {},
                      detail + "; an antivirus program or a policy of the computer blocks " +
                          process::shown_path(process::executable_path()));
    return reason(Reason::askpass_start_failing, {}, detail);
}

}  // namespace

ReasonText in_use_reason()
{
    return reason(Reason::port_in_use, {tunnel_end()});
}

std::string last_line(const std::string& text)
{
    // What ssh writes that is no reason: its debug lines and its version
    // (-v), its note of a new device's key, how it logged in, what it says as
    // it ends, and the askpass program's note of a second question.
    const auto chatter = [](const std::string& line) {
        for (const char* start : {"debug", "OpenSSH_", "Warning: Permanently added", "Authenticated to ",
                                  "Authenticated using ", "Transferred: ", "Bytes per second: ", "Disconnected from ",
                                  process::asked_again_text})
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    };
    std::istringstream lines(text);
    std::string line, last;
    // With -v, a device's banner stands between these two debug lines.
    bool in_banner = false;
    // Without -v neither debug line appears, so nothing counts as banner. If the closing one never
    // comes, the rest is skipped and the last line before the banner stands.
    while (std::getline(lines, line)) {
        const std::string said = trimmed(line);
        if (said.rfind("debug", 0) == 0 && contains(said, "SSH2_MSG_SERVICE_ACCEPT received"))
            in_banner = true;
        else if (said.rfind("debug", 0) == 0 && contains(said, "Authentications that can continue"))
            in_banner = false;
        else if (!said.empty() && !in_banner && !chatter(said))
            last = said;
    }
    return last;
}

ReasonText unrecorded_key_reason(const Attempt& a)
{
    return reason(Reason::host_key_unrecorded, {a.device()},
                  " in " + a.known_hosts + " (is its disk full?), and would then accept any device at that address; "
                                           "refused");
}

bool askpass_start_may_pass(const process::SshResult& r)
{
    // Each condition rules out an end that a retry would not cure: the password was already handed
    // over, the run was ended on purpose, or the password pipe refused the asking process. Only
    // the kind Passing is worth a second start.
    return !r.tunnel_up && !r.password_served && !r.timed_out && !r.stopped && r.askpass_refused.empty() &&
           contains(r.err, "ssh_askpass") &&
           process::askpass_start_failure(r.err).kind == process::StartFailure::Kind::Passing;
}

ReasonText failure_reason(const process::SshResult& r, const Attempt& a)
{
    // What ssh said, without its debug lines (-v).
    const std::string e = without_debug(r.err);
    const std::string device = a.device();
    // The flag does not say which text stopped ssh; it is taken for the unrecorded key. A run
    // stopped on another text would need a case of its own here.
    if (r.stopped)
        return unrecorded_key_reason(a);
    // ssh then got no password.
    if (!r.askpass_refused.empty())
        return reason(Reason::askpass_wrapper, {process::shown_path(r.askpass_refused)},
                      ", which the ssh started (" + process::shown_path(a.ssh) +
                          ") did not start itself, so it was not given; that ssh is a wrapper or not the system's own "
                          "OpenSSH client");
    if (r.timed_out)
        return reason(Reason::time_limit_reached, {std::to_string(a.time_limit_seconds), device}, "; ssh was stopped");
    // The second text can come without the warning about a changed key. The offered key is then
    // told as "unknown".
    if (contains(e, "REMOTE HOST IDENTIFICATION HAS CHANGED") || contains(e, "Host key verification failed")) {
        const auto recorded = recorded_keys(a.keygen, a.known_hosts, host_entry(a.address, a.port));
        return reason(Reason::host_key_changed, {device, forget_command(a.address, a.port)},
                      " (recorded " + (recorded.empty() ? std::string("unknown") : joined(recorded, ", ")) +
                          ", offered " + offered_key(e) + "): another device at the same address, or someone posing as it");
    }
    // Before "Permission denied": ssh for Windows says so of a port that
    // Windows reserves. A forwarding is only set up after a good password.
    if (contains(e, "bind [") && contains(e, "Permission denied"))
        return process::reserved_port_reason(contract::TUNNEL_PORT);
    if (contains(e, "Address already in use") || contains(e, "cannot listen to port") ||
        contains(e, "Could not request local forwarding"))
        return in_use_reason();
    // Must precede "Permission denied": without its askpass program ssh gets no password, and the
    // denial that follows would be told as a login refused unasked.
    if (contains(e, "ssh_askpass"))
        return askpass_start_reason(e, a);
    if (contains(e, "Unable to negotiate"))
        return reason(Reason::algorithms_too_old, {device}, " (ssh: " + line_with(e, "Unable to negotiate") + ")");
    // After the key exchange: what came is not what the device sent.
    for (const char* tampered : {"incorrect signature", "message authentication code incorrect", "Corrupted MAC on input",
                                 "Bad packet length"})
        if (contains(e, tampered))
            return reason(Reason::connection_tampered, {device}, " (ssh: " + line_with(e, tampered) + ")");
    // Must precede the denial: a question for a "New password:" contains "password", so
    // login_refused would call the password wrong.
    if (const std::string change = password_change(e); !change.empty())
        return password_change_reason(a, change);
    // The bracket belongs to the search: "Permission denied, please try again." lists no methods
    // and must not be taken for the final refusal.
    const std::string denied = line_with(e, "Permission denied (");
    if (!denied.empty())
        return login_refused(r, a, e, denied);
    if (contains(e, "Connection refused"))
        return reason(Reason::connection_refused, {device});
    if (contains(e, "timed out"))
        return reason(Reason::ssh_port_silent, {device});
    // On Windows plain_log has already turned "Unknown error" on a connect line into "Network is
    // unreachable", so that case ends here too.
    if (contains(e, "No route to host") || contains(e, "unreachable"))
        return reason(Reason::device_unreachable, {device});
    if (contains(e, "Connection closed") || contains(e, "Connection reset"))
        return reason(Reason::connection_closed, {device});
    // ssh's own last words; they never are its chatter.
    const std::string line = last_line(r.err);
    // The line was taken from r.err, not from e: last_line finds a device's banner by the debug
    // lines around it, which e no longer has.
    if (!line.empty())
        return reason(Reason::ssh_failed, {}, ": " + line);
    return reason(Reason::ssh_ended_silently,
                  {r.exit_code < 0 ? std::string("ended by a signal") : "exit status " + std::to_string(r.exit_code)});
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
        // The note must open the line. The words of the second list count only in such a question,
        // since a banner may well mention a "current password" without demanding a change.
        const bool question = line.rfind(process::asked_again_text, 0) == 0;
        // Only the search ignores case; the line is returned as it was written, to be quoted.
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

ReasonText password_change_reason(const Attempt& a, const std::string& change)
{
    return reason(Reason::password_change_demanded, {a.device(), a.address}, " (ssh: " + change + ")");
}

}  // namespace launcher
