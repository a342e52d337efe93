#include "ssh_options.h"

#include "contract.h"
#include "known_hosts.h"
#include "system.h"

namespace launcher {
namespace {

using process::refuse;

constexpr int connect_timeout_seconds = 10;

// The known_hosts file as one word of an ssh_config value: quoted, with
// ssh's % tokens disarmed. ssh 8.4 and later replace ${NAME} by an
// environment variable and have no way to write those two characters
// literally, so such a value is refused.
std::string config_word(const std::string& value)
{
    if (value.find("${") != std::string::npos)
        refuse(Reason::known_hosts_dollar, {value}, ", which ssh would replace by an environment variable");
#ifdef _WIN32
    // Windows' OpenSSH before 9.0 reads a quoted value with no escapes at
    // all, and expands % only from 8.4 on: a value in plain double quotes
    // reads the same in every version, and these two characters cannot be
    // written so that all of them read them alike.
    for (const char* c : {"\"", "%"})
        if (value.find(c) != std::string::npos)
            refuse(Reason::known_hosts_quote_windows, {value, c}, ", which Windows' OpenSSH versions read differently");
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

}  // namespace

std::string tunnel_end()
{
    return std::string(contract::TUNNEL_HOST) + ":" + std::to_string(contract::TUNNEL_PORT);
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
        "-o", "UserKnownHostsFile=" + config_word(s.known_hosts),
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

}  // namespace launcher
