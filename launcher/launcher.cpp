// LaunchLocalSSHTunnel <address> <port> <password>
// Opens an SSH tunnel from 127.0.0.1:8081 to a camera's web page through the
// system's OpenSSH client and leaves it running. The tool that starts us
// judges failure only by "Unhandeled exception" on standard error (the
// spelling is what it looks for), so every failure is thrown as a reason and
// reported in one place, main().
#include "process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int local_port = 8081;
constexpr int connect_timeout_seconds = 10;
// Covers a slow password check and the forwarding set-up after connecting.
constexpr int overall_timeout_seconds = 45;

struct Settings {
    std::string user = "root";
    std::string web_host = "127.0.0.1";  // as seen from the device: itself
    int web_port = 80;
    std::string known_hosts;  // empty: the user's own known_hosts
};

[[noreturn]] void refuse(const std::string& reason)
{
    throw std::runtime_error(reason);
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Value of a decimal number, or -1 when above `max` (leading zeros allowed).
long bounded_value(const std::string& digits, long max)
{
    long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > max)
            return -1;
    }
    return value;
}

int parse_port(const std::string& text, const std::string& what)
{
    const long value = all_digits(text) ? bounded_value(text, 65535) : -1;
    if (value < 1)
        refuse(what + " \"" + text + "\" is not a port number from 1 to 65535");
    return static_cast<int>(value);
}

// Returns the address in plain decimal form: ssh would read a group with a
// leading zero as octal.
std::string parse_ipv4(const std::string& text, const std::string& what)
{
    std::string decimal;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find('.', start) : text.size();
        const std::string group = end == std::string::npos ? "" : text.substr(start, end - start);
        const long value = all_digits(group) ? bounded_value(group, 255) : -1;
        if (value < 0)
            refuse(what + " \"" + text + "\" is not an IPv4 address like 192.168.0.10");
        decimal += (i > 0 ? "." : "") + std::to_string(value);
        start = end + 1;
    }
    return decimal;
}

