// The launcher clears the password from its command line within its first
// few hundred instructions, before the C library's own start-up: it is
// started under ptrace and stepped one instruction at a time from the first
// one, reading /proc/<pid>/cmdline, as any local user can, after each.
//   cleared_at_entry <launcher>
// Exit status 0: cleared in time; 1: not; 77: ptrace is not allowed here.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The C library's start-up before main() takes tens of thousands.
constexpr long most_instructions = 1000;

std::string cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cleared_at_entry <launcher>\n");
        return 2;
    }
    const std::string password = "Entry-Secret-" + std::to_string(getpid());
    const pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        // No ssh on PATH: once running, the launcher fails at once.
        const char* args[] = {argv[1], "127.0.0.1", "22", password.c_str(), nullptr};
        const char* environment[] = {"PATH=/nonexistent", nullptr};
        execve(argv[1], const_cast<char**>(args), const_cast<char**>(environment));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) {
        const char* ci = std::getenv("CI");
        const bool must_run = ci && std::string(ci) == "true";
        std::printf("%s: the launcher could not be started under ptrace (exit status %d)\n", must_run ? "FAIL" : "SKIP",
                    WEXITSTATUS(status));
        return must_run ? 1 : 77;
    }
    // Stopped before its first instruction, after the kernel placed its
    // arguments: the one moment nothing can be done about.
    if (cmdline(child).find(password) == std::string::npos) {
        std::printf("FAIL: the password is not on the command line at the start\n");
        kill(child, SIGKILL);
        return 1;
    }
    for (long steps = 1; steps <= most_instructions; ++steps) {
        if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0 || waitpid(child, &status, 0) != child ||
            !WIFSTOPPED(status))
            break;
        if (cmdline(child).find(password) == std::string::npos) {
            std::printf("cleared after %ld instructions\n", steps);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return 0;
        }
    }
    std::printf("FAIL: the password is still on the command line after %ld instructions\n", most_instructions);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return 1;
}
