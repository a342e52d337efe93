// Linux (POSIX) side of the launcher: starting ssh, serving it the password,
// and finding the tunnel opened by an earlier run.
#include "process.h"

#include "path_search.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace process {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool is_absolute(const char* path)
{
    return path && path[0] == '/';
}

// Makes `dir` and any missing folder above it, private to this user.
void make_folders(const std::string& dir)
{
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            fail("cannot create the folder " + part);
        if (slash == std::string::npos)
            return;
    }
}

// What /proc says of a process: its state letter, parent and start time
// (clock ticks after boot, which with the id names one process for good).
struct ProcessStat {
    char state = '?';
    pid_t parent = -1;
    unsigned long long start = 0;
};

bool read_stat(pid_t pid, ProcessStat& stat)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The command name in parentheses may hold blanks and parentheses itself.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos)
        return false;
    std::istringstream fields(line.substr(name_end + 1));
    std::string skip;
    fields >> stat.state >> stat.parent;
    for (int field = 5; field < 22; ++field)
        fields >> skip;
    return static_cast<bool>(fields >> stat.start);
}

std::string exe_of(pid_t pid)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer);
    return n > 0 && n < static_cast<ssize_t>(sizeof buffer) ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// A process that can be signalled only while it is the one meant: through a
// pidfd, a signal can never reach another process that took over the id.
// Kernels before 5.3 have none; then the id is all there is.
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid) : pid_(pid)
    {
#ifdef SYS_pidfd_open
        fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        gone_ = fd_ < 0 && errno != ENOSYS;
#endif
    }
    ~ProcessHandle()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // False once the process has ended; then it is never signalled again.
    bool signal(int number)
    {
#ifdef SYS_pidfd_send_signal
        if (fd_ >= 0)
            return !gone_ && syscall(SYS_pidfd_send_signal, fd_, number, nullptr, 0) == 0;
#endif
        return !gone_ && kill(pid_, number) == 0;
    }
    bool running()
    {
        return signal(0);
    }

    // Waits up to `ms` for the process to end; true when it has.
    bool wait_for_end(int ms)
    {
        if (fd_ >= 0) {
            pollfd ended{fd_, POLLIN, 0};
            return poll(&ended, 1, ms) > 0;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            usleep(50 * 1000);
        }
        return true;
    }

private:
    pid_t pid_;
    int fd_ = -1;
    bool gone_ = false;
};

// The record of the tunnel's ssh that this launcher opened last: process id,
// start time and executable, which together name that one process.
std::string record_file()
{
    return data_dir() + "/tunnel-process.txt";
}

void record_tunnel(pid_t pid, const ProcessStat& stat, const std::string& exe)
{
    std::ofstream(record_file(), std::ios::trunc) << pid << ' ' << stat.start << '\n' << exe << '\n';
}

// Our folder for the password socket. A fresh one each run, so no other user
// can have made it first.
std::string temp_base()
{
    const char* tmp = std::getenv("TMPDIR");
    // Unix socket paths are short.
    return is_absolute(tmp) && std::strlen(tmp) < 70 ? tmp : "/tmp";
}

sockaddr_un unix_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A Unix socket in a fresh 0700 folder that hands out the password once, and
// only to an askpass program that our ssh started.
class PasswordSocket {
public:
    PasswordSocket()
    {
        std::string pattern = temp_base() + "/quorvel-askpass.XXXXXX";
        if (!mkdtemp(pattern.data()))
            fail("cannot create a private folder in " + temp_base());
        dir_ = pattern;
        path_ = dir_ + "/socket";
        const sockaddr_un address = unix_address(path_);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0)
            fail("cannot open the password socket");
    }
    ~PasswordSocket()
    {
        close_listener();
        rmdir(dir_.c_str());
    }
    PasswordSocket(const PasswordSocket&) = delete;
    PasswordSocket& operator=(const PasswordSocket&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Answers one waiting client: with the password when it is a child of
    // `ssh` running as this user, and then nobody ever again.
    void serve(const std::string& password, pid_t ssh)
    {
        const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        ucred who{};
        socklen_t size = sizeof who;
        ProcessStat stat;
        const bool ours = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 && who.uid == geteuid() &&
                          read_stat(who.pid, stat) && stat.parent == ssh;
        if (ours) {
            const std::string newline = "\n";
            for (const std::string* part : {&password, &newline})
                for (std::size_t sent = 0; sent < part->size();) {
                    const ssize_t n = send(peer, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
                    if (n <= 0 && errno != EINTR)
                        break;
                    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
                }
        }
        close(peer);
        if (ours)
            close_listener();  // once only: a second question gets no password
    }

private:
    void close_listener()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
            fd_ = -1;
        }
    }

    std::string dir_, path_;
    int fd_ = -1;
};

