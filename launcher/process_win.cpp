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

#include "local_port.h"
#include "password.h"
#include "ssh_process.h"
#include "system.h"
#include "trusted.h"
#include "tunnel_record.h"

#include "cmdline.h"
#include "path_search.h"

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

// The short (8.3) form of an existing `path`; "" when it has none.
std::wstring short_path(const std::wstring& path)
{
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    std::wstring short_form(size, L'\0');
    const DWORD n = size > 0 ? GetShortPathNameW(path.c_str(), short_form.data(), size) : 0;
    short_form.resize(n < size ? n : 0);
    return short_form;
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

// The SID of the user this process runs as.
struct Identity {
    std::vector<char> user;
    PSID user_sid() { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
};

Identity identity()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        fail("cannot read this process's user");
    const Handle token_handle(token);
    Identity me;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    me.user.resize(size);
    if (!GetTokenInformation(token, TokenUser, me.user.data(), size, &size))
        fail("cannot read this process's user");
    return me;
}

// The file a process runs, "" when it cannot be read.
std::wstring image_of(HANDLE process)
{
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (!process || !QueryFullProcessImageNameW(process, 0, image, &size))
        return {};
    return std::wstring(image, size);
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
    // The program of the last client that was turned away, "" when none was.
    const std::string& refused() const { return refused_; }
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
    std::string refused_;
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
// console's process group (no Ctrl+C of ours reaches it), standard input a
// pipe that has ended (NUL would pass for a console with Windows' OpenSSH),
// standard output into a pipe of ours when captured (else NUL), standard
// error into a pipe of ours. It inherits only those handles: our standard
// streams are the tool's pipes, and a background ssh holding them would keep
// the tool waiting.
Child start(const std::string& program, const std::vector<std::string>& args, std::wstring environment,
            StandardOutput output)
{
    const bool capture_out = output == StandardOutput::Captured;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
    Child child;
    Handle out_write, err_write, in_read, in_write;
    if (!nul.h || !win32::open_pipe(child.err, err_write, 65536) ||
        (capture_out && !win32::open_pipe(child.out, out_write, 65536)) ||
        !CreatePipe(&in_read.h, &in_write.h, nullptr, 0) ||
        !SetHandleInformation(in_read.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        fail("cannot create a pipe");
    in_write.close();

    std::vector<std::string> parts{program};
    parts.insert(parts.end(), args.begin(), args.end());
    PROCESS_INFORMATION info{};
    if (!win32::start_process(to_wide(program), parts, in_read.h, capture_out ? out_write.h : nul.h, err_write.h,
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
    return same_name(std::filesystem::path(image_of(process)).filename().wstring(), L"ssh.exe");
}

// Records `process` (of id `pid`) as the tunnel, in a new file moved into
// place; false when that cannot be written (a full disk).
bool write_record(DWORD pid, HANDLE process)
{
    auto written = record_file();
    written += L".new";
    std::error_code error;
    {
        std::ofstream out(written);
        out << pid << ' ' << creation_time(process) << '\n';
        out.close();
        if (!out)
            error = std::make_error_code(std::errc::no_space_on_device);
    }
    if (!error)
        std::filesystem::rename(written, record_file(), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
    }
    return !error;
}

void forget_tunnel()
{
    std::error_code ignored;
    std::filesystem::remove(record_file(), ignored);
}

// This run's tunnel, once up: its ssh.exe, and the reading end of its
// standard error. Recorded from its start.
struct Tunnel {
    Handle process;
    DWORD pid = 0;
    Handle err;
    std::string log;
} this_run;

std::string first_line(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

// The version of Windows' OpenSSH client `ssh`, as major * 100 + minor
// (7.7: 707), from what `ssh -V` says ("OpenSSH_for_Windows_7.7p1, ...").
// Another ssh (Git for Windows', MSYS2's, Cygwin's, a wrapper of its own)
// starts its askpass program through a process in between, which the
// password pipe rightly refuses: such a client is refused here, by name.
int windows_ssh_version(const std::string& ssh)
{
    static std::string known;
    static int version = 0;
    if (known == ssh)
        return version;
    const Output said = run(ssh, {"-V"}, 20);
    const std::string text = said.err + said.out;
    const std::string mark = "OpenSSH_for_Windows_";
    const std::size_t at = text.find(mark);
    if (at == std::string::npos)
        refuse("the ssh program found, " + ssh + ", is not the OpenSSH client of Windows (it says \"" + first_line(text) +
               "\"), whose way of asking for the password the launcher relies on; add \"OpenSSH Client\" in Windows' "
               "optional features, or put %SystemRoot%\\System32\\OpenSSH first on PATH");
    char* end = nullptr;
    const long major = std::strtol(text.c_str() + at + mark.size(), &end, 10);
    const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    known = ssh;
    version = static_cast<int>(major * 100 + minor);
    return version;
}

// The launcher's path as `version` of Windows' OpenSSH can start it as its
// askpass program (see win32::askpass_fit): the long form, else the short
// (8.3) one, else a refusal that says what to do.
std::wstring askpass_program(int version)
{
    const bool quoted = version >= 709;
    const std::wstring long_form = executable_path_w();
    const std::wstring short_form = short_path(long_form);
    const UINT code_page = GetACP();
    if (win32::askpass_fit(long_form, code_page, quoted) == win32::AskpassFit::Fits)
        return long_form;
    // Without a short form, what is wrong with the long one.
    const win32::AskpassFit fit = win32::askpass_fit(short_form.empty() ? long_form : short_form, code_page, quoted);
    if (fit == win32::AskpassFit::Fits)
        return short_form;
    const std::string folder = to_utf8(std::filesystem::path(long_form).parent_path().wstring());
    if (fit == win32::AskpassFit::Unreadable)
        refuse("ssh cannot start the launcher in the folder " + folder +
               " to ask it for the password: ssh reads that path in the ANSI code page, which lacks letters of it, "
               "and the folder has no short name without them; move the tool into a folder whose path has only the "
               "letters A to Z, digits and blanks, such as C:\\Quorvel");
    refuse("ssh " + std::to_string(version / 100) + "." + std::to_string(version % 100) +
           " would misread the path of the launcher in the folder " + folder +
           " when it starts it to ask for the password (" +
           (quoted ? "it quotes it only up to the first \".exe\" that a blank follows"
                   : "it does not quote it, and the path has a blank") +
           "), and the folder has no short name without that; move the tool into a folder whose path has no blanks, "
           "such as C:\\Quorvel");
}

// Whether 127.0.0.1:`port` can be bound: 0, or the socket error.
int bind_error(int port)
{
    use_winsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        fail("cannot create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int error = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : WSAGetLastError();
    closesocket(s);
    return error;
}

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

std::string shown_path(const std::string& path)
{
    const std::wstring wide = to_wide(path);
    if (win32::code_page_holds(wide, GetACP()))
        return path;
    const std::wstring short_form = short_path(wide);
    return win32::code_page_holds(short_form, GetACP()) ? to_utf8(short_form) : path;
}

void print(std::FILE* stream, const std::string& text)
{
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle && GetConsoleMode(handle, &mode)) {
        const std::wstring wide = to_wide(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fputs(win32::in_code_page(text, GetACP()).c_str(), stream);
    std::fflush(stream);
}

std::string find_client(const std::string& name)
{
    std::string program;
    const std::filesystem::path root(environment_variable(L"SystemRoot"));
    std::error_code ignored;
    if (root.is_absolute()) {
        const auto own = root / L"System32" / L"OpenSSH" / (to_wide(name) + L".exe");
        if (std::filesystem::is_regular_file(own, ignored))
            program = to_utf8(own.wstring());
    }
    if (program.empty())
        program = find_on_path(name);
    if (name == "ssh" && !program.empty())
        windows_ssh_version(program);
    return program;
}

std::string reserved_port_reason(int port)
{
    return "127.0.0.1:" + std::to_string(port) +
           " is reserved by Windows (a port range kept for Hyper-V, WSL or Docker), so no program may listen on "
           "it; `netsh int ipv4 show excludedportrange protocol=tcp` lists the reserved ranges";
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
        if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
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
    // An administrator's run "as administrator" leaves files owned by the
    // Administrators, whom Windows' OpenSSH trusts as much as the user.
    switch (win32::file_trust(owner, acl, me.user_sid())) {
    case win32::FileTrust::ForeignOwner:
        refuse(what + " belongs to another user; it must be yours");
    case win32::FileTrust::OthersMayWrite:
        refuse(what + " can be changed by other users, so it could not be trusted; make it yours alone");
    case win32::FileTrust::Trusted:
        break;
    }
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

// Asked first: a listener on all addresses may not stop a bind to
// 127.0.0.1 on Windows, but it still takes the connections. Then bound:
// Windows denies access to a port in a range it keeps (Hyper-V, WSL,
// Docker), which no program holds and ssh could not take either.
bool local_port_in_use(int port)
{
    if (accepts(port, 250))
        return true;
    const int error = bind_error(port);
    if (error == WSAEACCES)
        refuse(reserved_port_reason(port));
    return error == WSAEADDRINUSE;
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
    const std::wstring askpass = askpass_program(windows_ssh_version(ssh));
    PasswordPipe password_pipe(askpass_secret);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--", destination});
    std::vector<std::wstring> environment = {
        L"SSH_ASKPASS=" + askpass,
        L"SSH_ASKPASS_REQUIRE=force",
        to_wide(std::string(askpass_variable) + "=" + askpass_secret + ":") + password_pipe.name(),
    };
    // ssh for Windows before 8.4 (Windows 10's) knows no SSH_ASKPASS_REQUIRE
    // and asks its askpass program only when DISPLAY is set.
    if (environment_variable(L"DISPLAY").empty())
        environment.push_back(L"DISPLAY=:0");
    Child child = start(ssh, args, environment_block(environment), StandardOutput::Discarded);
    // Recorded at once: should this launcher be ended before the tunnel is
    // up, the next run still finds and ends this ssh. (Not recorded, the
    // next run would find the port taken.)
    write_record(child.pid, child.process.h);

    SshResult result;
    const auto failed = [&] {
        forget_tunnel();
        result.askpass_refused = password_pipe.refused();
        return result;
    };
    const auto end = [&](bool timed_out) {
        TerminateProcess(child.process.h, 1);
        WaitForSingleObject(child.process.h, 5000);
        drain(child.err.h, result.err);
        result.timed_out = timed_out;
        return failed();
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
            return failed();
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

// Written once more now that the tunnel is known to work: the record
// written at its start may have failed without a word.
void record_tunnel()
{
    if (this_run.process.h && !write_record(this_run.pid, this_run.process.h))
        refuse("cannot write the record of the tunnel in " + data_dir());
}

void end_tunnel()
{
    if (!this_run.process.h)
        return;
    TerminateProcess(this_run.process.h, 1);
    WaitForSingleObject(this_run.process.h, 5000);
    forget_tunnel();
    this_run.process.close();
    this_run.err.close();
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
