// Windows side of the launcher: starting ssh.exe, serving it the password,
// and finding the tunnel opened by an earlier run. Win32 and the C++
// standard library only.
#include "win32.h"

#include <winsock2.h>
#include <aclapi.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <corecrt_startup.h>
#include <cstdlib>
#include <cstring>

#include "process.h"

#include "cmdline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace process {
namespace {

using win32::Handle;
using win32::to_utf8;
using win32::to_wide;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + " (Windows error " + std::to_string(GetLastError()) + ")");
}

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

std::wstring environment_variable(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

bool same_name(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring executable_path_w()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            fail("cannot find the launcher's own file");
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Winsock, started once for the life of the process.
void use_winsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("cannot start Windows sockets");
}

// True when something accepts a connection on 127.0.0.1:`port` within
// `wait_ms`. Windows retries a refused connection for about a second, so a
// free port is only known by the time running out.
bool accepts(int port, int wait_ms)
{
    use_winsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("cannot create a socket");
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{0, wait_ms * 1000};
        connected = select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
    }
    closesocket(s);
    return connected;
}

std::uint64_t creation_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

struct Child {
    Handle process;
    DWORD pid = 0;
    Handle out;  // reading end of its standard output, when captured
    Handle err;  // reading end of its standard error
};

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

// The SIDs of a token's user and of the owner it gives new objects (the
// user, or the Administrators group for an elevated administrator).
struct Identity {
    std::vector<char> user, owner;
    PSID user_sid() { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
    PSID owner_sid() { return reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner; }
};

Identity identity()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        fail("cannot read this process's user");
    const Handle token_handle(token);
    Identity me;
    for (auto [kind, into] : {std::pair{TokenUser, &me.user}, std::pair{TokenOwner, &me.owner}}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        into->resize(size);
        if (!GetTokenInformation(token, kind, into->data(), size, &size))
            fail("cannot read this process's user");
    }
    return me;
}

const std::string pipe_prefix = "\\\\.\\pipe\\quorvel-tunnel-";

// A named pipe that only this user can open, with a single instance, that
// hands out the password once, and only to a process that our ssh started.
// It is named by the run's secret, which the askpass program checks.
class PasswordPipe {
public:
    explicit PasswordPipe(const std::string& secret)
    {
        name_ = to_wide(pipe_prefix + secret);

        SECURITY_ATTRIBUTES security{sizeof security, user_only_descriptor(), FALSE};
        pipe_.h = CreateNamedPipeW(name_.c_str(),
                                   PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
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
    ~PasswordPipe() { stop_waiting(); }
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;

    const std::wstring& name() const { return name_; }
    // Signalled when a client has connected; null once the password is served.
    HANDLE connected_event() const { return served_ ? nullptr : event_.h; }

    void serve(const std::string& password, const Child& ssh)
    {
        DWORD ignored = 0;
        if (!connected_at_once_ && !GetOverlappedResult(pipe_.h, &connecting_, &ignored, FALSE)) {
            wait_for_client();
            return;
        }
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(pipe_.h, &client) || !started_by(client, ssh)) {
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

private:
    void wait_for_client()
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
    void stop_waiting()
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
    static PSECURITY_DESCRIPTOR user_only_descriptor()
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

    std::wstring name_;
    Handle pipe_, event_;
    OVERLAPPED connecting_{};
    bool connected_at_once_ = false;
    bool served_ = false;
};

// Appends what is waiting in `pipe` without blocking.
void drain(HANDLE pipe, std::string& into)
{
    char buffer[4096];
    DWORD available = 0;
    while (pipe && PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr) || n == 0)
            return;
        if (into.size() < 65536)
            into.append(buffer, n);
    }
}

// Our environment with `extra` ("NAME=value") in place of same-named entries.
std::wstring environment_block(const std::vector<std::wstring>& extra)
{
    const auto name_of = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
    std::wstring block;
    wchar_t* ours = GetEnvironmentStringsW();
    for (const wchar_t* entry = ours; entry && *entry; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const auto& e : extra)
            replaced = replaced || same_name(name_of(entry), name_of(e));
        if (!replaced)
            block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(ours);
    for (const auto& e : extra)
        block.append(e).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// What becomes of a started program's standard output.
enum class StandardOutput { Captured, Discarded };

// Starts `program` without a console window of its own and outside our
// console's process group (no Ctrl+C of ours reaches it), standard input on
// NUL, standard output into a pipe of ours when captured (else NUL),
// standard error into a pipe of ours. It inherits only those handles: our
// standard streams are the tool's pipes, and a background ssh holding them
// would keep the tool waiting.
Child start(const std::string& program, const std::vector<std::string>& args, std::wstring environment,
            StandardOutput output)
{
    const bool capture_out = output == StandardOutput::Captured;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
    Child child;
    Handle out_write, err_write;
    if (!nul.h || !win32::open_pipe(child.err, err_write, 65536) ||
        (capture_out && !win32::open_pipe(child.out, out_write, 65536)))
        fail("cannot create a pipe");

    std::vector<std::string> parts{program};
    parts.insert(parts.end(), args.begin(), args.end());
    PROCESS_INFORMATION info{};
    if (!win32::start_process(to_wide(program), parts, nul.h, capture_out ? out_write.h : nul.h, err_write.h,
                              CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                              info))
        fail("cannot start " + program);
    CloseHandle(info.hThread);
    child.process.h = info.hProcess;
    child.pid = info.dwProcessId;
    return child;
}

// The ssh.exe of the tunnel opened last, recorded because Windows' ssh has no
// control socket to ask it to exit. Process ids are reused, so its creation
// time and image name are checked too before it is ended.
std::filesystem::path record_file()
{
    return std::filesystem::u8path(data_dir()) / L"tunnel-process.txt";
}

bool is_ssh_image(HANDLE process)
{
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, image, &size))
        return false;
    return same_name(std::filesystem::path(std::wstring(image, size)).filename().wstring(), L"ssh.exe");
}

