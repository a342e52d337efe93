// Linux (POSIX): starting ssh and ssh-keygen, and ending this run's tunnel.
#include "ssh_process.h"

#include "contract.h"
#include "password.h"
#include "posix.h"
#include "trusted.h"
#include "tunnel_record.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace process {
namespace {

int exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This run's tunnel: its ssh, our child until we end.
Tunnel this_run;

// Made by open_tunnel(), removed when the launcher ends.
std::unique_ptr<RunFolder> run_folder;

// What a stop signal (SIGTERM, SIGINT, SIGHUP) ends before the launcher
// does: this run's ssh while it is not yet handed over as an open tunnel,
// its record, and the run folder. Only what is safe in a signal handler.
struct Stop {
    volatile sig_atomic_t ssh = 0;
    volatile sig_atomic_t recorded = 0;
    int data_fd = -1;
    int run_fd = -1;
    const char* run_dir = nullptr;
    std::string lines[3];  // the failure line for SIGTERM, SIGINT, SIGHUP
} stop;

extern "C" void on_stop_signal(int number)
{
    const pid_t ssh = stop.ssh;
    if (ssh > 0) {
        kill(-ssh, SIGKILL);  // its session, askpass program included
        waitpid(ssh, nullptr, 0);
        if (stop.recorded)
            unlinkat(stop.data_fd, tunnel_record_name, 0);
    }
    if (stop.run_fd >= 0) {
        unlinkat(stop.run_fd, run_socket_name, 0);
        unlinkat(stop.run_fd, run_log_name, 0);
        rmdir(stop.run_dir);
    }
    const std::string& line = stop.lines[number == SIGINT ? 1 : number == SIGHUP ? 2 : 0];
    [[maybe_unused]] const ssize_t written = write(2, line.data(), line.size());
    _exit(1);
}

// Holds back the stop signals while it lives (or until released); the first
// one made installs their handler.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        static const bool installed = [] {
            const char* names[3] = {"terminated (SIGTERM)", "interrupted (SIGINT)", "hung up on (SIGHUP)"};
            for (int i = 0; i < 3; ++i)
                stop.lines[i] = std::string(contract::LAUNCHER_FAILURE) + ": " +
                                launcher::reason(Reason::stopped_by_signal, {names[i]}, "; its ssh was ended").text() + "\n";
            struct sigaction action {};
            action.sa_handler = on_stop_signal;
            sigfillset(&action.sa_mask);
            for (int number : {SIGTERM, SIGINT, SIGHUP})
                sigaction(number, &action, nullptr);
            return true;
        }();
        (void)installed;
        sigset_t signals;
        sigemptyset(&signals);
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&signals, number);
        sigprocmask(SIG_BLOCK, &signals, &before_);
    }
    ~StopSignalsHeld() { release(); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    void release()
    {
        if (held_)
            sigprocmask(SIG_SETMASK, &before_, nullptr);
        held_ = false;
    }

private:
    sigset_t before_;
    bool held_ = true;
};

}  // namespace

bool drain(int fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into.size() < 65536)
                into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

// Starts `program` in a session of its own (no terminal to ask on), standard
// input on /dev/null, standard output into a pipe of ours when captured
// (else /dev/null), standard error into a pipe of ours (or into
// `error_into`), and no other open descriptor. Our own standard streams are the tool's pipes, and any
// descriptor that whoever started us left open would be held by a background
// ssh for the tunnel's whole life, keeping its owner waiting.
Child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra_environment, StandardOutput output, int error_into)
{
    const bool capture_out = output == StandardOutput::Captured;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& extra : extra_environment)
            replaced = replaced || text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if ((error_into < 0 && pipe2(err_pipe, O_CLOEXEC) != 0) || (capture_out && pipe2(out_pipe, O_CLOEXEC) != 0))
        fail("cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture_out)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error_into >= 0 ? error_into : err_pipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // close_range() where the kernel has it
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // No signal held back in it, whatever we hold back.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    Child child;
    const int spawned = posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int end : {out_pipe[1], err_pipe[1]})
        if (end >= 0)
            close(end);
    child.out = out_pipe[0];
    child.err = err_pipe[0];
    if (spawned != 0) {
        for (int end : {child.out, child.err})
            if (end >= 0)
                close(end);
        fail("cannot start " + program, spawned);
    }
    for (int end : {child.out, child.err})
        if (end >= 0)
            fcntl(end, F_SETFL, O_NONBLOCK);
    return child;
}

