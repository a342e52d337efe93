// LaunchLocalSSHTunnel <address> <port> <password>
// Opens an SSH tunnel from 127.0.0.1:8081 to a camera's web page through the
// system's OpenSSH client and leaves it running. The tool that starts us
// judges failure only by contract::LAUNCHER_FAILURE on standard error, so
// every failure is thrown as a reason and reported in one place, main().
// LaunchLocalSSHTunnel --forget <address> [<port>]
// Removes one device's host key from the known_hosts file, for a technician
// who has made sure that a device with a new key is the camera in front of
// them. The tool never calls it.
#include "contract.h"
#include "path_search.h"
#include "process.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int connect_timeout_seconds = 10;
// Covers a slow password check, the forwarding set-up after connecting and
// the camera page's first answer. A test build shortens it to reach it soon.
#ifdef LAUNCHER_TIME_LIMIT_SECONDS
constexpr int overall_timeout_seconds = LAUNCHER_TIME_LIMIT_SECONDS;
#else
constexpr int overall_timeout_seconds = 45;
#endif

struct Settings {
    std::string user = "root";
    std::string web_host = "127.0.0.1";  // as seen from the device: itself
    int web_port = 80;
    std::string known_hosts;  // empty: the tool's own known_hosts
};

using process::refuse;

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

// The folder holding this program, where its value files live.
std::string executable_dir()
{
    return std::filesystem::u8path(process::executable_path()).parent_path().u8string();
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
        // Expanded here rather than by ssh, so that the file checked before
        // ssh starts is the file ssh uses.
        if (v == "~" || v.rfind("~/", 0) == 0 || v.rfind("~\\", 0) == 0)
            s.known_hosts = process::home_dir() + v.substr(1);
        else
            s.known_hosts = std::filesystem::u8path(v).is_absolute() || v[0] == '/' ? v : dir + "/" + v;
    }
    if (s.known_hosts.empty())
        s.known_hosts = process::data_dir() + "/known_hosts";
#ifdef _WIN32
    // ssh for Windows takes forward slashes, and older ones would keep the
    // backslashes that config_word() doubles.
    std::replace(s.known_hosts.begin(), s.known_hosts.end(), '\\', '/');
#endif
    return s;
}

// An ssh_config value as one word: quoted, with ssh's % tokens disarmed.
// ssh 8.4 and later replace ${NAME} by an environment variable and have no
// way to write those two characters literally, so such a value is refused.
std::string config_word(const std::string& value, const std::string& what)
{
    if (value.find("${") != std::string::npos)
        refuse(what + " \"" + value + "\" holds \"${\", which ssh would replace by an environment variable");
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

// The tunnel's local end, "host:port".
std::string tunnel_end()
{
    return std::string(contract::TUNNEL_HOST) + ":" + std::to_string(contract::TUNNEL_PORT);
}

std::string in_use_reason()
{
    return tunnel_end() + " is in use by another program";
}

std::vector<std::string> ssh_options(const Settings& s, int ssh_port)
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
        "-o", std::string("GlobalKnownHostsFile=") + process::no_file,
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

// What ssh logs, right after the host key check and before the password is
// asked for, when it cannot write the known_hosts file; it then goes on as if
// nothing had happened, and so would accept any key next time.
constexpr const char* unrecorded_key_text = "Failed to add the host";

// One device as known_hosts and ssh-keygen name it.
std::string host_entry(const std::string& address, int port)
{
    return port == 22 ? address : "[" + address + "]:" + std::to_string(port);
}

// `name` of the OpenSSH client, found on PATH, and nobody else's to change.
std::string find_program(const std::string& name)
{
    const std::string program = find_on_path(name);
    if (program.empty())
        refuse("the " + name + " program (OpenSSH client) was not found on PATH");
    process::check_program(program);
    return program;
}

// "<key type> SHA256:<fingerprint>" of each key recorded for `host` in
// `known_hosts`, as `keygen` lists them.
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
    std::string program = process::executable_path();
    if (program.find_first_of(" \t") != std::string::npos)
        program = "\"" + program + "\"";
    return program + " --forget " + address + " " + std::to_string(port);
}