// This run's tunnel: its ssh.exe, and the reading end of its standard error.
struct Tunnel {
    Handle process;
    DWORD pid = 0;
    Handle err;
    std::string log;
    bool recorded = false;
} this_run;

// "Tunnel up": ssh itself listens on 127.0.0.1:`port` (or on all addresses);
// another program may have taken the port since it was found free. Wine
// before 9 names the owner of no socket (0); there a listener that accepts
// is all that can be known.
bool ssh_listens(int port, DWORD ssh)
{
    std::vector<char> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    while (result == ERROR_INSUFFICIENT_BUFFER) {
        table.resize(size);
        result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR)
        return false;
    const auto rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    bool owner_unknown = false;
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port ||
            (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY)))
            continue;
        if (row.dwOwningPid == ssh)
            return true;
        owner_unknown = owner_unknown || row.dwOwningPid == 0;
    }
    return owner_unknown && accepts(port, 100);
}

}  // namespace

void set_up()
{
}

std::string take_password(int argc, char** argv)
{
    // The value comes from the UTF-16 command line: the CRT's argv holds it
    // in the ANSI code page, which may not have all its letters.
    std::string password;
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

std::string executable_path()
{
    return to_utf8(executable_path_w());
}

std::string home_dir()
{
    const std::wstring home = environment_variable(L"USERPROFILE");
    if (home.empty())
        refuse("cannot find this user's home folder (USERPROFILE is not set)");
    return to_utf8(home);
}

std::string data_dir()
{
    const std::wstring base = environment_variable(L"LOCALAPPDATA");
    if (base.empty())
        refuse("cannot find this user's local application data folder (LOCALAPPDATA is not set)");
    const auto dir = std::filesystem::path(base) / L"quorvel-tunnel";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        refuse("cannot create the folder " + to_utf8(dir.wstring()) + ": " + error.message());
    return to_utf8(dir.wstring());
}

void check_known_hosts(const std::string& known_hosts)
{
    std::wstring path = to_wide(known_hosts);
    std::string what = "the known_hosts file " + known_hosts;
    bool folder = false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            fail("cannot read " + what);
        // ssh creates the file in its folder on first use.
        path = std::filesystem::path(path).parent_path().wstring();
        what = "the folder " + to_utf8(path) + " of the known_hosts file";
        folder = true;
        const DWORD folder_attributes = GetFileAttributesW(path.c_str());
        if (folder_attributes == INVALID_FILE_ATTRIBUTES || !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY))
            refuse(what + " does not exist");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        refuse(what + " is not a file");
    }
    const std::string unwritable = what + " is not writable by you, so ssh could not record a new device's host key";
    if (!folder && (attributes & FILE_ATTRIBUTE_READONLY))
        refuse(unwritable);

    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &acl,
                                             nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        SetLastError(read);
        fail("cannot read who may change " + what);
    }
    const std::unique_ptr<void, decltype(&LocalFree)> descriptor_memory(descriptor, &LocalFree);
    Identity me = identity();
    if (!owner || (!EqualSid(owner, me.user_sid()) && !EqualSid(owner, me.owner_sid())))
        refuse(what + " belongs to another user; it must be yours");
    // Besides this user, only the system and the administrators, who can
    // change anything anyway, may write to it.
    const auto may_write = [&me](PSID sid) {
        return EqualSid(sid, me.user_sid()) || EqualSid(sid, me.owner_sid()) || IsWellKnownSid(sid, WinLocalSystemSid) ||
               IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    };
    const ACCESS_MASK writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                GENERIC_WRITE | GENERIC_ALL;
    bool others_may_write = !acl;  // no list at all: everybody may
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        ACE_HEADER* entry = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&entry)) || entry->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (entry->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry);
        others_may_write = others_may_write ||
                           ((allowed->Mask & writing) && !may_write(reinterpret_cast<PSID>(&allowed->SidStart)));
    }
    if (others_may_write)
        refuse(what + " can be changed by other users, so it could not be trusted; make it yours alone");
    const Handle opened(CreateFileW(path.c_str(), folder ? FILE_ADD_FILE : FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    if (!opened.h)
        refuse(unwritable);
}

Output run(const std::string& program, const std::vector<std::string>& args, int timeout_seconds)
{
    const Child child = start(program, args, environment_block({}), StandardOutput::Captured);
    Output output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool ended = false;
    while (!ended) {
        ended = WaitForSingleObject(child.process.h, 50) == WAIT_OBJECT_0;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            TerminateProcess(child.process.h, 1);
            WaitForSingleObject(child.process.h, 5000);
            return output;
        }
        drain(child.out.h, output.out);
        drain(child.err.h, output.err);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process.h, &code);
    output.exit_code = static_cast<int>(code);
    return output;
}

