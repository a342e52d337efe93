// Windows: the password out of the launcher's command line, the pipe that
// serves it to ssh's askpass program, and that program's side.
#include "password.h"

#include "windows_internal.h"

#include <tlhelp32.h>
#include <sddl.h>

#include <corecrt_startup.h>
#include <cstring>

#include "cmdline.h"

namespace process {
namespace {

template <class Text>
void wipe(Text& secret)
{
    SecureZeroMemory(secret.data(), secret.size() * sizeof secret[0]);
    secret.clear();
}

// Zeroes argument `index` of the command line `line` where it stands.
template <class Char>
void zero_argument(Char* line, std::size_t index)
{
    if (!line)
        return;
    auto args = parse_command_line(std::basic_string_view<Char>(line));
    if (args.size() > index)
        SecureZeroMemory(line + args[index].first, (args[index].last - args[index].first) * sizeof(Char));
    for (auto& arg : args)
        wipe(arg.value);
}

// True when `client` is a process that `ssh` started: ssh is its parent, and
// it is younger than ssh (ids are reused, and a parent's id outlives it).
bool started_by(DWORD client, const Child& ssh)
{
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool child = false;
    for (bool more = snapshot.h && Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry))
        if (entry.th32ProcessID == client) {
            child = entry.th32ParentProcessID == ssh.pid;
            break;
        }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, client));
    return child && process.h && creation_time(process.h) >= creation_time(ssh.process.h);
}

const std::string pipe_prefix = "\\\\.\\pipe\\quorvel-tunnel-";

}  // namespace

PasswordPipe::PasswordPipe(const std::string& secret)
{
    name_ = to_wide(pipe_prefix + secret);

    SECURITY_ATTRIBUTES security{sizeof security, user_only_descriptor(), FALSE};
    pipe_.h = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 0, 0, &security);
    LocalFree(security.lpSecurityDescriptor);
    if (pipe_.h == INVALID_HANDLE_VALUE) {
        pipe_.h = nullptr;
        fail("cannot open the password pipe");
    }
    event_.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_.h)
        fail("cannot open the password pipe");
    wait_for_client();
}

PasswordPipe::~PasswordPipe()
{
    stop_waiting();
}

void PasswordPipe::serve(const std::string& password, const Child& ssh)
{
    DWORD ignored = 0;
    if (!connected_at_once_ && !GetOverlappedResult(pipe_.h, &connecting_, &ignored, FALSE)) {
        wait_for_client();
        return;
    }
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe_.h, &client) || !started_by(client, ssh)) {
        const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, client));
        const std::wstring image = image_of(process.h);
        refused_ = image.empty() ? "process " + std::to_string(client) : to_utf8(image);
        DisconnectNamedPipe(pipe_.h);
        wait_for_client();
        return;
    }
    served_ = true;
    std::string message = password + "\n";
    OVERLAPPED writing{};
    writing.hEvent = event_.h;
    ResetEvent(event_.h);
    if (!WriteFile(pipe_.h, message.data(), static_cast<DWORD>(message.size()), nullptr, &writing) &&
        GetLastError() == ERROR_IO_PENDING) {
        // The pipe buffers a password; a client that reads nothing is not waited for long.
        if (WaitForSingleObject(event_.h, 5000) != WAIT_OBJECT_0)
            CancelIo(pipe_.h);
        GetOverlappedResult(pipe_.h, &writing, &ignored, TRUE);
    }
    wipe(message);
    // The one instance stays connected to this client until the pipe is
    // closed, so a second client finds it busy.
}

void PasswordPipe::wait_for_client()
{
    connecting_ = OVERLAPPED{};
    connecting_.hEvent = event_.h;
    connected_at_once_ = false;
    ResetEvent(event_.h);
    if (!ConnectNamedPipe(pipe_.h, &connecting_)) {
        if (GetLastError() == ERROR_PIPE_CONNECTED) {
            connected_at_once_ = true;
            SetEvent(event_.h);
        } else if (GetLastError() != ERROR_IO_PENDING) {
            fail("cannot open the password pipe");
        }
    }
}