// Appends what is waiting in the non-blocking `fd`; false at end of file.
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

struct Child {
    pid_t pid = -1;
    int out = -1;  // reading ends of its pipes, non-blocking
    int err = -1;
};

// What becomes of a started program's standard output.
enum class StandardOutput { Captured, Discarded };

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
        errno = spawned;
        fail("cannot start " + program);
    }
    for (int end : {child.out, child.err})
        if (end >= 0)
            fcntl(end, F_SETFL, O_NONBLOCK);
    return child;
}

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

}  // namespace

void set_up()
{
    // Ignored SIGCHLD would reap our children behind our back (and their ids
    // could belong to others by the time we signal them); ignored SIGPIPE
    // would be handed on to ssh.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// The argument strings are the memory that /proc/<pid>/cmdline and ps read.
std::string take_password(int argc, char** argv)
{
    if (argc <= 3)
        return {};
    std::string password = argv[3];
    std::memset(argv[3], 0, std::strlen(argv[3]));
    return password;
}

std::string executable_path()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer))
        fail("cannot find the launcher's own file");
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string shown_path(const std::string& path)
{
    return path;
}

void print(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
}

std::string find_client(const std::string& name)
{
    return find_on_path(name);
}

std::string reserved_port_reason(int port)
{
    return "this user may not listen on 127.0.0.1:" + std::to_string(port) +
           " (the system keeps ports below net.ipv4.ip_unprivileged_port_start for root)";
}

std::string home_dir()
{
    const char* home = std::getenv("HOME");
    if (is_absolute(home))
        return home;
    const passwd* user = getpwuid(getuid());
    if (!user || !is_absolute(user->pw_dir))
        refuse("cannot find this user's home folder");
    return user->pw_dir;
}

std::string data_dir()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const std::string dir = (is_absolute(data_home) ? std::string(data_home) : home_dir() + "/.local/share") +
                            "/quorvel-tunnel";
    make_folders(dir);
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuse("the folder " + dir + " is not private to this user; make it yours alone (chmod go-w)");
    return dir;
}