bool is_name(const std::string& text, const char* allowed)
{
    return !text.empty() && text[0] != '-' && text.find_first_not_of(allowed) == std::string::npos;
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A value file beside the executable; "" when it is missing or blank.
std::string value_file(const std::string& dir, const std::string& name)
{
    std::ifstream in(std::filesystem::u8path(dir + "/" + name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return trimmed(text.str());
}

Settings read_settings(const std::string& dir)
{
    Settings s;
    const auto where = [](const char* name) { return std::string("the value file sshclient/") + name; };
    if (auto v = value_file(dir, "ssh_user"); !v.empty()) {
        if (!is_name(v, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"))
            refuse(where("ssh_user") + " holds \"" + v + "\", which is not a user name");
        s.user = v;
    }
    if (auto v = value_file(dir, "web_host"); !v.empty()) {
        const bool numeric = v.find_first_not_of("0123456789.") == std::string::npos;
        if (numeric)
            s.web_host = parse_ipv4(v, where("web_host") + " holds");
        else if (is_name(v, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
            s.web_host = v;
        else
            refuse(where("web_host") + " holds \"" + v + "\", which is not a host name or IPv4 address");
    }
    if (auto v = value_file(dir, "web_port"); !v.empty())
        s.web_port = parse_port(v, where("web_port") + " holds");
    if (auto v = value_file(dir, "known_hosts"); !v.empty()) {
        const bool absolute = v[0] == '/' || v[0] == '~' || std::filesystem::u8path(v).is_absolute();
        s.known_hosts = absolute ? v : dir + "/" + v;
#ifdef _WIN32
        // ssh for Windows takes forward slashes, and older ones would keep
        // the backslashes that config_word() doubles.
        std::replace(s.known_hosts.begin(), s.known_hosts.end(), '\\', '/');
#endif
    }
    return s;
}

// An ssh_config value as one word: quoted, with ssh's % tokens disarmed.
std::string config_word(const std::string& value)
{
    std::string word = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '\'')
            word += '\\';
        else if (c == '%')
            word += '%';
        word += c;
    }
    return word + "\"";
}

std::vector<std::string> ssh_options(const Settings& s, int ssh_port)
{
    std::vector<std::string> options = {
        // Nothing from ssh_config files: a user's "Host *" entry must not
        // add forwardings or turn host key checking off.
        "-F", "none",
        "-N",
        "-p", std::to_string(ssh_port),
        "-L", "127.0.0.1:" + std::to_string(local_port) + ":" + s.web_host + ":" + std::to_string(s.web_port),
        "-o", "ExitOnForwardFailure=yes",
        "-o", "StrictHostKeyChecking=accept-new",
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
    };
    if (!s.known_hosts.empty()) {
        options.push_back("-o");
        options.push_back("UserKnownHostsFile=" + config_word(s.known_hosts));
    }
    return options;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The last line ssh wrote that says something, for failures not known here.
std::string last_line(const std::string& text)
{
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line))
        if (!trimmed(line).empty())
            last = trimmed(line);
    return last;
}

std::string failure_reason(const process::SshResult& r, const std::string& destination, int port)
{
    const std::string& e = r.err;
    const std::string device = destination + " port " + std::to_string(port);
    if (r.timed_out)
        return "no tunnel after " + std::to_string(overall_timeout_seconds) + " seconds to " + device + "; ssh was stopped";
    if (contains(e, "REMOTE HOST IDENTIFICATION HAS CHANGED") || contains(e, "Host key verification failed"))
        return "the SSH host key of " + device + " has changed (a different device, or someone posing as it); "
               "refused. If the device was replaced, remove its old entry from the known_hosts file";
    // Before "Permission denied": ssh for Windows says so of a port that
    // Windows reserves. A forwarding is only set up after a good password.
    if (contains(e, "Address already in use") || contains(e, "cannot listen to port") ||
        contains(e, "Could not request local forwarding"))
        return "127.0.0.1:" + std::to_string(local_port) + " is in use by another program";
    if (contains(e, "Permission denied"))
        return "wrong password for " + device;
    if (contains(e, "Connection refused"))
        return "the device refused the SSH connection to " + device;
    if (contains(e, "timed out"))
        return "no answer from " + device + " in time";
    if (contains(e, "No route to host") || contains(e, "unreachable"))
        return "the device " + device + " is unreachable";
    if (contains(e, "Connection closed") || contains(e, "Connection reset"))
        return "the device " + device + " closed the SSH connection";
    const std::string line = last_line(e);
    if (!line.empty())
        return "ssh failed: " + line;
    if (r.exit_code == 0)
        return "ssh ended before the tunnel to " + device + " was up";
    return "ssh failed with exit status " + std::to_string(r.exit_code);
}

std::string one_line(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

void wipe(std::string& secret)
{
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

void launch(const std::vector<std::string>& args, const std::string& password)
{
    if (args.size() != 3)
        refuse("expected 3 arguments (address, port, password), got " + std::to_string(args.size()));
    const std::string address = parse_ipv4(args[0], "the address");
    const int ssh_port = parse_port(args[1], "the SSH port");
    if (password.find_first_of("\r\n") != std::string::npos)
        refuse("the password holds a line break, which ssh cannot take");
    const Settings settings = read_settings(process::executable_dir());

    const std::string ssh = process::find_on_path("ssh");
    if (ssh.empty())
        refuse("the ssh program (OpenSSH client) was not found on PATH");

    process::close_previous_tunnel(ssh, local_port);
    if (process::local_port_in_use(local_port))
        refuse("127.0.0.1:" + std::to_string(local_port) + " is in use by another program");

    const std::string destination = settings.user + "@" + address;
    const auto result = process::open_tunnel(ssh, ssh_options(settings, ssh_port), destination, password,
                                             local_port, overall_timeout_seconds);
    if (!result.tunnel_up)
        refuse(failure_reason(result, destination, ssh_port));
}

}  // namespace

int main(int argc, char** argv)
{
    // Take the password out of our command line before anything else, so that
    // other processes (ps, /proc/<pid>/cmdline, Windows' process lists) no
    // longer show it.
    std::string password = process::take_password(argc, argv);

    if (const char* where = std::getenv(process::askpass_variable))
        return process::run_askpass_helper(where);

    try {
        launch(std::vector<std::string>(argv + 1, argv + argc), password);
        wipe(password);
        std::printf("Tunnel open: the camera page answers on http://127.0.0.1:%d/\n", local_port);
        return 0;
    } catch (const std::exception& e) {
        wipe(password);
        std::fprintf(stderr, "Unhandeled exception: %s\n", one_line(e.what()).c_str());
        return 1;
    }
}
