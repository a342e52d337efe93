// Stand-in for ssh.exe (built as ssh.exe), first on PATH in launcher_win_test.
// Records in the folder %FAKE_SSH_LOG%, for its N-th start: cmdline.N (the
// command line as given), argv.N (the arguments as the C runtime split them)
// and env.N (its environment), both NUL-separated UTF-8, and pid.N. Asks its
// SSH_ASKPASS program twice and records the answers in askpass.N and
// askpass-again.N (the second must get nothing). Then acts by %FAKE_SSH%:
//   tunnel (default)  listens on 127.0.0.1:8081, as ssh does once logged in,
//                     and stays until the file release appears in the log
//                     folder (a minute at most); with FAKE_SSH_GATE set it
//                     first writes waiting.N and waits for the file gate
//   fail:TEXT         writes TEXT ("|" starts a new line) to standard error
//                     and exits with 255
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>

#include "platform.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& text)
{
    return fs::path(text).u8string();
}

std::wstring variable(const wchar_t* name)
{
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

void write(const fs::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary) << content;
}

// Waits (a minute at most) until `file` exists.
void wait_for(const fs::path& file)
{
    for (int i = 0; i < 3000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int listen_on_8081()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8081);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, 8) != 0) {
        std::fprintf(stderr, "bind [127.0.0.1]:8081: Address already in use\n"
                             "Could not request local forwarding.\n");
        return 255;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const fs::path log = variable(L"FAKE_SSH_LOG");
    if (log.empty())
        return 2;
    int n = 0;
    std::ifstream(log / "count") >> n;
    const std::string N = std::to_string(++n);
    write(log / "count", N);

    write(log / ("cmdline." + N), utf8(GetCommandLineW()));
    std::string args;
    for (int i = 0; i < argc; ++i)
        args += utf8(argv[i]) + '\0';
    write(log / ("argv." + N), args);
    std::string environment;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
        environment += utf8(entry) + '\0';
    FreeEnvironmentStringsW(block);
    write(log / ("env." + N), environment);
    write(log / ("pid." + N), std::to_string(GetCurrentProcessId()));

    const std::wstring askpass = variable(L"SSH_ASKPASS");
    if (!askpass.empty()) {
        const std::string prompt = "root@127.0.0.1's password: ";
        write(log / ("askpass." + N), platform::run_program(utf8(askpass), {prompt}, false, true).out);
        write(log / ("askpass-again." + N), platform::run_program(utf8(askpass), {prompt}, false, true).out);
    }

    const std::wstring mode = variable(L"FAKE_SSH");
    if (mode.rfind(L"fail:", 0) == 0) {
        std::string text = utf8(mode.substr(5));
        for (char& c : text)
            if (c == '|')
                c = '\n';
        std::fprintf(stderr, "%s\n", text.c_str());
        return 255;
    }
    if (!variable(L"FAKE_SSH_GATE").empty()) {
        write(log / ("waiting." + N), "");
        wait_for(log / "gate");
    }
    if (const int failed = listen_on_8081())
        return failed;
    wait_for(log / "release");
    return 0;
}
