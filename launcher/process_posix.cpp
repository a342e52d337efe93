// Linux (POSIX) side of the launcher: starting ssh, serving it the password,
// checking the folders it trusts, and finding the tunnel opened by an
// earlier run.
#include "process.h"

#include "path_search.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The password as it stood in argument 3, kept by the code below when it
// clears the argument; longer ones are left to take_password().
constexpr std::size_t kept_password_room = 4096;
extern "C" {
__attribute__((visibility("hidden"))) char quorvel_kept_password[kept_password_room];
__attribute__((visibility("hidden"))) unsigned char quorvel_password_kept;
}

// The password must leave our command line, which every local user can read
// in /proc/<pid>/cmdline, as early as a program can act. The launcher is
// linked statically, so no dynamic loader runs before it; and on x86-64 its
// entry point is this code, which runs before anything else, the C library's
// own start-up included (a program clearing it from .preinit_array, after
// that start-up, still had it read by another user's poller in 32 to 83 of
// 200 runs; from its entry point, in 7 to 20). It uses
// nothing but the stack the kernel hands over and addresses relative to
// itself, which need no relocation: when there are exactly three arguments
// and the first is not --forget, it copies argument 3 into
// quorvel_kept_password (if it fits), zeroes it in place, and goes on to the
// C library's _start with the stack and registers as they were.
#if defined(__x86_64__)
asm(R"(
    .text
    .globl quorvel_entry
    .hidden quorvel_entry
    .type quorvel_entry, @function
quorvel_entry:
    cmpq $4, (%rsp)
    jne 9f
    movq 16(%rsp), %rsi
    cmpb $'-', 0(%rsi)
    jne 2f
    cmpb $'-', 1(%rsi)
    jne 2f
    cmpb $'f', 2(%rsi)
    jne 2f
    cmpb $'o', 3(%rsi)
    jne 2f
    cmpb $'r', 4(%rsi)
    jne 2f
    cmpb $'g', 5(%rsi)
    jne 2f
    cmpb $'e', 6(%rsi)
    jne 2f
    cmpb $'t', 7(%rsi)
    jne 2f
    cmpb $0, 8(%rsi)
    je 9f
2:  movq 32(%rsp), %rsi
    leaq quorvel_kept_password(%rip), %rdi
    movq $4096, %rcx
3:  movb (%rsi), %al
    movb %al, (%rdi)
    testb %al, %al
    jz 4f
    incq %rsi
    incq %rdi
    decq %rcx
    jnz 3b
    jmp 9f
4:  movb $1, quorvel_password_kept(%rip)
    movq 32(%rsp), %rsi
5:  cmpb $0, (%rsi)
    je 9f
    movb $0, (%rsi)
    incq %rsi
    jmp 5b
9:  jmp _start
    .size quorvel_entry, .-quorvel_entry
)");
static_assert(kept_password_room == 4096, "the entry code above copies at most 4096 bytes");
#else
namespace {
// Elsewhere: from the .preinit_array, which the C library runs before any
// constructor, the C++ runtime's included.
void clear_password_argument(int argc, char** argv, char**)
{
    const std::size_t size = argc == 4 ? std::strlen(argv[3]) : 0;
    if (argc != 4 || std::strcmp(argv[1], "--forget") == 0 || size >= kept_password_room)
        return;
    std::memcpy(quorvel_kept_password, argv[3], size + 1);
    std::memset(argv[3], 0, size);
    quorvel_password_kept = 1;
}
__attribute__((section(".preinit_array"), used)) void (*clear_early)(int, char**, char**) = clear_password_argument;
}  // namespace
#endif