void check_known_hosts(const std::string& known_hosts)
{
    struct stat info {};
    std::string what = "the known_hosts file " + known_hosts;
    std::string path = known_hosts;
    int access_needed = W_OK;
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            fail("cannot read " + what);
        // ssh creates the file in its folder on first use.
        const auto slash = known_hosts.rfind('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : known_hosts.substr(0, slash);
        what = "the folder " + path + " of the known_hosts file";
        access_needed = W_OK | X_OK;
        if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            refuse(what + " does not exist");
    } else if (!S_ISREG(info.st_mode)) {
        refuse(what + " is not a file");
    }
    if (info.st_uid != geteuid())
        refuse(what + " belongs to another user; it must be yours");
    if (!(info.st_mode & S_IWUSR) || access(path.c_str(), access_needed) != 0)
        refuse(what + " is not writable by you, so ssh could not record a new device's host key");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuse(what + " can be changed by other users, so it could not be trusted; make it yours alone (chmod go-w)");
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

bool local_port_in_use(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("cannot create a socket");
    // As ssh does for its listener, so that old connections in TIME_WAIT do
    // not count as busy; a live listener still does.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool busy = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    close(fd);
    return busy;
}

void close_previous_tunnel(int local_port)
{
    const std::string record = record_file();
    long long pid = 0;
    ProcessStat recorded;
    std::string exe;
    std::ifstream in(record);
    const bool read = static_cast<bool>(in >> pid >> recorded.start) && (in >> std::ws, std::getline(in, exe));
    in.close();
    unlink(record.c_str());
    if (!read || pid <= 1 || pid > INT_MAX)
        return;

    // Opened before the checks: whatever they see, a signal then reaches the
    // process checked or nothing.
    ProcessHandle process(static_cast<pid_t>(pid));
    ProcessStat now;
    if (!read_stat(static_cast<pid_t>(pid), now) || now.state == 'Z' || now.start != recorded.start ||
        exe_of(static_cast<pid_t>(pid)) != exe || !process.running())
        return;
    process.signal(SIGTERM);
    if (!process.wait_for_end(5000)) {
        process.signal(SIGKILL);
        process.wait_for_end(5000);
    }
    // Give the port time to be let go of.
    for (int i = 0; i < 50 && local_port_in_use(local_port); ++i)
        usleep(100 * 1000);
}

SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options, const std::string& destination,
                      const std::string& password, int /*local_port*/, int timeout_seconds, const std::string& stop_text)
{
    // With -f, ssh forks the tunnel's process and exits. As a subreaper we
    // become that process's parent, which is how we learn which one it is.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    PasswordSocket password_socket;
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-f", "--", destination});

    std::vector<std::string> environment = {
        "SSH_ASKPASS=" + executable_path(),
        "SSH_ASKPASS_REQUIRE=force",
        std::string(askpass_variable) + "=" + password_socket.path(),
    };
    // ssh before 8.4 knows no SSH_ASKPASS_REQUIRE and asks only with a display.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        environment.push_back("DISPLAY=:0");
    Child child = spawn(ssh, args, environment, StandardOutput::Discarded);
    const std::string exe = exe_of(child.pid);

    // Returns once ssh has exited, without waiting for the pipe to end: a
    // background ssh may still hold it.
    SshResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        pollfd fds[2] = {{child.err, POLLIN, 0}, {password_socket.fd(), POLLIN, 0}};
        poll(fds, 2, 100);
        if (child.err >= 0 && !drain(child.err, result.err)) {
            close(child.err);
            child.err = -1;
        }
        // Read before the password is served: ssh says this before it asks.
        result.stopped = !stop_text.empty() && result.err.find(stop_text) != std::string::npos;
        const bool ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (!ended && (result.stopped || std::chrono::steady_clock::now() > deadline)) {
            kill(-child.pid, SIGKILL);  // its session, askpass helper included; not yet reaped
            waitpid(child.pid, &status, 0);
            result.timed_out = !result.stopped;
            break;
        }
        if (ended)
            break;
        if (password_socket.fd() >= 0 && (fds[1].revents & POLLIN))
            password_socket.serve(password, child.pid);
    }
    if (child.err >= 0) {
        drain(child.err, result.err);
        close(child.err);
    }
    result.exit_code = exit_code(status);
    result.stopped = !stop_text.empty() && result.err.find(stop_text) != std::string::npos;
    const pid_t tunnel = result.exit_code == 0 ? background_ssh(exe) : -1;
    ProcessStat stat;
    if (tunnel > 0 && result.stopped) {
        kill(tunnel, SIGTERM);  // our child, not reaped: it cannot be anyone else
    } else if (tunnel > 0 && read_stat(tunnel, stat)) {
        record_tunnel(tunnel, stat, exe);
        result.tunnel_up = true;
    }
    return result;
}

int run_askpass_helper(const std::string& where)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (where.size() >= sizeof(sockaddr_un::sun_path) || fd < 0)
        return 1;
    const sockaddr_un address = unix_address(where);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    char buffer[256];
    bool any = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = write(1, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno != EINTR)
                return 1;
            written += w > 0 ? w : 0;
        }
    }
    volatile char* wipe = buffer;
    for (std::size_t i = 0; i < sizeof buffer; ++i)
        wipe[i] = 0;
    close(fd);
    // Nothing served (asked a second time): ssh takes that as no answer.
    return any ? 0 : 1;
}

}  // namespace process
