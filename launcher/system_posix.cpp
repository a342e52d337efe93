// Linux (POSIX): the process itself, what /proc says of others, and the
// user's folders.
#include "posix.h"

#include "path_search.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace process {

// Throws through refuse, so it does not return. With ENOSPC, "cannot write the key" gives
// disk_full with the value "write the key" and the detail ": No space left on device".
void fail(const std::string& what, int error)
{
    refuse(error == ENOSPC || error == EDQUOT ? Reason::disk_full : Reason::system_refused, {cannot_what(what)},
           std::string(": ") + std::strerror(error));
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_all(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// On false, stat may be partly filled and must not be used.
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
    // The id and the name are fields 1 and 2, state and parent 3 and 4; skipping 5 to 21 leaves
    // the start time, field 22.
    for (int field = 5; field < 22; ++field)
        fields >> skip;
    return static_cast<bool>(fields >> stat.start);
}

std::string exe_of(pid_t pid)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer);
    // readlink adds no terminator and cuts a long path silently, so a full buffer counts as a
    // failure.
    std::string exe = n > 0 && n < static_cast<ssize_t>(sizeof buffer) ? std::string(buffer, static_cast<std::size_t>(n))
                                                                       : "";
    // Linux adds this mark once the file is unlinked: "/usr/bin/ssh (deleted)" becomes
    // "/usr/bin/ssh".
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid)
{
#ifdef SYS_pidfd_open
    fd_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    // ENOSYS only means that the kernel lacks pidfds; the methods then work by the id.
    gone_ = !fd_ && errno != ENOSYS;
#endif
}

bool ProcessHandle::signal(int number)
{
#ifdef SYS_pidfd_send_signal
    // A pidfd stays with this one process, while a bare id may pass to another process after the
    // end.
    if (fd_)
        return !gone_ && syscall(SYS_pidfd_send_signal, fd_.get(), number, nullptr, 0) == 0;
#endif
    return !gone_ && kill(pid_, number) == 0;
}

bool ProcessHandle::wait_for_end(int ms)
{
    if (fd_) {
        // A pidfd turns readable when its process ends; a timeout or a failed poll gives false.
        pollfd ended{fd_.get(), POLLIN, 0};
        return poll(&ended, 1, ms) > 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Without a pidfd, looks about every 50 ms, so the answer can come late: with ms 120, a
    // process that goes on gives false at about 150.
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(50 * 1000);
    }
    return true;
}

void set_up()
{
    // Ignored SIGCHLD would reap our children behind our back (and their ids
    // could belong to others by the time we signal them); ignored SIGPIPE
    // would be handed on to ssh.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // execve normally makes a process dumpable again, but the core limit below is inherited, so it
    // also covers programs started from here.
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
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

// HOME, else the account's home folder.
std::string home_dir()
{
    const char* home = std::getenv("HOME");
    if (is_absolute(home))
        return home;
    // getpwuid_r puts the strings that entry points to in this buffer, so it must last until
    // pw_dir is copied into the result.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && is_absolute(found->pw_dir))
        return found->pw_dir;
    refuse(Reason::home_missing, {}, ": HOME is not set to an absolute path, and the account names none");
}

// ssh logs "ssh_askpass: fork: <error>" when it cannot start a process, and
// its child "ssh_askpass: exec(<program>): <error>" when it cannot run the
// program.
StartFailure askpass_start_failure(const std::string& log)
{
    const std::size_t at = log.rfind("ssh_askpass: ");
    if (at == std::string::npos)
        return {};
    const std::string line = log.substr(at, log.find('\n', at) - at);
    StartFailure failure;
    // Always found, as the line starts with "ssh_askpass: ". Taking the last one passes over any
    // in the program's path.
    const std::size_t colon = line.rfind(": ");
    failure.words = line.substr(colon + 2);
    while (!failure.words.empty() && std::isspace(static_cast<unsigned char>(failure.words.back())))
        failure.words.pop_back();
    const bool exec = line.find("exec(") != std::string::npos;
    // Lack of memory or processes says nothing against the program, so these stay Passing, as a
    // failed fork does.
    if (exec && failure.words != "Cannot allocate memory" && failure.words != "Resource temporarily unavailable")
        failure.kind = StartFailure::Kind::Missing;
    return failure;
}

}  // namespace process