namespace process {
namespace {

[[noreturn]] void fail(const std::string& what, int error = errno)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

bool is_absolute(const char* path)
{
    return path && path[0] == '/';
}

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string read_all(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether files of `uid` are the system's: root's. Inside a user namespace
// that does not map root (a sandbox, or the tests' own namespace when they
// run unprivileged), the files of root and of every other unmapped user show
// the kernel's overflow id instead; there that id is taken as the system's.
bool system_owner(uid_t uid)
{
    if (uid == 0)
        return true;
    static const bool root_unmapped = [] {
        std::istringstream map(read_all("/proc/self/uid_map"));
        unsigned long long inside = 0, outside = 0, count = 0;
        while (map >> inside >> outside >> count)
            if (inside == 0 && count > 0)
                return false;
        return true;
    }();
    static const uid_t overflow = [] {
        unsigned long id = 65534;
        std::istringstream(read_all("/proc/sys/kernel/overflowuid")) >> id;
        return static_cast<uid_t>(id);
    }();
    return root_unmapped && uid == overflow;
}

bool ours_or_system(uid_t uid)
{
    return uid == geteuid() || system_owner(uid);
}

std::string joined_path(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Checks a folder on the way to `what` ("": the folder is what is checked),
// as OpenSSH checks the folders above its keys: it must be this user's or
// root's, and nobody else may change it. A sticky folder such as /tmp, where
// others may add entries but not move or remove ours, may still be on the
// way; but not as the folder that holds the file itself (`last`), where
// another user could put a file first.
void check_folder(int fd, const std::string& path, bool last, const std::string& what)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        fail("cannot read the folder " + path);
    const std::string so = what.empty() ? "" : ", so " + what + " could not be trusted";
    if (!ours_or_system(info.st_uid))
        refuse("the folder " + path + " belongs to another user" + so);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && (last || !(info.st_mode & S_ISVTX)))
        refuse("the folder " + path + " can be changed by other users" + so + "; make it yours alone (chmod go-w)");
}

// Pushes the names of `path` onto `names`, a stack whose top is walked next.
void push_names(std::vector<std::string>& names, const std::string& path)
{
    std::vector<std::string> in_order;
    std::istringstream parts(path);
    std::string name;
    while (std::getline(parts, name, '/'))
        if (!name.empty() && name != ".")
            in_order.push_back(name);
    names.insert(names.end(), in_order.rbegin(), in_order.rend());
}

Fd open_root(const std::string& what)
{
    Fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        fail("cannot open the folder /");
    check_folder(root.get(), "/", false, what);
    return root;
}

// Opens the folder `path` one name at a time from "/", checking each folder
// on the way for `what` (check_folder), the last one as the folder that holds
// it. A symbolic link on the way is followed only when it is this user's or
// root's. With `make`, missing folders are created, private to this user.
// The descriptor returned is what the launcher then works through, so a
// folder renamed or replaced after the check is not used.
Fd open_checked_folder(const std::string& path, const std::string& what, bool make)
{
    if (!is_absolute(path.c_str()))
        refuse("the path " + path + " is not absolute");
    std::vector<std::string> names;
    push_names(names, path);
    Fd folder = open_root(what);
    std::string at = "/";
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.back();
        names.pop_back();
        const std::string next_path = name == ".." ? at.substr(0, std::max<std::size_t>(at.rfind('/'), 1))
                                                   : joined_path(at, name);
        struct stat entry {};
        if (fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail("cannot read the folder " + next_path);
            if (!make)
                refuse("the folder " + next_path + " does not exist");
            if (mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                fail("cannot create the folder " + next_path);
            names.push_back(name);
            continue;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (!ours_or_system(entry.st_uid))
                refuse("the symbolic link " + next_path + " belongs to another user" +
                       (what.empty() ? "" : ", so " + what + " could not be trusted"));
            char target[PATH_MAX];
            const ssize_t n = readlinkat(folder.get(), name.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++links > 40)
                refuse("cannot follow the symbolic link " + next_path);
            target[n] = '\0';
            if (target[0] == '/') {
                folder = open_root(what);
                at = "/";
            }
            push_names(names, target);
            continue;
        }
        if (!S_ISDIR(entry.st_mode))
            refuse(next_path + " is not a folder");
        Fd next(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            fail("cannot open the folder " + next_path);
        check_folder(next.get(), next_path, false, what);
        folder = std::move(next);
        at = next_path;
    }
    check_folder(folder.get(), at, true, what);
    return folder;
}

// `path` split into its folder and its last name.
std::pair<std::string, std::string> split_path(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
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

// The executable a process runs. When its file has been replaced since it
// started (a package upgrade moves the new ssh over the old one), Linux adds
// " (deleted)"; that mark is taken off: it is still the program of that path.
std::string exe_of(pid_t pid)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer);
    std::string exe = n > 0 && n < static_cast<ssize_t>(sizeof buffer) ? std::string(buffer, static_cast<std::size_t>(n))
                                                                       : "";
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

// A process that can be signalled only while it is the one meant: through a
// pidfd, a signal can never reach another process that took over the id.
// Kernels before 5.3 have none; then the id is all there is.
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid) : pid_(pid)
    {
#ifdef SYS_pidfd_open
        fd_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        gone_ = !fd_ && errno != ENOSYS;
#endif
    }

