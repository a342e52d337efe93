// Linux (POSIX): the password as the entry program hands it over, served to
// ssh's askpass program through a socket in the run's private folder, which
// also holds ssh's log.
#include "password.h"

#include "posix.h"

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace process {
namespace {

// Where this run's folder for the password socket and ssh's log is made (a
// fresh one each run, so no other user can have made it first): the user's
// own runtime folder where there is one, else $TMPDIR or /tmp, once checked.
// Unix socket paths are short: a longer one is passed over.
std::string temp_base()
{
    static const std::string base = [] {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* value = std::getenv(name);
            if (is_absolute(value) && std::strlen(value) < 70) {
                check_temporary_folder(value);
                return std::string(value);
            }
        }
        check_temporary_folder("/tmp");
        return std::string("/tmp");
    }();
    return base;
}

constexpr const char* run_folder_prefix = "quorvel-askpass.";

sockaddr_un unix_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        refuse(Reason::system_refused, {"use the socket path " + path + ", which is too long"});
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// The entries of the folder `fd`, read through a descriptor of their own.
DIR* open_entries(int fd)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* entries = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!entries && copy >= 0)
        close(copy);
    return entries;
}

// Removes every entry of the folder `fd` (it holds no folders).
void empty_folder(int fd)
{
    DIR* entries = open_entries(fd);
    if (!entries)
        return;
    while (const dirent* entry = readdir(entries))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            unlinkat(fd, entry->d_name, 0);
    closedir(entries);
}

// Removes the run folders of this user's launchers that were killed: a
// running launcher holds a lock on its own, and makes its log only once it
// holds it (a folder without one is still being set up).
void remove_stale_run_folders(const std::string& base)
{
    Fd folder(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* entries = folder ? open_entries(folder.get()) : nullptr;
    if (!entries)
        return;
    while (const dirent* entry = readdir(entries)) {
        struct stat info {};
        if (std::strncmp(entry->d_name, run_folder_prefix, std::strlen(run_folder_prefix)) != 0 ||
            fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid())
            continue;
        Fd stale(openat(folder.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!stale || faccessat(stale.get(), run_log_name, F_OK, AT_SYMLINK_NOFOLLOW) != 0 ||
            flock(stale.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        empty_folder(stale.get());
        unlinkat(folder.get(), entry->d_name, AT_REMOVEDIR);
    }
    closedir(entries);
}

// Whether the client sends `secret` and a line break, within a second.
bool proves(int peer, const std::string& secret)
{
    std::string line;
    const std::size_t wanted = secret.size() + 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (line.size() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd readable{peer, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[64];
        const ssize_t n = recv(peer, buffer, std::min(sizeof buffer, wanted - line.size()), 0);
        if (n <= 0)
            return false;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line == secret + "\n";
}

}  // namespace

RunFolder::RunFolder()
{
    remove_stale_run_folders(temp_base());
    std::string pattern = temp_base() + "/" + run_folder_prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("cannot create a private folder in " + temp_base());
    dir_ = pattern;
    lock_ = Fd(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock_ || flock(lock_.get(), LOCK_EX) != 0)
        fail("cannot lock the private folder " + dir_);
    log_path_ = dir_ + "/" + run_log_name;
    log_ = Fd(open(log_path_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!log_)
        fail("cannot create " + log_path_);
    socket_path_ = dir_ + "/" + run_socket_name;
    const sockaddr_un address = unix_address(socket_path_);
    listener_ = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_ || bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.get(), 4) != 0)
        fail("cannot open the password socket");
}

RunFolder::~RunFolder()
{
    listener_.reset();
    empty_folder(lock_.get());
    rmdir(dir_.c_str());
}

std::string RunFolder::new_log()
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(log_.get(), buffer, sizeof buffer)) > 0 && text.size() < 65536;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

std::string RunFolder::whole_log()
{
    lseek(log_.get(), 0, SEEK_SET);
    return new_log();
}

void RunFolder::serve(const std::string& password, const std::string& secret, pid_t ssh)
{
    const Fd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer)
        return;
    ucred who{};
    socklen_t size = sizeof who;
    ProcessStat stat;
    const bool ours = getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 && who.uid == geteuid() &&
                      read_stat(who.pid, stat) && stat.parent == ssh && proves(peer.get(), secret);
    if (!ours)
        return;
    const std::string newline = "\n";
    for (const std::string* part : {&password, &newline})
        for (std::size_t sent = 0; sent < part->size();) {
            const ssize_t n = send(peer.get(), part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                break;
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    served_ = true;
    listener_.reset();  // once only: a second question gets no password
    unlink(socket_path_.c_str());
}
// Argument 3, zeroed there at once whenever there is one (but for
// --forget, whose third is a port). From the entry program, which leaves
// argument 3 of the three empty: the password, up to one byte more than the
// longest taken, from the pipe it names, read straight into the string's
// room so that no other copy is left. A pipe named in any other call, or a
// name that is no pipe of ours, is no hand-over of the entry program's.
std::string take_password(int argc, char** argv)
{
    std::string password;
    const bool forget = argc > 1 && std::strcmp(argv[1], "--forget") == 0;
    if (argc > 3 && !forget) {
        password = argv[3];
        explicit_bzero(argv[3], std::strlen(argv[3]));
    }
    const char* variable = std::getenv(password_fd_variable);
    if (!variable)
        return password;
    const std::string fd_text = variable;
    unsetenv(password_fd_variable);  // nothing for ssh to inherit
    char* end = nullptr;
    const long fd = std::strtol(fd_text.c_str(), &end, 10);
    struct stat info {};
    if (argc != 4 || forget || !password.empty() || fd_text.empty() || *end != '\0' || fd < 3 || fd > INT_MAX ||
        fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        explicit_bzero(password.data(), password.size());
        refuse(Reason::password_handover_wrong, {}, " (" + std::string(password_fd_variable) + " is \"" + fd_text + "\")");
    }
    password.resize(longest_password + 1);
    std::size_t size = 0;
    for (ssize_t n;
         size < password.size() &&
         ((n = read(static_cast<int>(fd), &password[size], password.size() - size)) > 0 || (n < 0 && errno == EINTR));)
        size += n > 0 ? static_cast<std::size_t>(n) : 0;
    close(static_cast<int>(fd));
    // Shrinking never moves the characters elsewhere.
    explicit_bzero(&password[size], password.size() - size);
    password.resize(size);
    return password;
}

namespace {

// Tells ssh's log that a second question got no answer, and which.
int unanswered(const std::string& prompt)
{
    const std::string line = std::string(asked_again_text) + " " + prompt + "\n";
    [[maybe_unused]] const ssize_t written = write(2, line.data(), line.size());
    return 1;
}

}  // namespace

int run_askpass_helper(const std::string& secret, const std::string& where, const std::string& prompt)
{
    const Fd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (where.size() >= sizeof(sockaddr_un::sun_path) || !connection)
        return 1;
    const sockaddr_un address = unix_address(where);
    const std::string proof = secret + "\n";
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(connection.get(), proof.data(), proof.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(proof.size()))
        return unanswered(prompt);
    char buffer[256];
    bool any = false;
    for (;;) {
        const ssize_t n = read(connection.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = write(1, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno != EINTR) {
                explicit_bzero(buffer, sizeof buffer);
                return 1;
            }
            written += w > 0 ? w : 0;
        }
    }
    explicit_bzero(buffer, sizeof buffer);
    // Nothing served (asked a second time): ssh takes that as no answer.
    return any ? 0 : unanswered(prompt);
}

}  // namespace process
