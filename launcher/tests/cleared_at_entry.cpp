// The launcher's entry program takes the password off its command line
// within its first few hundred instructions, whatever the password's length
// and however many arguments came: it is started under ptrace and stepped
// one instruction at a time from the first one, reading /proc/<pid>/cmdline,
// as any local user can, after each.
//   cleared_at_entry <launcher>
// Exit status 0: cleared in time in every case; 1: not; 77: ptrace is not
// allowed here.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The C library's start-up before main() takes tens of thousands.
constexpr long most_instructions = 1000;

std::string cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    const char* what;
    std::size_t length;  // of the password
    bool extra_argument;
};

// 0: cleared in time; 1: not; 77: cannot be run here.
int run_case(const char* launcher, const Case& c)
{
    std::string password = "Entry-Secret-" + std::to_string(getpid()) + "-";
    password.resize(c.length, 'x');
    const pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        // No ssh on PATH: once running, the launcher fails at once.
        std::vector<const char*> args = {launcher, "127.0.0.1", "22", password.c_str()};
        if (c.extra_argument)
            args.push_back("more");
        args.push_back(nullptr);
        const char* environment[] = {"PATH=/nonexistent", nullptr};
        execve(launcher, const_cast<char**>(args.data()), const_cast<char**>(environment));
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
    int result = 1;
    if (cmdline(child).find(password) == std::string::npos) {
        std::printf("FAIL: %s: the password is not on the command line at the start\n", c.what);
    } else {
        long steps = 1;
        for (; steps <= most_instructions; ++steps) {
            if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0 || waitpid(child, &status, 0) != child ||
                !WIFSTOPPED(status))
                break;
            if (cmdline(child).find(password) == std::string::npos)
                break;
        }
        result = steps <= most_instructions ? 0 : 1;
        if (result == 0)
            std::printf("%s: cleared after %ld instructions\n", c.what, steps);
        else
            std::printf("FAIL: %s: the password is still on the command line after %ld instructions\n", c.what,
                        most_instructions);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cleared_at_entry <launcher>\n");
        return 2;
    }
    const Case cases[] = {
        {"a camera's password", 20, false},
        {"the longest password taken", 1024, false},
        {"a password of 2,000 bytes", 2000, false},
        {"a password of 100,000 bytes", 100000, false},
        {"an argument more than the three", 20, true},
    };
    int status = 0;
    for (const Case& c : cases) {
        const int result = run_case(argv[1], c);
        if (result == 77)
            return 77;
        status |= result;
    }
    return status;
}