    // False once the process has ended; then it is never signalled again.
    bool signal(int number)
    {
#ifdef SYS_pidfd_send_signal
        if (fd_)
            return !gone_ && syscall(SYS_pidfd_send_signal, fd_.get(), number, nullptr, 0) == 0;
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
        if (fd_) {
            pollfd ended{fd_.get(), POLLIN, 0};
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
    Fd fd_;
    bool gone_ = false;
};

// The tool's folder, checked and opened once; the record of the last tunnel
// is read and written through this descriptor.
struct DataFolder {
    std::string path;
    Fd fd;
};

DataFolder& data_folder()
{
    static DataFolder folder = [] {
        const char* data_home = std::getenv("XDG_DATA_HOME");
        DataFolder opened;
        opened.path = (is_absolute(data_home) ? std::string(data_home) : home_dir() + "/.local/share") + "/quorvel-tunnel";
        opened.fd = open_checked_folder(opened.path, "", true);
        struct stat info {};
        if (fstat(opened.fd.get(), &info) != 0 || info.st_uid != geteuid())
            refuse("the folder " + opened.path + " belongs to another user; it must be yours");
        return opened;
    }();
    return folder;
}

// The record of the tunnel's ssh that this launcher opened last: process id,
// start time and executable, which together name that one process.
constexpr const char* record_name = "tunnel-process.txt";
constexpr const char* new_record_name = "tunnel-process.txt.new";

struct Record {
    long long pid = 0;
    unsigned long long start = 0;
    std::string exe;
};

// The record, when there is one to read: a file of this user's, never
// through a symbolic link.
bool read_record(Record& record)
{
    Fd file(openat(data_folder().fd.get(), record_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return false;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(file.get(), buffer, sizeof buffer)) > 0 && text.size() < 65536;)
        text.append(buffer, static_cast<std::size_t>(n));
    std::istringstream in(text);
    return static_cast<bool>(in >> record.pid >> record.start) && (in >> std::ws, std::getline(in, record.exe)) &&
           record.pid > 1 && record.pid <= INT_MAX;
}

void remove_record()
{
    unlinkat(data_folder().fd.get(), record_name, 0);
}

// Our folder for the password socket and ssh's log. A fresh one each run, so
// no other user can have made it first.
std::string temp_base()
{
    const char* tmp = std::getenv("TMPDIR");
    // Unix socket paths are short.
    return is_absolute(tmp) && std::strlen(tmp) < 70 ? tmp : "/tmp";
}

constexpr const char* run_folder_prefix = "quorvel-askpass.";
constexpr const char* run_log_name = "ssh.log";

sockaddr_un unix_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("the socket path " + path + " is too long");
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

// This run's private folder (0700, under $TMPDIR or /tmp), locked while the
// launcher runs: a Unix socket that hands out the password once, and only to
// an askpass program that our ssh started and that knows the run's secret;
// and ssh's log (ssh -E), which the background ssh goes on writing.
class RunFolder {
public:
    RunFolder()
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
        socket_path_ = dir_ + "/socket";
        const sockaddr_un address = unix_address(socket_path_);
        listener_ = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener_ || bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_.get(), 4) != 0)
            fail("cannot open the password socket");
    }
    ~RunFolder()
    {
        listener_.reset();
        empty_folder(lock_.get());
        rmdir(dir_.c_str());
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    int listener() const { return listener_.get(); }
    const std::string& socket_path() const { return socket_path_; }
    const std::string& log_path() const { return log_path_; }

    // What ssh has logged since the last call.
    std::string new_log()
    {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(log_.get(), buffer, sizeof buffer)) > 0 && text.size() < 65536;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    // Everything ssh has logged.
    std::string whole_log()
    {
        lseek(log_.get(), 0, SEEK_SET);
        return new_log();
    }

    // Answers one waiting client: with the password when it is a child of
    // `ssh` running as this user and proves `secret`, and then nobody ever
    // again.
    void serve(const std::string& password, const std::string& secret, pid_t ssh)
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
        listener_.reset();  // once only: a second question gets no password
        unlink(socket_path_.c_str());
    }

private:
    // Whether the client sends `secret` and a line break, within a second.
    static bool proves(int peer, const std::string& secret)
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

