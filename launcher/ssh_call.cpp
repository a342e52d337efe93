#include "ssh_call.h"

#include "contract.h"
#include "local_port.h"
#include "password.h"
#include "ssh_client.h"
#include "system.h"
#include "trusted.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace launcher {
namespace {

using process::refuse;

constexpr int connect_timeout_seconds = 10;

constexpr const char* next_step_for_value = "name another file in sshclient/known_hosts";

// An ssh_config value as one word: quoted, with ssh's % tokens disarmed.
// ssh 8.4 and later replace ${NAME} by an environment variable and have no
// way to write those two characters literally, so such a value is refused.
std::string config_word(const std::string& value, const std::string& what)
{
    if (value.find("${") != std::string::npos)
        refuse(what + " \"" + value + "\" holds \"${\", which ssh would replace by an environment variable; " +
               next_step_for_value);
#ifdef _WIN32
    // Windows' OpenSSH before 9.0 reads a quoted value with no escapes at
    // all, and expands % only from 8.4 on: a value in plain double quotes
    // reads the same in every version, and these two characters cannot be
    // written so that all of them read them alike.
    for (const char* c : {"\"", "%"})
        if (value.find(c) != std::string::npos)
            refuse(what + " \"" + value + "\" holds " + c + ", which Windows' OpenSSH versions read differently; " +
                   next_step_for_value);
    return "\"" + value + "\"";
#else
    std::string word = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '\'')
            word += '\\';
        else if (c == '%')
            word += '%';
        word += c;
    }
    return word + "\"";
#endif
}

// The last line of `text` that holds `part`, or "".
std::string line_with(const std::string& text, const char* part)
{
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line))
        if (contains(line, part))
            found = trimmed(line);
    return found;
}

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

// How a technician calls this program to forget the device's key.
std::string forget_command(const std::string& address, int port)
{
    // The launcher by the name the tool calls it (on Linux its entry program).
    std::string program = process::shown_path(
        (std::filesystem::u8path(executable_dir()) / contract::LAUNCHER_FILE).u8string());
    if (program.find_first_of(" \t") != std::string::npos)
        program = "\"" + program + "\"";
    return program + " --forget " + address + " " + std::to_string(port);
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

std::string tunnel_end()
{
    return std::string(contract::TUNNEL_HOST) + ":" + std::to_string(contract::TUNNEL_PORT);
}

std::string in_use_reason()
{
    return tunnel_end() + " is in use by another program; close the program that uses it (another tunnel, a local "
                          "web server), then try again";
}

std::vector<std::string> ssh_options(const Settings& s, const std::string& address, int ssh_port)
{
    // Each option stays beside its value.
    // clang-format off
    return {
        // Nothing from ssh_config files: a user's "Host *" entry must not
        // add forwardings or turn host key checking off.
        "-F", "none",
        "-N",
        "-p", std::to_string(ssh_port),
        "-L", tunnel_end() + ":" + s.web_host + ":" + std::to_string(s.web_port),
        "-o", "ExitOnForwardFailure=yes",
        // A new device is recorded, a changed key refused, and only in the
        // tool's own file: the user's ~/.ssh/known_hosts is never read or written.
        "-o", "StrictHostKeyChecking=accept-new",
        "-o", "UserKnownHostsFile=" + config_word(s.known_hosts, "the known_hosts file"),
        // ssh checks and records the device under the very name that the
        // launcher looks it up by, whatever the port.
        "-o", "HostKeyAlias=" + host_entry(address, ssh_port),
        // No system-wide file either. ssh reads "none" so only from 8.5 on,
        // and before that as a file of that name in its working folder;
        // Windows' OpenSSH opens /dev/null as NUL in every version.
        "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "ConnectTimeout=" + std::to_string(connect_timeout_seconds),
        "-o", "ServerAliveInterval=15",
        "-o", "ServerAliveCountMax=3",
        // BatchMode would also silence askpass; instead allow one password
        // question and no other kind of authentication.
        "-o", "BatchMode=no",
        "-o", "NumberOfPasswordPrompts=1",
        "-o", "PreferredAuthentications=password,keyboard-interactive",
        "-o", "PubkeyAuthentication=no",
        "-o", "GSSAPIAuthentication=no",
        // Even without public keys ssh would talk to the agent in
        // SSH_AUTH_SOCK, which could be anybody's socket.
        "-o", "IdentityAgent=none",
    };
    // clang-format on
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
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

std::string host_entry(const std::string& address, int port)
{
    return port == 22 ? address : "[" + address + "]:" + std::to_string(port);
}

std::string find_program(const std::string& name)
{
    const std::string program = process::find_client(name);
    if (program.empty())
        refuse("the " + name +
               " program (OpenSSH client) was not found on PATH; install the OpenSSH client"
#ifdef _WIN32
               " (Settings, Apps, Optional features, OpenSSH Client)"
#else
               " (sudo apt-get install openssh-client)"
#endif
        );
    process::check_program(program);
    return program;
}

std::vector<std::string> recorded_keys(const std::string& keygen, const std::string& known_hosts, const std::string& host)
{
    const auto listed = process::run(keygen, {"-l", "-F", host, "-f", known_hosts}, 20);
    std::vector<std::string> keys;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type, fingerprint;
        if (line.rfind('#', 0) != 0 && fields >> name >> type >> fingerprint && fingerprint.rfind("SHA256:", 0) == 0)
            keys.push_back(type + " " + fingerprint);
    }
    return keys;
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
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