struct Attempt {
    std::string address;
    int port = 22;
    std::string destination;  // user@address
    std::string known_hosts;
    std::string keygen;  // ssh-keygen, found on PATH
    std::string web;     // the camera's web server as the device reaches it, "host:port"

    std::string device() const { return destination + " port " + std::to_string(port); }
};

std::string unrecorded_key_reason(const Attempt& a)
{
    return "ssh could not record the host key of " + a.device() + " in " + a.known_hosts +
           " (is its disk full?), and would then accept any device at that address; refused";
}

std::string failure_reason(const process::SshResult& r, const Attempt& a)
{
    const std::string& e = r.err;
    const std::string device = a.device();
    if (r.stopped)
        return unrecorded_key_reason(a);
    if (r.timed_out)
        return "no tunnel after " + std::to_string(overall_timeout_seconds) + " seconds to " + device + "; ssh was stopped";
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
    if (contains(e, "Address already in use") || contains(e, "cannot listen to port") ||
        contains(e, "Could not request local forwarding"))
        return in_use_reason();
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

// The line ssh logged on why it could not open a forwarded connection
// ("channel 2: open failed: ..."), or "".
std::string channel_failure(const std::string& log)
{
    std::istringstream lines(log);
    std::string line, found;
    while (std::getline(lines, line))
        if (contains(line, ": open failed: "))
            found = trimmed(line);
    return found;
}

// One request for the camera page through the tunnel: any HTTP answer, with
// any status, shows that the device forwards and that its web server answers.
void check_page(const Attempt& a, process::Deadline deadline)
{
    const std::string request = "GET / HTTP/1.0\r\nHost: " + tunnel_end() + "\r\nConnection: close\r\n\r\n";
    const std::string http = "HTTP/";
    const auto answer = process::exchange(contract::TUNNEL_PORT, request, http.size(), deadline);
    if (answer.received.compare(0, http.size(), http) == 0)
        return;
    // ssh logs why before it closes the connection.
    const std::string failure = channel_failure(process::tunnel_messages());
    if (contains(failure, "administratively prohibited"))
        refuse("the device refused the port forward: " + a.device() + " lets no connection through to " + a.web +
               " (ssh: " + failure + ")");
    std::string detail = !failure.empty()          ? " (ssh: " + failure + ")"
                         : !answer.closed          ? " (no answer in time)"
                         : answer.received.empty() ? ""
                                                   : " (its answer is not HTTP)";
    refuse("SSH login worked, but the camera's web server on " + a.web + " does not answer" + detail);
}

// A tunnel is reported open only once it has been seen to work and the
// device's key is on record, so that the next device at that address is
// checked against it.
void verify_tunnel(const Attempt& a, process::Deadline deadline)
{
    if (recorded_keys(a.keygen, a.known_hosts, host_entry(a.address, a.port)).empty())
        refuse(unrecorded_key_reason(a));
    check_page(a, deadline);
    process::record_tunnel();
}

// Hexadecimal digits of the run's secret: 128 bits.
constexpr std::size_t secret_size = 32;

// A secret of this run, which only the askpass program started by our ssh
// learns (from its environment) and proves when it asks for the password.
std::string new_secret()
{
    std::random_device random;
    std::string secret;
    while (secret.size() < secret_size)
        for (unsigned bits = random(), j = 0; j < 8 && secret.size() < secret_size; ++j, bits >>= 4)
            secret += "0123456789abcdef"[bits & 15];
    return secret;
}

struct AskpassRequest {
    std::string secret, where;
};

// The askpass request in `value` (of process::askpass_variable), when it has
// the form that open_tunnel() gives it.
std::optional<AskpassRequest> askpass_request(const char* value)
{
    const std::string text = value ? value : "";
    if (text.size() <= secret_size + 1 || text[secret_size] != ':' ||
        text.find_first_not_of("0123456789abcdef") < secret_size)
        return std::nullopt;
    return AskpassRequest{text.substr(0, secret_size), text.substr(secret_size + 1)};
}

void launch(const std::vector<std::string>& args, const std::string& password)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(overall_timeout_seconds);
    if (args.size() != 3)
        refuse("expected 3 arguments (address, port, password), got " + std::to_string(args.size()));
    Attempt attempt;
    attempt.address = parse_ipv4(args[0], "the address");
    attempt.port = parse_port(args[1], "the SSH port");
    if (password.find_first_of("\r\n") != std::string::npos)
        refuse("the password holds a line break, which ssh cannot take");
    const Settings settings = read_settings(executable_dir());
    attempt.known_hosts = settings.known_hosts;
    attempt.destination = settings.user + "@" + attempt.address;
    attempt.web = settings.web_host + ":" + std::to_string(settings.web_port);
    const auto options = ssh_options(settings, attempt.port);
    process::check_known_hosts(settings.known_hosts);
    const std::string ssh = find_program("ssh");
    attempt.keygen = find_program("ssh-keygen");

    process::close_previous_tunnel(contract::TUNNEL_PORT);
    if (process::local_port_in_use(contract::TUNNEL_PORT))
        refuse(in_use_reason());

    const auto result = process::open_tunnel(ssh, options, attempt.destination, password, new_secret(),
                                             contract::TUNNEL_PORT, deadline, unrecorded_key_text);
    if (!result.tunnel_up)
        refuse(failure_reason(result, attempt));
    try {
        verify_tunnel(attempt, deadline);
    } catch (...) {
        process::end_tunnel();
        throw;
    }
}

