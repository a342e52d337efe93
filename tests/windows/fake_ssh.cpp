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
//   unrecorded        first says what ssh says when it cannot write known_hosts,
//                     then waits for the file gate (a minute at most)
//   fail:TEXT         writes TEXT ("|" starts a new line) to standard error
//                     and exits with 255
// Copied as ssh-keygen.exe it stands for that instead: it records its
// arguments in keygen.N; "-R" forgets (the file forgotten in the log folder),
// and "-l" lists %FAKE_KEYGEN_LIST% ("|" starts a new line) unless forgotten.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>

#include "contract.h"
#include "files.h"
#include "platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using files::utf8;
using files::wait_for;

namespace {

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

int listen_on_tunnel_port()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(contract::TUNNEL_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, 8) != 0) {
        std::fprintf(stderr, "bind [%s]:%d: Address already in use\nCould not request local forwarding.\n",
                     contract::TUNNEL_HOST, contract::TUNNEL_PORT);
        return 255;
    }
    return 0;
}

std::string lines(const std::wstring& text)
{
    std::string result = utf8(text);
    for (char& c : result)
        if (c == '|')
            c = '\n';
    return result;
}

int keygen(const fs::path& log, int argc, wchar_t** argv)
{
    int n = 0;
    std::ifstream(log / "keygen-count") >> n;
    const std::string N = std::to_string(++n);
    write(log / "keygen-count", N);
    std::string args;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        args += utf8(argv[i]) + '\0';
        if (std::wstring(argv[i]) == L"-R")
            write(log / "forgotten", "");
        list = list || std::wstring(argv[i]) == L"-l";
    }
    write(log / ("keygen." + N), args);
    if (list && !fs::exists(log / "forgotten"))
        std::printf("%s\n", lines(variable(L"FAKE_KEYGEN_LIST")).c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const fs::path log = variable(L"FAKE_SSH_LOG");
    if (log.empty())
        return 2;
    if (fs::path(argv[0]).stem() == L"ssh-keygen")
        return keygen(log, argc, argv);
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

    const std::wstring mode = variable(L"FAKE_SSH");
    if (mode == L"unrecorded") {
        std::fprintf(stderr, "Warning: Failed to add the host to the list of known hosts (C:/x/known_hosts).\n");
        // Time to be stopped, as ssh is busy logging in then. (Under wine, a
        // process whose parent is ended while starting it never runs.)
        wait_for(log / "gate");
    }
    const std::wstring askpass = variable(L"SSH_ASKPASS");
    if (!askpass.empty()) {
        const std::string prompt = "root@127.0.0.1's password: ";
        write(log / ("askpass." + N),
              platform::run_program(utf8(askpass), {prompt}, platform::Lookup::ExactPath, platform::ErrorOutput::Captured)
                  .out);
        write(log / ("askpass-again." + N),
              platform::run_program(utf8(askpass), {prompt}, platform::Lookup::ExactPath, platform::ErrorOutput::Captured)
                  .out);
    }

    if (mode.rfind(L"fail:", 0) == 0) {
        std::fprintf(stderr, "%s\n", lines(mode.substr(5)).c_str());
        return 255;
    }
    if (!variable(L"FAKE_SSH_GATE").empty()) {
        write(log / ("waiting." + N), "");
        wait_for(log / "gate");
    }
    if (const int failed = listen_on_tunnel_port())
        return failed;
    wait_for(log / "release");
    return 0;
}
