// Linux (POSIX) side of the launcher: starting ssh, serving it the password,
// and finding the tunnel opened by an earlier run.
#include "process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

std::string executable_path()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer))
        fail("cannot find the launcher's own file");
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Our private per-user folder for the control socket of the tunnel and the
// password socket. ssh expands % and $ in socket paths and Unix socket paths
// are short, so an unusual or long base folder is replaced by /tmp.
std::string runtime_dir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime ? std::string(runtime) + "/quorvel-tunnel" : "";
    if (dir.empty() || dir[0] != '/' || dir.size() > 60 ||
        dir.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") != std::string::npos)
        dir = "/tmp/quorvel-tunnel-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot create the folder " + dir);
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        throw std::runtime_error("the folder " + dir + " is not private to this user; remove it");
    return dir;
}

std::string control_socket(const std::string& dir)
{
    return dir + "/tunnel.ctl";
}

sockaddr_un unix_address(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A Unix socket in a fresh 0700 folder that hands out the password once.
class PasswordSocket {
public:
    explicit PasswordSocket(const std::string& runtime)
    {
        std::string pattern = runtime + "/askpass.XXXXXX";
        if (!mkdtemp(pattern.data()))
            fail("cannot create a private folder in " + runtime);
        dir_ = pattern;
        path_ = dir_ + "/socket";
        const sockaddr_un address = unix_address(path_);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0)
            fail("cannot open the password socket");
    }
    ~PasswordSocket() { close_listener(); rmdir(dir_.c_str()); }
    PasswordSocket(const PasswordSocket&) = delete;
    PasswordSocket& operator=(const PasswordSocket&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    void serve(const std::string& password)
    {
        const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
            const std::string newline = "\n";
            for (const std::string* part : {&password, &newline})
                for (std::size_t sent = 0; sent < part->size();) {
                    const ssize_t n = send(peer, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
                    if (n <= 0 && errno != EINTR)
                        break;
                    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
                }
            close(peer);
        }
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

// Runs ssh in a session of its own (no terminal to ask on), standard input
// and output on /dev/null, standard error into a pipe of ours. Our own
// standard streams are the tool's pipes: a background ssh holding them would
// keep the tool waiting. Returns once ssh has exited, without waiting for the
// pipe to end: after -f the background ssh still holds it.
SshResult run_ssh(const std::string& ssh, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_environment, PasswordSocket* password_socket,
                  const std::string& password, int timeout_seconds)
{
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

    std::vector<char*> argv {const_cast<char*>(ssh.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ssh.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(err_pipe[0]);
        errno = spawned;
        fail("cannot start " + ssh);
    }

    int err_fd = err_pipe[0];
    fcntl(err_fd, F_SETFL, O_NONBLOCK);
    SshResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        pollfd fds[2] = {{err_fd, POLLIN, 0}, {password_socket ? password_socket->fd() : -1, POLLIN, 0}};
        poll(fds, 2, 100);
        if (err_fd >= 0 && !drain(err_fd, result.err)) {
            close(err_fd);
            err_fd = -1;
        }
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN))
            password_socket->serve(password);
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);  // its session: ssh and its askpass helper
            waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
    }
    if (err_fd >= 0) {
        drain(err_fd, result.err);
        close(err_fd);
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// The argument strings are the memory that /proc/<pid>/cmdline and ps read.
std::string take_password(int argc, char** argv)
{
    if (argc <= 3)
        return {};
    std::string password = argv[3];
    std::memset(argv[3], 0, std::strlen(argv[3]));
    return password;
}

std::string executable_dir()
{
    const std::string path = executable_path();
    return path.substr(0, path.rfind('/'));
}

std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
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
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool busy = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                      errno == EADDRINUSE;
    close(fd);
    return busy;
}

// Our tunnels are ssh control masters whose control socket lives in our
// private folder, so a socket found there can only be ours: ask it to exit.
void close_previous_tunnel(const std::string& ssh, int local_port)
{
    const std::string control = control_socket(runtime_dir());
    struct stat info {};
    if (lstat(control.c_str(), &info) != 0)
        return;
    run_ssh(ssh, {"-F", "none", "-S", control, "-O", "exit", "--", "127.0.0.1"}, {}, nullptr, {}, 10);
    // A master that died without cleaning up leaves its socket, which would
    // stop the next one from listening there.
    unlink(control.c_str());
    // The master exits just after answering; give it time to let go of the port.
    for (int i = 0; i < 50 && local_port_in_use(local_port); ++i)
        usleep(100 * 1000);
}

SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options,
                      const std::string& destination, const std::string& password, int /*local_port*/,
                      int timeout_seconds)
{
    // A SIGCHLD ignored by whoever started us would reap ssh behind our back,
    // and the wait for it would never see it end.
    signal(SIGCHLD, SIG_DFL);
    const std::string runtime = runtime_dir();
    PasswordSocket password_socket(runtime);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-f", "-M", "-S", control_socket(runtime), "--", destination});

    std::vector<std::string> environment = {
        "SSH_ASKPASS=" + executable_path(),
        "SSH_ASKPASS_REQUIRE=force",
        std::string(askpass_variable) + "=" + password_socket.path(),
    };
    // ssh before 8.4 knows no SSH_ASKPASS_REQUIRE and asks only with a display.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        environment.push_back("DISPLAY=:0");
    SshResult result = run_ssh(ssh, args, environment, &password_socket, password, timeout_seconds);
    // With -f, ssh's foreground part exits with 0 once the tunnel is up.
    result.tunnel_up = !result.timed_out && result.exit_code == 0;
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
