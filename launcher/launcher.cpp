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
#include "known_hosts.h"
#include "local_port.h"
#include "password.h"
#include "run_lock.h"
#include "settings.h"
#include "ssh_client.h"
#include "ssh_options.h"
#include "ssh_process.h"
#include "ssh_reasons.h"
#include "string_helpers.h"
#include "system.h"
#include "trusted.h"
#include "tunnel_record.h"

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

using namespace launcher;
using process::refuse;

void wipe(std::string& secret)
{
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// One request for the camera page through the tunnel: any HTTP answer, with
// any status, shows that the device forwards and that its web server answers.
void check_page(const Attempt& a, process::Deadline deadline)
{
    const std::string request = "GET / HTTP/1.0\r\nHost: " + tunnel_end() + "\r\nConnection: close\r\n\r\n";
    const std::string http = "HTTP/";
    const auto answer = process::exchange(contract::TUNNEL_PORT, request, http.size(), deadline, process::tunnel_pid());
    // Whatever answered, it counts only through the tunnel's ssh, and only
    // while that still runs: another program may have taken the port.
    if (!process::tunnel_running()) {
        const std::string said = last_line(process::tunnel_messages());
        refuse(Reason::tunnel_ended_early, {a.device()}, said.empty() ? "" : " (ssh: " + said + ")");
    }
    if (answer.connected && !answer.from_server && !answer.received.empty())
        refuse(Reason::port_taken_by_other, {tunnel_end()}, ", not the tunnel's ssh; refused");
    if (answer.received.compare(0, http.size(), http) == 0)
        return;
    // ssh logs why before it closes the connection.
    const std::string messages = without_debug(process::tunnel_messages());
    const std::string failure = channel_failure(messages);
    // With an expired password a device may let the login through and then
    // forward nothing.
    if (const std::string change = password_change(messages); !change.empty() && !failure.empty())
        refuse(password_change_reason(a, change));
    if (contains(failure, "administratively prohibited"))
        refuse(Reason::forward_refused, {a.device(), a.web, a.address}, " (ssh: " + failure + ")");
    std::string detail = !failure.empty()          ? " (ssh: " + failure + ")"
                         : !answer.closed          ? " (no answer in time)"
                         : answer.received.empty() ? ""
                                                   : " (its answer is not HTTP)";
    refuse(Reason::web_server_silent, {a.web}, detail);
}

// A tunnel is reported open only once it has been seen to work and the
// device's key is on record, so that the next device at that address is
// checked against it.
void verify_tunnel(const Attempt& a, process::Deadline deadline)
{
    if (recorded_keys(a.keygen, a.known_hosts, host_entry(a.address, a.port)).empty())
        refuse(unrecorded_key_reason(a));
    // A first device's key, just appended by ssh, must outlast a power cut.
    process::sync_known_hosts(a.known_hosts);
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

// Opens the tunnel; returns a note for the technician ("" when none).
std::string launch(const std::vector<std::string>& args, const std::string& password)
{
    if (args.size() != 3)
        refuse(Reason::arguments_wrong, {std::to_string(args.size())});
    Attempt attempt;
    attempt.time_limit_seconds = time_limit_seconds;
    attempt.no_password = password.empty();
    attempt.address = parse_address(args[0]);
    attempt.port = parse_port(args[1]);
    if (password.size() > process::longest_password)
        refuse(Reason::password_too_long, {std::to_string(process::longest_password)}, ", more than a camera takes");
    if (password.find_first_of("\r\n") != std::string::npos)
        refuse(Reason::password_line_break, {}, ", which ssh cannot take");
    const Settings settings = read_settings(executable_dir());
    attempt.known_hosts = settings.known_hosts;
    attempt.destination = settings.user + "@" + attempt.address;
    attempt.web = settings.web_host + ":" + std::to_string(settings.web_port);
    auto options = ssh_options(settings, attempt.address, attempt.port);
    const std::string ssh = attempt.ssh = find_program("ssh");
    attempt.keygen = find_program("ssh-keygen");
    options = client_options(ssh, options, attempt.destination);

    // One check at a time: a run that ended the tunnel of a run still
    // checking it would make both fail. From here on, this run's time limit.
    const process::RunLock one_at_a_time(attempt.device(), wait_for_other_run_seconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
    process::check_known_hosts(settings.known_hosts);
    process::prepare_known_hosts(settings.known_hosts);
    process::close_previous_tunnel(contract::TUNNEL_PORT);
    if (process::local_port_in_use(contract::TUNNEL_PORT))
        refuse(in_use_reason());

    auto result = process::open_tunnel(ssh, options, attempt.destination, password, new_secret(),
                                       contract::TUNNEL_PORT, deadline, unrecorded_key_text);
    // A start of the askpass program can fail for a moment (a loaded
    // machine, an antivirus program reading the file): ssh then ends before
    // any password was served, and is started once more.
    if (askpass_start_may_pass(result) && std::chrono::steady_clock::now() < deadline) {
        attempt.askpass_start_retried = true;
        result = process::open_tunnel(ssh, options, attempt.destination, password, new_secret(), contract::TUNNEL_PORT,
                                      deadline, unrecorded_key_text);
    }
    if (!result.tunnel_up)
        refuse(failure_reason(result, attempt));
    try {
        verify_tunnel(attempt, deadline);
    } catch (...) {
        process::end_tunnel();
        throw;
    }
    return old_algorithm_note(result.err);
}

void forget(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2)
        refuse(Reason::forget_arguments);
    const std::string address = parse_address(args[0]);
    const int port = args.size() > 1 ? parse_port(args[1]) : 22;
    const std::string known_hosts = read_settings(executable_dir()).known_hosts;
    // ssh-keygen -R would put a file in the link's place and leave the key
    // in the file it points to.
    std::error_code ignored;
    if (std::filesystem::is_symlink(std::filesystem::u8path(known_hosts), ignored))
        refuse(Reason::known_hosts_link, {known_hosts}, ", which ssh-keygen would replace by a file");
    const std::string host = host_entry(address, port);
    const std::string keygen = find_program("ssh-keygen");
    const auto keys = recorded_keys(keygen, known_hosts, host);
    if (keys.empty()) {
        process::print(stdout, "No host key is recorded for " + address + " port " + std::to_string(port) + " in " +
                                   known_hosts + "; nothing was removed.\n");
        return;
    }
    const auto removed = process::run(keygen, {"-R", host, "-f", known_hosts}, 20);
    if (removed.exit_code != 0 || !recorded_keys(keygen, known_hosts, host).empty())
        refuse(Reason::forget_failed, {host, known_hosts}, ": " + last_line(removed.err + "\n" + removed.out));
    process::print(stdout, "Removed the host key of " + address + " port " + std::to_string(port) + " (" +
                               joined(keys, ", ") + ") from " + known_hosts +
                               ". The next tunnel to that address records the key of the device then found there.\n");
}

// Runs `body`, reporting a failure as the one line the tool looks for.
int reported(const std::function<void()>& body)
{
    std::string reason;
    try {
        body();
        return 0;
    } catch (const Refusal& e) {
        reason = e.what();
    } catch (const std::exception& e) {
        // No reason of its own: still one line, with a next step.
        reason = launcher::reason(Reason::unexpected_failure, {}, std::string(": ") + e.what()).text();
    }
    process::print(stderr, std::string(contract::LAUNCHER_FAILURE) + ": " + one_line(reason) + "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    process::set_up();
    // Take the password out of our command line before anything else, so that
    // other processes (ps, /proc/<pid>/cmdline, Windows' process lists) no
    // longer show it.
    std::string password;
    if (const int refused = reported([&] { password = process::take_password(argc, argv); }))
        return refused;
    if (argc > 1 && std::strcmp(argv[1], "--forget") == 0)
        return reported([&] { forget({argv + 2, argv + argc}); });

    // ssh starts its askpass program with the question as the one argument
    // (Windows' OpenSSH before 7.9 with none); the tool always gives three.
    if (argc <= 2)
        if (const auto request = askpass_request(std::getenv(process::askpass_variable)))
            return process::run_askpass_helper(request->secret, request->where, argc == 2 ? argv[1] : "");

    const int status = reported([&] {
        const std::string note = launch(std::vector<std::string>(argv + 1, argv + argc), password);
        // The success line first and as it always is; a note after it.
        process::print(stdout, contract::tunnel_open_line() + "\n" + (note.empty() ? "" : one_line(note) + "\n"));
    });
    wipe(password);
    return status;
}
