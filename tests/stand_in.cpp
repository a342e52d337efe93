// A stand-in for a program that the tool starts (ping, the tunnel launcher),
// built for the system the tests run on, so that the same test works on Linux
// and on Windows. The tests copy it where the tool looks for the program; it
// then carries out the instructions in the file of its own name plus
// ".script", one a line:
//   args FILE           write the arguments to FILE, each followed by a NUL byte
//   wait FILE           wait until FILE exists (five minutes at most)
//   echo-args           write each argument and a line break to standard error
//   cat out|err FILE    copy FILE's bytes to standard output or standard error
//   note FILE           append a line to FILE: the arguments, blank-separated
//   close               close standard output and standard error (the
//                       descriptors then lead to the null device)
//   crash SIGNAL STATUS end without returning: by signal SIGNAL on Linux, on
//                       Windows with STATUS (decimal), as Windows ends a
//                       program that crashed
//   exit N              end with exit status N (0 when no line says otherwise)
// tests/fixture.h writes the instructions (write_stand_in).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<std::string> args;

FILE* stream(const std::string& name)
{
    return name == "err" ? stderr : stdout;
}

void close_output_streams()
{
    std::fflush(nullptr);
#ifdef _WIN32
    const int null = _open("NUL", _O_WRONLY);
    _dup2(null, 1);
    _dup2(null, 2);
    _close(null);
#else
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
#endif
}

int crash(const std::string& how)
{
    const std::size_t blank = how.find(' ');
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(std::stoul(how.substr(blank + 1))));
#else
    // Whatever the parent left ignored or blocked, the signal ends us.
    const int number = std::stoi(how.substr(0, blank));
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
#endif
    return 125;
}

int run(const fs::path& script)
{
    std::ifstream lines(script, std::ios::binary);
    if (!lines) {
        std::fprintf(stderr, "stand-in: no instructions in %s\n", script.u8string().c_str());
        return 125;
    }
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        std::string target;
        if (verb == "cat") {
            const std::size_t next = rest.find(' ');
            target = rest.substr(0, next);
            rest = next == std::string::npos ? std::string() : rest.substr(next + 1);
        }
        if (verb == "args") {
            std::ofstream out(fs::u8path(rest), std::ios::binary);
            for (std::size_t i = 1; i < args.size(); ++i)
                out << args[i] << '\0';
        } else if (verb == "wait") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!fs::exists(fs::u8path(rest)) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (verb == "echo-args") {
            for (std::size_t i = 1; i < args.size(); ++i)
                std::fprintf(stderr, "%s\n", args[i].c_str());
        } else if (verb == "cat") {
            std::ifstream in(fs::u8path(rest), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            std::fwrite(bytes.data(), 1, bytes.size(), stream(target));
        } else if (verb == "note") {
            std::ofstream out(fs::u8path(rest), std::ios::binary | std::ios::app);
            for (std::size_t i = 1; i < args.size(); ++i)
                out << args[i] << (i + 1 < args.size() ? ' ' : '\n');
        } else if (verb == "close") {
            close_output_streams();
        } else if (verb == "crash") {
            return crash(rest);
        } else if (verb == "exit") {
            return std::stoi(rest);
        }
        std::fflush(stream(target));
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
{
    // The bytes as given: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    for (int i = 0; i < argc; ++i)
        args.push_back(fs::path(argv[i]).u8string());
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    return run(fs::path(self + L".script"));
}
#else
int main(int argc, char** argv)
{
    args.assign(argv, argv + argc);
    return run(fs::read_symlink("/proc/self/exe").string() + ".script");
}
#endif
