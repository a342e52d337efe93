// How often another local user catches the password in the launcher's
// command line (/proc/<pid>/cmdline, readable by every user unless /proc is
// mounted with hidepid) before the launcher clears it. A poller running as
// the account "nobody" watches each new process id as it appears; the
// launcher is started the given number of times, each with a password of its
// own. Prints figures; asserts nothing. Needs root, to poll as another user.
//   bench_launcher_cmdline <launcher> [<launcher>...] [--runs N]   (N: 200)
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

const char marker[] = "BenchSecret-";

// Reads a small /proc file whole; "" when it cannot.
std::string read_small(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// As "nobody": reads the command line of the newest process ids over and
// over, and writes every password it sees (one a line) to `out`.
[[noreturn]] void poll_as_nobody(int out)
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        std::perror("cannot become nobody");
        _exit(1);
    }
    std::set<std::string> seen;
    char path[64];
    for (;;) {
        // The newest ids, and a few before them: on a busy machine other
        // processes may have started since.
        const long last = std::strtol(read_small("/proc/sys/kernel/ns_last_pid").c_str(), nullptr, 10);
        for (long pid = last - 8; pid <= last + 1; ++pid) {
            std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
            const std::string cmdline = read_small(path);
            const auto at = cmdline.find(marker);
            if (at == std::string::npos)
                continue;
            const std::string password = cmdline.substr(at, cmdline.find('\0', at) - at);
            if (seen.insert(password).second) {
                const std::string line = password + "\n";
                if (write(out, line.data(), line.size()) < 0)
                    _exit(1);
            }
        }
    }
}

// Starts `launcher` with a password holding `run`, and waits for its end.
void run_launcher(const std::string& launcher, int run, char** environment)
{
    const std::string password = marker + std::to_string(run) + "-x";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const char* argv[] = {launcher.c_str(), "127.0.0.1", "22", password.c_str(), nullptr};
        execve(launcher.c_str(), const_cast<char**>(argv), environment);
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> launchers;
    int runs = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            launchers.push_back(argv[i]);
    }
    if (launchers.empty() || runs < 1) {
        std::fprintf(stderr, "usage: bench_launcher_cmdline <launcher> [<launcher>...] [--runs N]\n");
        return 2;
    }
    if (geteuid() != 0) {
        std::printf("bench_launcher_cmdline: needs root, to poll as the account nobody; nothing measured\n");
        return 0;
    }
    // The launcher finds no ssh and ends right after its start, with a home
    // and data folder of its own.
    char work[] = "/tmp/bench-cmdline-XXXXXX";
    if (!mkdtemp(work)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = std::string("HOME=") + work, data = std::string("XDG_DATA_HOME=") + work + "/data",
                      path = std::string("PATH=") + work + "/no-programs", tmp = std::string("TMPDIR=") + work;
    char* environment[] = {const_cast<char*>(home.c_str()), const_cast<char*>(data.c_str()),
                           const_cast<char*>(path.c_str()), const_cast<char*>(tmp.c_str()), nullptr};

    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" /proc proc ") != std::string::npos)
            std::printf("/proc is mounted: %s\n", line.c_str());
    for (const auto& launcher : launchers) {
        int found[2];
        if (pipe(found) != 0)
            return 1;
        fcntl(found[0], F_SETFL, O_NONBLOCK);
        const pid_t poller = fork();
        if (poller == 0) {
            close(found[0]);
            poll_as_nobody(found[1]);
        }
        close(found[1]);
        usleep(100 * 1000);  // the poller settles on its core
        const auto start = std::chrono::steady_clock::now();
        for (int run = 0; run < runs; ++run)
            run_launcher(launcher, run, environment);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        usleep(100 * 1000);
        kill(poller, SIGKILL);
        waitpid(poller, nullptr, 0);
        std::string lines;
        char buffer[4096];
        for (ssize_t n; (n = read(found[0], buffer, sizeof buffer)) > 0;)
            lines.append(buffer, static_cast<std::size_t>(n));
        close(found[0]);
        int caught = 0;
        for (char c : lines)
            caught += c == '\n';
        std::printf("%s: password caught by another user in %d of %d runs (%.2f ms a run)\n", launcher.c_str(), caught,
                    runs, seconds * 1000 / runs);
    }
    std::filesystem::remove_all(work);
    return 0;
}
