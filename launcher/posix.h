// What the Linux (POSIX) parts of the launcher share: descriptors, what
// /proc says of a process, the tool's checked data folder, the run's private
// folder, starting programs and this run's tunnel.
#pragma once

#include "system.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace process {

// Throws `what` with the system's text for `error`.
[[noreturn]] void fail(const std::string& what, int error = errno);

inline bool is_absolute(const char* path)
{
    return path && path[0] == '/';
}

// A small file read whole ("" when it cannot be read).
std::string read_all(const char* path);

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

// What /proc says of a process: its state letter, parent and start time
// (clock ticks after boot, which with the id names one process for good).
struct ProcessStat {
    char state = '?';
    pid_t parent = -1;
    unsigned long long start = 0;
};

bool read_stat(pid_t pid, ProcessStat& stat);

// The executable a process runs. When its file has been replaced since it
// started (a package upgrade moves the new ssh over the old one), Linux adds
// " (deleted)"; that mark is taken off: it is still the program of that path.
std::string exe_of(pid_t pid);

// A process that can be signalled only while it is the one meant: through a
// pidfd, a signal can never reach another process that took over the id.
// Kernels before 5.3 have none; then the id is all there is.
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid);
    // False once the process has ended; then it is never signalled again.
    bool signal(int number);
    bool running() { return signal(0); }
    // Waits up to `ms` for the process to end; true when it has.
    bool wait_for_end(int ms);

private:
    pid_t pid_;
    Fd fd_;
    bool gone_ = false;
};

// The folder `path` split into its folder and its last name.
std::pair<std::string, std::string> split_path(const std::string& path);

// The tool's folder, checked and opened once; the record of the last tunnel
// is read and written through this descriptor.
struct DataFolder {
    std::string path;
    Fd fd;
};
DataFolder& data_folder();

// Refuses the temporary folder `path` unless it and every folder on the way
// belong to this user or root and no other user can change them; the folder
// itself may be one where others add entries but cannot move ours (sticky).
void check_temporary_folder(const std::string& path);

// The names in the tool's data folder and in the run folder.
constexpr const char* tunnel_record_name = "tunnel-process.txt";
constexpr const char* run_log_name = "ssh.log";
constexpr const char* run_socket_name = "socket";

// This run's private folder, locked while the launcher runs: a Unix socket
// that hands out the password once, and only to an askpass program that our
// ssh started and that knows the run's secret; and ssh's log (ssh -E).
class RunFolder {
public:
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    int listener() const { return listener_.get(); }
    int dir_fd() const { return lock_.get(); }
    const std::string& dir() const { return dir_; }
    const std::string& socket_path() const { return socket_path_; }
    const std::string& log_path() const { return log_path_; }

    // What ssh has logged since the last call.
    std::string new_log();
    // Everything ssh has logged.
    std::string whole_log();

    // Answers one waiting client: with the password when it is a child of
    // `ssh` running as this user and proves `secret`, and then nobody ever
    // again.
    void serve(const std::string& password, const std::string& secret, pid_t ssh);
    bool served() const { return served_; }

private:
    std::string dir_, socket_path_, log_path_;
    Fd lock_, log_, listener_;
    bool served_ = false;
};

// A started program: its id and the reading ends of its pipes, non-blocking.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// What becomes of a started program's standard output.
enum class StandardOutput { Captured, Discarded };

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra_environment, StandardOutput output, int error_into = -1);

// Appends what is waiting in the non-blocking `fd`; false at end of file.
bool drain(int fd, std::string& into);

// This run's tunnel: its ssh, our child until we end.
struct Tunnel {
    pid_t pid = -1;
    ProcessStat stat;
    std::string exe;
};

// Whether the process `pid` itself listens on 127.0.0.1:`port`.
bool listens(pid_t pid, int port);

// The tunnel record (tunnel_record_posix.cpp): written for `tunnel` in a new
// file moved into place; 0, or the error that kept it from being written (a
// full disk may only say so when the file is synced).
int write_record(const Tunnel& tunnel);
void remove_record();

}  // namespace process