Output run(const std::string& program, const std::vector<std::string>& args, int timeout_seconds)
{
    Child child = spawn(program, args, {}, StandardOutput::Captured);
    Output output;
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (child.out >= 0 || child.err >= 0 || !ended) {
        pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        poll(fds, 2, 100);
        for (auto [fd, text] : {std::pair{&child.out, &output.out}, std::pair{&child.err, &output.err}})
            if (*fd >= 0 && !drain(*fd, *text)) {
                close(*fd);
                *fd = -1;
            }
        ended = ended || waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            kill(-child.pid, SIGKILL);  // its session: not yet reaped, so still ours
            waitpid(child.pid, &status, 0);
            ended = true;
            status = -1;
        }
    }
    output.exit_code = status == -1 ? -1 : exit_code(status);
    return output;
}

SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options, const std::string& destination,
                      const std::string& password, const std::string& askpass_secret, int local_port, Deadline deadline,
                      const std::string& stop_text)
{
    run_folder = std::make_unique<RunFolder>();
    std::vector<std::string> args = options;
    // Without -f: ssh stays our child, known by its id from its start, and
    // the tunnel is up once it listens on the local port itself. With -E it
    // logs to the file, and whatever it writes to standard error goes there
    // too, so that nothing of ours is held once we end.
    args.insert(args.end(), {"-E", run_folder->log_path(), "--", destination});

    std::vector<std::string> environment = {
        "SSH_ASKPASS=" + executable_path(),
        "SSH_ASKPASS_REQUIRE=force",
        std::string(askpass_variable) + "=" + askpass_secret + ":" + run_folder->socket_path(),
    };
    // ssh before 8.4 knows no SSH_ASKPASS_REQUIRE and asks only with a display.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        environment.push_back("DISPLAY=:0");
    const Fd log(open(run_folder->log_path().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!log)
        fail("cannot open " + run_folder->log_path());
    // A stop signal waits until ssh is known to the handler and recorded.
    StopSignalsHeld held;
    const Child child = spawn(ssh, args, environment, StandardOutput::Discarded, log.get());
    ProcessStat started;
    read_stat(child.pid, started);
    this_run = Tunnel{child.pid, started, exe_of(child.pid)};
    stop.data_fd = data_folder().fd.get();
    stop.run_fd = run_folder->dir_fd();
    stop.run_dir = run_folder->dir().c_str();
    stop.ssh = child.pid;
    // Recorded at once, before the password is served: should this launcher
    // be killed from here on, the next run still finds and ends this ssh.
    // record_tunnel() says whether it could be written.
    stop.recorded = write_record(this_run) == 0;
    held.release();

    SshResult result;
    std::string log_text;
    const auto said = [&] { return !stop_text.empty() && log_text.find(stop_text) != std::string::npos; };
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd fds[1] = {{run_folder->listener(), POLLIN, 0}};
        poll(fds, 1, 50);
        log_text += run_folder->new_log();
        // Read before the password is served: ssh says this before it asks.
        result.stopped = said();
        ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (ended)
            break;
        if (result.stopped || std::chrono::steady_clock::now() > deadline) {
            result.timed_out = !result.stopped;
            break;
        }
        if (run_folder->listener() >= 0 && (fds[0].revents & POLLIN))
            run_folder->serve(password, askpass_secret, child.pid);
        if (listens(child.pid, local_port)) {
            result.tunnel_up = true;
            break;
        }
    }
    log_text += run_folder->new_log();
    result.err = log_text;
    result.password_served = run_folder->served();
    if (result.tunnel_up) {
        result.exit_code = 0;
        return result;
    }
    if (ended) {
        stop.ssh = 0;  // reaped: its id may be anybody's now
        this_run = Tunnel{};
        result.exit_code = exit_code(status);
        remove_record();
    } else {
        end_tunnel();  // its session, askpass program included
    }
    return result;
}

std::string tunnel_messages()
{
    return run_folder ? run_folder->whole_log() : std::string();
}

// Written once more now that the tunnel is known to work: the record
// written when ssh started may have failed without a word.
void record_tunnel()
{
    if (this_run.pid <= 0)
        return;
    const int error = write_record(this_run);
    stop.recorded = error == 0;
    if (error)
        fail("cannot write the record of the tunnel in " + data_folder().path, error);
    // The tunnel is handed over to the next run's launcher from now on.
    stop.ssh = 0;
}

long tunnel_pid()
{
    return this_run.pid > 0 ? this_run.pid : 0;
}

bool tunnel_running()
{
    // Our child, not reaped while it is this run's tunnel: a zombie has ended.
    ProcessStat now;
    return this_run.pid > 0 && read_stat(this_run.pid, now) && now.state != 'Z' && now.start == this_run.stat.start;
}

void end_tunnel()
{
    if (this_run.pid <= 0)
        return;
    stop.ssh = 0;
    // Our child until it is reaped, so the id cannot name anyone else; its
    // session holds the askpass program too.
    kill(-this_run.pid, SIGTERM);
    ProcessHandle process(this_run.pid);
    if (!process.wait_for_end(5000))
        kill(-this_run.pid, SIGKILL);
    waitpid(this_run.pid, nullptr, 0);
    remove_record();
    this_run = Tunnel{};
}

}  // namespace process