void PasswordPipe::stop_waiting()
{
    if (served_)
        return;  // closed, not disconnected: the client still reading keeps what was written
    if (!connected_at_once_) {
        CancelIo(pipe_.h);
        DWORD ignored = 0;
        GetOverlappedResult(pipe_.h, &connecting_, &ignored, TRUE);
    }
    // A client that was never answered (ssh was stopped) stops waiting.
    DisconnectNamedPipe(pipe_.h);
}

// Full access for the user this process runs as, and for nobody else.
PSECURITY_DESCRIPTOR PasswordPipe::user_only_descriptor()
{
    Identity me = identity();
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(me.user_sid(), &sid))
        fail("cannot read this process's user");
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        fail("cannot restrict the password pipe to this user");
    return descriptor;
}

std::string take_password(int argc, char** argv)
{
    // The value comes from the UTF-16 command line: the CRT's argv holds it
    // in the ANSI code page, which may not have all its letters.
    std::string password;
    if (argc > 1 && std::strcmp(argv[1], "--forget") == 0)
        return password;
    if (argc > 3) {
        auto args = parse_command_line(std::wstring_view(GetCommandLineW()));
        if (args.size() > 3)
            password = to_utf8(args[3].value);
        for (auto& arg : args)
            wipe(arg.value);
    }
    // GetCommandLineW's buffer is the command line in the process block that
    // other processes read; the rest are copies made from it at start-up.
    zero_argument(GetCommandLineW(), 3);
    zero_argument(_wcmdln, 3);
    zero_argument(GetCommandLineA(), 3);
    zero_argument(_acmdln, 3);
    if (argc > 3)
        SecureZeroMemory(argv[3], std::strlen(argv[3]));
    if (__wargv && argc > 3 && __wargv[3])
        SecureZeroMemory(__wargv[3], wcslen(__wargv[3]) * sizeof(wchar_t));
    return password;
}

namespace {

// Tells ssh (its standard error, which the launcher reads) that a second
// question got no answer, and which.
int unanswered(const std::string& prompt)
{
    const std::string line = std::string(asked_again_text) + " " + prompt + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return 1;
}

}  // namespace

int run_askpass_helper(const std::string& secret, const std::string& where, const std::string& prompt)
{
    // Only ever the pipe of this run.
    if (where != pipe_prefix + secret)
        return 1;
    // The server may learn who asks, but not act as them.
    const Handle pipe(CreateFileW(to_wide(where).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.h)
        return unanswered(prompt);
    // The whole answer first (reserved, so no copy of it is left behind).
    std::string answer;
    answer.reserve(longest_password + 1024);
    char buffer[256];
    DWORD n = 0;
    while (answer.find('\n') == std::string::npos && ReadFile(pipe.h, buffer, sizeof buffer, &n, nullptr) && n > 0 &&
           answer.size() + n < answer.capacity())
        answer.append(buffer, n);
    SecureZeroMemory(buffer, sizeof buffer);
    // Nothing served (asked a second time): ssh takes that as no answer.
    if (answer.empty())
        return unanswered(prompt);
    // Then this program stays until ssh has read it. Windows' port reads its
    // askpass program's answer with waits that the program's end interrupts;
    // after that it reads no more (its fileio_read says EAGAIN of the read it
    // had pending, and ssh_askpass stops there) and sends what it had, under
    // wine now and then nothing at all. ssh reads up to 1023 bytes, up to
    // EOF: the answer is filled up to that with line breaks (ssh keeps what
    // comes before the first), and more follow until ssh, done, closes its
    // end of the pipe, which ends the writing.
    constexpr std::size_t ssh_reads = 1023;
    if (answer.size() < ssh_reads)
        answer.resize(ssh_reads, '\n');
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    const bool sent = WriteFile(out, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr) &&
                      written == answer.size();
    wipe(answer);
    const std::string filler(4096, '\n');
    // A bound, should ssh read on after all (it reads 100 KiB at a time).
    for (int i = 0; sent && i < 64 && WriteFile(out, filler.data(), static_cast<DWORD>(filler.size()), &written, nullptr);
         ++i) {
    }
    return sent ? 0 : 1;
}

}  // namespace process
