// Linux (POSIX): starting ssh and ssh-keygen, and ending this run's tunnel.
#include "ssh_process.h"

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

// The background ssh that `ssh` (our child, ended) left with -f: as we are a
// subreaper, it became our child when its parent exited.
pid_t background_ssh(const std::string& exe)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        ProcessStat stat;
        if (pid > 0 && read_stat(pid, stat) && stat.parent == getpid() && stat.state != 'Z' && exe_of(pid) == exe) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// This run's tunnel: the background ssh, our child until we end.
Tunnel this_run;

// Made by open_tunnel(), removed when the launcher ends.
std::unique_ptr<RunFolder> run_folder;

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
// (else /dev/null), standard error into a pipe of ours, and no other open
// descriptor. Our own standard streams are the tool's pipes, and any
// descriptor that whoever started us left open would be held by a background
// ssh for the tunnel's whole life, keeping its owner waiting.
Child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra_environment, StandardOutput output)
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
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || (capture_out && pipe2(out_pipe, O_CLOEXEC) != 0))
        fail("cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture_out)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // close_range() where the kernel has it
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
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
                      const std::string& password, const std::string& askpass_secret, int /*local_port*/, Deadline deadline,
                      const std::string& stop_text)
{
    // With -f, ssh forks the tunnel's process and exits. As a subreaper we
    // become that process's parent, which is how we learn which one it is.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    run_folder = std::make_unique<RunFolder>();
    std::vector<std::string> args = options;
    // With -E, ssh logs to the file, where the background ssh goes on
    // logging; ssh 8.5 and later send its standard error to /dev/null.
    args.insert(args.end(), {"-E", run_folder->log_path(), "-f", "--", destination});

    std::vector<std::string> environment = {
        "SSH_ASKPASS=" + executable_path(),
        "SSH_ASKPASS_REQUIRE=force",
        std::string(askpass_variable) + "=" + askpass_secret + ":" + run_folder->socket_path(),
    };
    // ssh before 8.4 knows no SSH_ASKPASS_REQUIRE and asks only with a display.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        environment.push_back("DISPLAY=:0");
    Child child = spawn(ssh, args, environment, StandardOutput::Discarded);
    const std::string exe = exe_of(child.pid);

    // Returns once ssh has exited, without waiting for the pipe to end: a
    // background ssh may still hold it.
    SshResult result;
    std::string log;
    const auto said = [&] {
        return result.err.find(stop_text) != std::string::npos || log.find(stop_text) != std::string::npos;
    };
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{child.err, POLLIN, 0}, {run_folder->listener(), POLLIN, 0}};
        poll(fds, 2, 100);
        if (child.err >= 0 && !drain(child.err, result.err)) {
            close(child.err);
            child.err = -1;
        }
        log += run_folder->new_log();
        // Read before the password is served: ssh says this before it asks.
        result.stopped = !stop_text.empty() && said();
        const bool ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (!ended && (result.stopped || std::chrono::steady_clock::now() > deadline)) {
            kill(-child.pid, SIGKILL);  // its session, askpass helper included; not yet reaped
            waitpid(child.pid, &status, 0);
            result.timed_out = !result.stopped;
            break;
        }
        if (ended)
            break;
        if (run_folder->listener() >= 0 && (fds[1].revents & POLLIN))
            run_folder->serve(password, askpass_secret, child.pid);
    }
    if (child.err >= 0) {
        drain(child.err, result.err);
        close(child.err);
    }
    log += run_folder->new_log();
    result.exit_code = exit_code(status);
    result.stopped = !stop_text.empty() && said();
    result.err += "\n" + log;
    const pid_t tunnel = result.exit_code == 0 ? background_ssh(exe) : -1;
    ProcessStat stat;
    if (tunnel > 0 && result.stopped) {
        kill(tunnel, SIGTERM);  // our child, not reaped: it cannot be anyone else
    } else if (tunnel > 0 && read_stat(tunnel, stat)) {
        this_run = Tunnel{tunnel, stat, exe};
        result.tunnel_up = true;
        // Recorded at once: should this launcher be ended while the tunnel
        // is checked, the next run still finds and ends this ssh. (Not
        // recorded, the next run would find the port taken.) record_tunnel()
        // says whether it could be written.
        write_record(this_run);
    }
    return result;
}

std::string tunnel_messages()
{
    return run_folder ? run_folder->whole_log() : std::string();
}

// Written once more now that the tunnel is known to work: the record
// written when it came up may have failed without a word.
void record_tunnel()
{
    if (this_run.pid <= 0)
        return;
    if (const int error = write_record(this_run))
        fail("cannot write the record of the tunnel in " + data_folder().path, error);
}

void end_tunnel()
{
    if (this_run.pid <= 0)
        return;
    // Our child until it is reaped, so the id cannot name anyone else.
    ProcessHandle process(this_run.pid);
    process.signal(SIGTERM);
    if (!process.wait_for_end(5000))
        process.signal(SIGKILL);
    waitpid(this_run.pid, nullptr, 0);
    remove_record();
    this_run = Tunnel{};
}

}  // namespace process
