// Linux (POSIX): the record of the last tunnel's ssh, in the tool's data
// folder: its process id, start time and executable, which together name
// that one process.
#include "tunnel_record.h"

#include "local_port.h"
#include "posix.h"

#include <climits>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace process {
namespace {

// The record of the tunnel's ssh that this launcher opened last: process id,
// start time and executable, which together name that one process.
constexpr const char* record_name = tunnel_record_name;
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

}  // namespace

void remove_record()
{
    unlinkat(data_folder().fd.get(), record_name, 0);
}

// Records this run's tunnel in a new file moved into place; 0, or the
// error that kept it from being written (a full disk may only say so when
// the file is synced).
int write_record(const Tunnel& tunnel)
{
    const DataFolder& folder = data_folder();
    const std::string text = std::to_string(tunnel.pid) + ' ' + std::to_string(tunnel.stat.start) + '\n' + tunnel.exe +
                             '\n';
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

}  // namespace process