void forget(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2)
        refuse("expected --forget <address> [<SSH port>]");
    const std::string address = parse_ipv4(args[0], "the address");
    const int port = args.size() > 1 ? parse_port(args[1], "the SSH port") : 22;
    const std::string known_hosts = read_settings(executable_dir()).known_hosts;
    // ssh-keygen -R would put a file in the link's place and leave the key
    // in the file it points to.
    std::error_code ignored;
    if (std::filesystem::is_symlink(std::filesystem::u8path(known_hosts), ignored))
        refuse("the known_hosts file " + known_hosts +
               " is a symbolic link, which ssh-keygen would replace by a file; "
               "name the file itself in sshclient/known_hosts");
    const std::string host = host_entry(address, port);
    const std::string keygen = find_program("ssh-keygen");
    const auto keys = recorded_keys(keygen, known_hosts, host);
    if (keys.empty()) {
        std::printf("No host key is recorded for %s port %d in %s; nothing was removed.\n", address.c_str(), port,
                    known_hosts.c_str());
        return;
    }
    const auto removed = process::run(keygen, {"-R", host, "-f", known_hosts}, 20);
    if (removed.exit_code != 0 || !recorded_keys(keygen, known_hosts, host).empty())
        refuse("ssh-keygen could not remove " + host + " from " + known_hosts + ": " +
               last_line(removed.err + "\n" + removed.out));
    std::printf("Removed the host key of %s port %d (%s) from %s. The next tunnel to that address records the key "
                "of the device then found there.\n",
                address.c_str(), port, joined(keys, ", ").c_str(), known_hosts.c_str());
}

// Runs `body`, reporting a failure as the one line the tool looks for.
int reported(const std::function<void()>& body)
{
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", contract::LAUNCHER_FAILURE, one_line(e.what()).c_str());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    process::set_up();
    if (argc > 1 && std::strcmp(argv[1], "--forget") == 0)
        return reported([&] { forget({argv + 2, argv + argc}); });

    // Take the password out of our command line before anything else, so that
    // other processes (ps, /proc/<pid>/cmdline, Windows' process lists) no
    // longer show it.
    std::string password = process::take_password(argc, argv);

    // ssh starts its askpass program with the question as the one argument;
    // the tool always gives three.
    if (argc == 2)
        if (const auto request = askpass_request(std::getenv(process::askpass_variable)))
            return process::run_askpass_helper(request->secret, request->where);

    const int status = reported([&] {
        launch(std::vector<std::string>(argv + 1, argv + argc), password);
        std::printf("Tunnel open: the camera page answers on %s\n", contract::camera_page().c_str());
    });
    wipe(password);
    return status;
}