    std::string dir_, socket_path_, log_path_;
    Fd lock_, log_, listener_;
};

// Made by open_tunnel(), removed when the launcher ends.
std::unique_ptr<RunFolder> run_folder;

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
        fail("cannot start " + program, spawned);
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

// This run's tunnel: the background ssh, our child until we end.
struct Tunnel {
    pid_t pid = -1;
    ProcessStat stat;
    std::string exe;
} this_run;

// Records this run's tunnel in a new file moved into place; 0, or the
// error that kept it from being written (a full disk may only say so when
// the file is synced).
int write_record()
{
    const DataFolder& folder = data_folder();
    const std::string text = std::to_string(this_run.pid) + ' ' + std::to_string(this_run.stat.start) + '\n' +
                             this_run.exe + '\n';
    const auto failed = [&folder](int error) {
        unlinkat(folder.fd.get(), new_record_name, 0);
        return error;
    };
    unlinkat(folder.fd.get(), new_record_name, 0);
    Fd file(openat(folder.fd.get(), new_record_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return failed(errno);
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = write(file.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR)
            return failed(errno);
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (fsync(file.get()) != 0 || close(file.release()) != 0)
        return failed(errno);
    if (renameat(folder.fd.get(), new_record_name, folder.fd.get(), record_name) != 0)
        return failed(errno);
    return 0;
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

// The argument strings are the memory that /proc/<pid>/cmdline and ps read;
// the entry code has cleared argument 3 there already, unless it was too
// long to keep.
std::string take_password(int argc, char** argv)
{
    std::string password;
    if (quorvel_password_kept) {
        password = quorvel_kept_password;
    } else if (argc > 3) {
        password = argv[3];
        std::memset(argv[3], 0, std::strlen(argv[3]));
    }
    explicit_bzero(quorvel_kept_password, sizeof quorvel_kept_password);
    quorvel_password_kept = 0;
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

// Only from HOME: the account database would need the C library's shared
// modules, which a static program cannot load.
std::string home_dir()
{
    const char* home = std::getenv("HOME");
    if (!is_absolute(home))
        refuse("cannot find this user's home folder: HOME is not set to an absolute path");
    return home;
}

std::string data_dir()
{
    return data_folder().path;
}

void check_known_hosts(const std::string& known_hosts)
{
    const std::string what = "the known_hosts file " + known_hosts;
    const auto [folder_path, name] = split_path(known_hosts);
    const Fd folder = open_checked_folder(folder_path, what, false);
    struct stat info {};
    if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            fail("cannot read " + what);
        // ssh creates the file in its folder on first use.
        const std::string folder_what = "the folder " + folder_path + " of the known_hosts file";
        if (fstat(folder.get(), &info) != 0)
            fail("cannot read " + folder_what);
        if (info.st_uid != geteuid())
            refuse(folder_what + " belongs to another user; it must be yours");
        if (!(info.st_mode & S_IWUSR) || faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            refuse(folder_what + " is not writable by you, so ssh could not record a new device's host key");
        return;
    }
    if (S_ISLNK(info.st_mode))
        refuse(what + " is a symbolic link; name the file itself in sshclient/known_hosts");
    if (!S_ISREG(info.st_mode))
        refuse(what + " is not a file");
    if (info.st_uid != geteuid())
        refuse(what + " belongs to another user; it must be yours");
    if (!(info.st_mode & S_IWUSR) || faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0)
        refuse(what + " is not writable by you, so ssh could not record a new device's host key");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuse(what + " can be changed by other users, so it could not be trusted; make it yours alone (chmod go-w)");
}

void check_program(const std::string& program)
{
    std::string path = program;
    for (int links = 0;; ++links) {
        const std::string what = "the program " + path;
        const auto [folder_path, name] = split_path(path);
        const Fd folder = open_checked_folder(folder_path, what, false);
        struct stat info {};
        if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            fail("cannot read " + what);
        if (!ours_or_system(info.st_uid))
            refuse(what + " belongs to another user, so it could not be trusted with the password");
        if (!S_ISLNK(info.st_mode)) {
            if (info.st_mode & (S_IWGRP | S_IWOTH))
                refuse(what + " can be changed by other users, so it could not be trusted with the password");
            return;
        }
        char target[PATH_MAX];
        const ssize_t n = readlinkat(folder.get(), name.c_str(), target, sizeof target - 1);
        if (n <= 0 || links >= 40)
            refuse("cannot follow the symbolic link " + path);
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : joined_path(folder_path, target);
    }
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

// The record is removed once it is known not to name a running tunnel of
// ours, or once that tunnel has ended; a tunnel that would not end keeps it.
void close_previous_tunnel(int local_port)
{
    Record record;
    if (!read_record(record)) {
        remove_record();
        return;
    }
    // Opened before the checks: whatever they see, a signal then reaches the
    // process checked or nothing.
    const auto pid = static_cast<pid_t>(record.pid);
    ProcessHandle process(pid);
    ProcessStat now;
    if (!read_stat(pid, now) || now.state == 'Z' || now.start != record.start || exe_of(pid) != record.exe ||
        !process.running()) {
        remove_record();
        return;
    }
    process.signal(SIGTERM);
    if (!process.wait_for_end(5000)) {
        process.signal(SIGKILL);
        if (!process.wait_for_end(5000))
            return;
    }
    remove_record();
    // Give the port time to be let go of.
    for (int i = 0; i < 50 && local_port_in_use(local_port); ++i)
        usleep(100 * 1000);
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
        write_record();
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
    if (const int error = write_record())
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

Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline)
{
    Exchange result;
    const Fd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection)
        fail("cannot create a socket");
    // Waits until the connection is ready for `events`; false when time ran out.
    const auto ready = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{connection.get(), events, 0};
            const int n = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        socklen_t size = sizeof error;
        if (error == EINPROGRESS &&
            (!ready(POLLOUT) || getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0))
            return result;
        if (error != 0 && error != EINPROGRESS) {
            result.closed = true;
            return result;
        }
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(connection.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno != EAGAIN && errno != EINTR) {
            result.closed = true;
            return result;
        } else if (errno == EAGAIN && !ready(POLLOUT)) {
            return result;
        }
    }
    while (result.received.size() < enough) {
        char buffer[512];
        const ssize_t n = recv(connection.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            result.received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            result.closed = true;
            break;
        } else if (errno == EAGAIN && !ready(POLLIN)) {
            break;
        }
    }
    return result;
}

int run_askpass_helper(const std::string& secret, const std::string& where)
{
    const Fd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (where.size() >= sizeof(sockaddr_un::sun_path) || !connection)
        return 1;
    const sockaddr_un address = unix_address(where);
    const std::string proof = secret + "\n";
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(connection.get(), proof.data(), proof.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(proof.size()))
        return 1;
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
    return any ? 0 : 1;
}

}  // namespace process