// Asked, not bound: a listener on all addresses may not stop a bind to
// 127.0.0.1 on Windows, but it still takes the connections.
bool local_port_in_use(int port)
{
    return accepts(port, 250);
}

void close_previous_tunnel(int local_port)
{
    const auto file = record_file();
    unsigned long pid = 0;
    std::uint64_t created = 0;
    const bool recorded = static_cast<bool>(std::ifstream(file) >> pid >> created);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!recorded)
        return;
    const Handle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.h || WaitForSingleObject(process.h, 0) != WAIT_TIMEOUT || creation_time(process.h) != created ||
        !is_ssh_image(process.h))
        return;
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 5000);
    for (int i = 0; i < 20 && local_port_in_use(local_port); ++i)
        Sleep(100);
}

SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options, const std::string& destination,
                      const std::string& password, const std::string& askpass_secret, int local_port, Deadline deadline,
                      const std::string& stop_text)
{
    PasswordPipe password_pipe(askpass_secret);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--", destination});
    std::vector<std::wstring> environment = {
        L"SSH_ASKPASS=" + executable_path_w(),
        L"SSH_ASKPASS_REQUIRE=force",
        to_wide(std::string(askpass_variable) + "=" + askpass_secret + ":") + password_pipe.name(),
    };
    // ssh for Windows before 8.4 (Windows 10's) knows no SSH_ASKPASS_REQUIRE
    // and asks its askpass program only when DISPLAY is set.
    if (environment_variable(L"DISPLAY").empty())
        environment.push_back(L"DISPLAY=:0");
    Child child = start(ssh, args, environment_block(environment), StandardOutput::Discarded);

    SshResult result;
    const auto end = [&](bool timed_out) {
        TerminateProcess(child.process.h, 1);
        WaitForSingleObject(child.process.h, 5000);
        drain(child.err.h, result.err);
        result.timed_out = timed_out;
        return result;
    };
    for (;;) {
        HANDLE events[] = {child.process.h, password_pipe.connected_event()};
        const DWORD woke = WaitForMultipleObjects(events[1] ? 2 : 1, events, FALSE, 100);
        drain(child.err.h, result.err);
        // Read before the password is served: ssh says this before it asks.
        result.stopped = !stop_text.empty() && result.err.find(stop_text) != std::string::npos;
        if (result.stopped)
            return end(false);
        if (events[1] && woke == WAIT_OBJECT_0 + 1)
            password_pipe.serve(password, child);
        if (WaitForSingleObject(child.process.h, 0) == WAIT_OBJECT_0) {
            drain(child.err.h, result.err);
            DWORD code = 0;
            GetExitCodeProcess(child.process.h, &code);
            result.exit_code = static_cast<int>(code);
            return result;
        }
        // ssh listens on the local port only once logged in and forwarding.
        if (ssh_listens(local_port, child.pid)) {
            result.tunnel_up = true;
            this_run.process.h = std::exchange(child.process.h, nullptr);
            this_run.pid = child.pid;
            this_run.err.h = std::exchange(child.err.h, nullptr);
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return end(true);
    }
}

std::string tunnel_messages()
{
    drain(this_run.err.h, this_run.log);
    return this_run.log;
}

void record_tunnel()
{
    if (!this_run.process.h)
        return;
    auto written = record_file();
    written += L".new";
    std::error_code error;
    {
        std::ofstream out(written);
        out << this_run.pid << ' ' << creation_time(this_run.process.h) << '\n';
        out.close();
        if (!out)
            error = std::make_error_code(std::errc::no_space_on_device);
    }
    if (!error)
        std::filesystem::rename(written, record_file(), error);
    if (error) {
        std::filesystem::remove(written, error);
        refuse("cannot write the record of the tunnel in " + data_dir());
    }
    this_run.recorded = true;
}

void end_tunnel()
{
    if (!this_run.process.h)
        return;
    TerminateProcess(this_run.process.h, 1);
    WaitForSingleObject(this_run.process.h, 5000);
    if (this_run.recorded) {
        std::error_code ignored;
        std::filesystem::remove(record_file(), ignored);
    }
    this_run.process.close();
    this_run.err.close();
    this_run.recorded = false;
}

// The ssh.exe found on PATH is not checked here: who may change it is a
// matter of its folder's access list.
void check_program(const std::string&)
{
}

Exchange exchange(int port, const std::string& request, std::size_t enough, Deadline deadline)
{
    use_winsock();
    Exchange result;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("cannot create a socket");
    struct Closing {
        SOCKET s;
        ~Closing() { closesocket(s); }
    } closing{s};
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    // Waits until the socket is ready to write (or has failed) or to read;
    // false when time ran out.
    const auto ready = [&](bool writing) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        fd_set wanted, failed;
        FD_ZERO(&wanted);
        FD_ZERO(&failed);
        FD_SET(s, &wanted);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
        return select(0, writing ? nullptr : &wanted, writing ? &wanted : nullptr, &failed, &wait) > 0;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !ready(true))
            return result;
        int error = 0;
        int size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
            result.closed = true;
            return result;
        }
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (WSAGetLastError() != WSAEWOULDBLOCK) {
            result.closed = true;
            return result;
        } else if (!ready(true))
            return result;
    }
    while (result.received.size() < enough) {
        char buffer[512];
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n > 0) {
            result.received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            result.closed = true;
            break;
        } else if (!ready(false)) {
            break;
        }
    }
    return result;
}

int run_askpass_helper(const std::string& secret, const std::string& where)
{
    // Only ever the pipe of this run.
    if (where != pipe_prefix + secret)
        return 1;
    // The server may learn who asks, but not act as them.
    const Handle pipe(CreateFileW(to_wide(where).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.h)
        return 1;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[256];
    bool any = false, line_ended = false;
    DWORD n = 0;
    while (!line_ended && ReadFile(pipe.h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        any = true;
        line_ended = std::memchr(buffer, '\n', n) != nullptr;
        for (DWORD written = 0, w = 0; written < n; written += w)
            if (!WriteFile(out, buffer + written, n - written, &w, nullptr) || w == 0) {
                SecureZeroMemory(buffer, sizeof buffer);
                return 1;
            }
    }
    SecureZeroMemory(buffer, sizeof buffer);
    // Nothing served (asked a second time): ssh takes that as no answer.
    return any ? 0 : 1;
}

}  // namespace process
