// Linux (POSIX): the lock of a run, flock() on a file in the tool's data
// folder, which the kernel lets go of when the launcher ends.
#include "run_lock.h"

#include "posix.h"

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace process {

RunLock::RunLock(const std::string& device, int wait_seconds)
{
    Fd file(openat(data_folder().fd.get(), run_lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        fail("cannot open the lock " + data_folder().path + "/" + run_lock_name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            fail("cannot lock " + data_folder().path + "/" + run_lock_name);
        if (std::chrono::steady_clock::now() > deadline) {
            char other[256];
            const ssize_t n = pread(file.get(), other, sizeof other - 1, 0);
            const std::string named = n > 0 ? std::string(other, static_cast<std::size_t>(n)) : "";
            const std::string line = named.substr(0, named.find('\n'));
            refuse(Reason::another_check_running, {line.empty() ? "a camera" : line});
        }
        usleep(50 * 1000);
    }
    // What waiting runs are told; the lock holds whether or not it is written.
    const std::string line = device + "\n";
    if (ftruncate(file.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(file.get(), line.data(), line.size(), 0);
    }
    held_ = file.release();
}

RunLock::~RunLock()
{
    close(static_cast<int>(held_));
}

}  // namespace process
