// Checks the tunnel launcher's Windows build (launcher/*_win.cpp) on Windows or
// under wine, with the stand-in ssh.exe (fake_ssh.cpp, also as ssh-keygen.exe)
// first on PATH, behaving as Windows' OpenSSH client of the version given.
// Every address used is a loopback one, and the stand-in connects nowhere. It
// listens on 127.0.0.1:8081, so ctest runs it in a network namespace of its
// own. The cases of ssh's failures are those of the Linux tests too
// (launcher/tests/ssh_failures.txt), and every reason is expected with its
// next step from the launcher's table of reasons (launcher/reasons.inc).
//   launcher_win_test <LaunchLocalSSHTunnel.exe> <folder of the stand-in ssh.exe> <folder of test_child.exe>
//                     <ssh_failures.txt> <version: 7.7, 8.1, 8.6 or 9.5> [reserved-port]
// With "reserved-port" it checks only a 127.0.0.1:8081 that no program may
// listen on, as in a port range that Windows reserves (ctest makes it so in
// the test's network namespace).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "check.h"
#include "files.h"
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include "cmdline.h"
#include "contract.h"
#include "reasons.h"
#include "win32.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

using checks::check;
using files::slurp;
using files::utf8;

std::wstring wide(const std::string& text)
{
    return fs::u8path(text).wstring();
}

std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

Args split_nul(const std::string& text)
{
    Args parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '\0'))
        parts.push_back(part);
    return parts;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void set_variable(const wchar_t* name, const std::wstring& value)
{
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

std::wstring environment(const wchar_t* name)
{
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// Text as the tool reads the launcher's output: in the ANSI code page.
std::string as_tool_reads(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    const int size = static_cast<int>(bytes.size());
    std::wstring text(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), static_cast<int>(text.size()));
    return utf8(text);
}

void read_all(HANDLE pipe, std::string& sink)
{
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr))
        sink.append(chunk, n);
}

// A program started with its standard output and error in pipes of ours, as
// the tool starts the launcher. finish() waits until it has exited and both
// pipes have ended, as the tool does.
class Run {
public:
    Run(const std::string& program, const Args& args)
    {
        // As the tool starts it (and tried again where wine, under load,
        // says a start failed that did not).
        win32::Handle out_read, out_write, err_read, err_write;
        win32::open_pipe(out_read, out_write);
        win32::open_pipe(err_read, err_write);
        out_read_ = std::exchange(out_read.h, nullptr);
        err_read_ = std::exchange(err_read.h, nullptr);
        Args parts{program};
        parts.insert(parts.end(), args.begin(), args.end());
        PROCESS_INFORMATION info{};
        started_ = win32::start_process(wide(program), parts, nullptr, out_write.h, err_write.h, 0, nullptr, info);
        out_write.close();
        err_write.close();
        if (started_) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
        out_reader_ = std::thread(read_all, out_read_, std::ref(out_));
        err_reader_ = std::thread(read_all, err_read_, std::ref(err_));
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run()
    {
        if (out_reader_.joinable())
            finish();
        CloseHandle(out_read_);
        CloseHandle(err_read_);
        if (process_)
            CloseHandle(process_);
    }

    HANDLE process() const { return process_; }

    struct Result {
        bool started = false;
        DWORD status = 0;
        std::string out, err;  // as the tool reads them, in UTF-8, carriage returns removed
    };
    Result finish()
    {
        out_reader_.join();
        err_reader_.join();
        Result result{started_, 0, without_cr(as_tool_reads(out_)), without_cr(as_tool_reads(err_))};
        if (process_) {
            WaitForSingleObject(process_, INFINITE);
            GetExitCodeProcess(process_, &result.status);
        }
        return result;
    }

private:
    bool started_ = false;
    HANDLE process_ = nullptr, out_read_ = nullptr, err_read_ = nullptr;
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
};

// The command line of another process as the system keeps it (in its process
// environment block), which is what process lists show.
std::wstring system_command_line(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        !ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
        throw std::runtime_error("cannot read the process's command line");
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, nullptr))
        throw std::runtime_error("cannot read the process's command line");
    return line;
}

std::uint64_t creation_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// This process's user as a SID string.
std::wstring user_sid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::vector<char> user(256);
    DWORD size = static_cast<DWORD>(user.size());
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
    std::wstring sid = text ? text : L"";
    LocalFree(text);
    return sid;
}

// Makes `folder` (created) the Administrators' with full access for them,
// SYSTEM and `user`; false when the owner does not take.
bool give_to_administrators(const fs::path& folder, const std::wstring& user)
{
    fs::create_directories(folder);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        SetFileSecurityW(folder.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    PSID owner = nullptr;
    descriptor = nullptr;
    const bool given = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                             nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                       owner && IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    LocalFree(descriptor);
    return given;
}

// Waits (a minute at most) until something accepts on 127.0.0.1:`port`.
bool accepts_soon(int port)
{
    for (int i = 0; i < 600; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        closesocket(s);
        if (connected)
            return true;
        Sleep(100);
    }
    return false;
}

// Whether `path`, in its long or short form, names the existing `file`.
bool same_file(const std::string& path, const std::string& file)
{
    wchar_t long_form[MAX_PATH * 2] = L"";
    return GetLongPathNameW(wide(path).c_str(), long_form, MAX_PATH * 2) > 0 &&
           files::key(long_form) == files::key(wide(file));
}

bool running(HANDLE process)
{
    return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// Listens on 127.0.0.1:`port` (0: any free one) until destroyed.
struct Listener {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    explicit Listener(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(s, 8) != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    ~Listener() { closesocket(s); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const
    {
        sockaddr_in address{};
        int size = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
};

// Whether this system says which process listens on a port (wine before 9
// says 0 for every socket).
bool names_listener_owners()
{
    const Listener listener(0);
    std::vector<char> table(1 << 16);
    DWORD size = static_cast<DWORD>(table.size());
    if (GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return false;
    const auto rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i)
        if (ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == listener.port())
            return rows->table[i].dwOwningPid == GetCurrentProcessId();
    return false;
}

// The tunnel's end and the line of a tunnel that is open, as the tool sees
// them.
const std::string tunnel = "127.0.0.1:8081";
const std::string tunnel_open = "Tunnel open: the camera page answers on http://" + tunnel + "/\n";

struct Fixture {
    std::string launcher;
    std::string test_child;
    std::wstring version;  // of Windows' OpenSSH that the stand-in follows
    fs::path scratch, sshclient, bin, log, appdata, empty, windows;
    std::wstring original_path;

    fs::path record() const { return appdata / "quorvel-tunnel" / "tunnel-process.txt"; }
    fs::path known_hosts() const { return appdata / "quorvel-tunnel" / "known_hosts"; }
    // The known_hosts file as ssh gets it, with forward slashes.
    std::string known_hosts_for_ssh() const
    {
        std::string file = known_hosts().u8string();
        std::replace(file.begin(), file.end(), '\\', '/');
        return file;
    }

    // The device takes `password` alone.
    static void expect_password(const std::string& password)
    {
        SetEnvironmentVariableW(L"FAKE_SSH_PASSWORD", wide(password).c_str());
    }
    Run::Result run(const Args& args)
    {
        if (args.size() == 3)
            expect_password(args[2]);
        return Run(launcher, args).finish();
    }

    // How many times the stand-in ssh.exe was started since reset().
    int ssh_starts() const
    {
        int n = 0;
        std::ifstream(log / "count") >> n;
        return n;
    }
    std::string logged(const std::string& what, int n) const { return slurp(log / (what + "." + std::to_string(n))); }
    // The stand-in's process, which the caller closes.
    HANDLE ssh_process(int n) const
    {
        return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                           static_cast<DWORD>(std::stoul("0" + logged("pid", n))));
    }

    // Ends every stand-in started since the last reset and starts a fresh
    // log, with the stand-in's behaviour back to an ordinary tunnel.
    void reset()
    {
        std::ofstream(log / "release").close();
        for (int n = 1; n <= ssh_starts(); ++n)
            if (const HANDLE process = ssh_process(n)) {
                if (WaitForSingleObject(process, 30000) == WAIT_TIMEOUT)
                    TerminateProcess(process, 1);
                CloseHandle(process);
            }
        fs::remove_all(log);
        fs::create_directories(log);
        fs::remove_all(appdata);
        fs::create_directories(appdata);
        set_variable(L"FAKE_SSH", L"");
        set_variable(L"FAKE_SSH_GATE", L"");
        set_variable(L"FAKE_SSH_ASKPASS_FAILS", L"");
        set_variable(L"FAKE_SSH_WRAPPER", L"");
        set_variable(L"FAKE_SSH_PASSWORD", L"");
        set_variable(L"FAKE_PAGE", L"");
        set_variable(L"FAKE_SSH_VERSION", version);
        set_variable(L"FAKE_KEYGEN_LIST", L"");
        set_variable(L"PATH", bin.wstring() + L";" + original_path);
        // A Windows folder without OpenSSH of its own, so that the stand-in
        // on PATH is the one found.
        set_variable(L"SystemRoot", windows.wstring());
    }
};

// The launcher's failure text, as the tool looks for it.
const std::string failure_text = "Unhandeled exception: ";

// Whether `text` is `pattern`, in which each `*` stands for any words.
bool matches(const std::string& text, const std::string& pattern)
{
    std::size_t at = 0, from = 0;
    for (std::size_t star; (star = pattern.find('*', from)) != std::string::npos; from = star + 1) {
        const std::string part = pattern.substr(from, star - from);
        const std::size_t found = from == 0 ? (text.compare(0, part.size(), part) == 0 ? 0 : std::string::npos)
                                            : text.find(part, at);
        if (found == std::string::npos)
            return false;
        at = found + part.size();
    }
    const std::string last = pattern.substr(from);
    return from == 0 ? text == last
                     : text.size() >= at + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// The length of the {name} of the table's `words` at `at`; 0 for none.
std::size_t placeholder(const std::string& words, std::size_t at)
{
    std::size_t end = at + 1;
    while (end < words.size() && (std::islower(static_cast<unsigned char>(words[end])) || words[end] == ' ' ||
                                  words[end] == '_' || words[end] == '\''))
        ++end;
    return words[at] == '{' && end > at + 1 && end < words.size() && words[end] == '}' ? end + 1 - at : 0;
}

// What is wrong with `r` as the launcher's failure with the reason `key` of
// its table: one line, the failure text, `text` (opening as that reason
// does; `*` in it stands for any words), "; " and the reason's next step
// with `values` in place of its {name}s.
std::string reason_problem(const Run::Result& r, const std::string& key, const std::string& text,
                           const Args& values = {})
{
    const launcher::ReasonWords* words = nullptr;
    for (const auto& entry : launcher::reason_table)
        if (entry.key == key)
            words = &entry;
    if (!words)
        return "the table has no reason " + key;
    std::string opening, next;
    for (std::size_t at = 0; words->opening[at];) {
        const std::size_t length = placeholder(words->opening, at);
        opening += length ? std::string("*") : std::string(1, words->opening[at]);
        at += length ? length : 1;
    }
    auto value = values.begin();
    for (std::size_t at = 0; words->next_step[at];) {
        const std::size_t length = placeholder(words->next_step, at);
        next += length && value != values.end() ? *value++ : std::string(1, words->next_step[at]);
        at += length ? length : 1;
    }
    if (!matches(text, opening + "*"))
        return "the case's reason <" + text + "> does not open as " + key + " does";
    if (!r.started)
        return "the launcher did not start";
    if (r.status == 0)
        return "exit status 0";
    if (!r.out.empty())
        return "wrote to standard output: " + r.out;
    if (std::count(r.err.begin(), r.err.end(), '\n') != 1 || r.err.back() != '\n')
        return "standard error is not one line: <" + r.err + ">";
    if (!matches(r.err, failure_text + text + "; " + next + "\n"))
        return "the reason is not\n    <" + failure_text + text + "; " + next + ">, but\n    <" +
               r.err.substr(0, r.err.size() - 1) + ">";
    return {};
}

std::string success_problem(const Run::Result& r)
{
    if (r.status != 0 || r.out != tunnel_open || !r.err.empty())
        return "status " + std::to_string(r.status) + ", out <" + r.out + ">, err <" + r.err + ">";
    return {};
}

// What is wrong with the stand-in's N-th call for a tunnel opened with
// `password` to `destination` (user@address) on `port`.
std::string ssh_call_problem(const Fixture& f, int n, const std::string& password, const std::string& destination,
                             const std::string& port)
{
    const Args argv = split_nul(f.logged("argv", n));
    if (argv.size() < 3)
        return "the stand-in got no arguments";
    const auto at = [&](const std::string& arg) { return std::find(argv.begin(), argv.end(), arg); };
    const auto followed_by = [&](const std::string& option, const std::string& value) {
        for (std::size_t i = 1; i + 1 < argv.size(); ++i)
            if (argv[i] == option && argv[i + 1] == value)
                return true;
        return false;
    };
    const Args args(argv.begin() + 1, argv.end());
    if (argv[argv.size() - 2] != "--" || argv.back() != destination)
        return "the command line does not end with -- " + destination + ": " + quote_command_line(args);
    for (const auto& [option, value] :
         std::vector<std::pair<std::string, std::string>>{{"-p", port},
                                                          {"-L", tunnel + ":127.0.0.1:80"},
                                                          {"-F", "none"},
                                                          {"-o", "StrictHostKeyChecking=accept-new"}})
        if (!followed_by(option, value))
            return "no " + option + " " + value + ": " + quote_command_line(args);
    for (const char* arg : {"-N", "ExitOnForwardFailure=yes", "BatchMode=no"})
        if (at(arg) == argv.end())
            return "no " + std::string(arg) + ": " + quote_command_line(args);
    // Windows' ssh cannot fork or share a connection.
    for (const char* arg : {"-f", "-M", "-S"})
        if (at(arg) != argv.end())
            return "has " + std::string(arg) + ": " + quote_command_line(args);
    for (const auto& arg : args) {
        const std::string l = lower(arg);
        if (contains(l, "stricthostkeychecking=no") || contains(l, "stricthostkeychecking=off"))
            return "host key checking switched off: " + arg;
        if (contains(l, "proxycommand"))
            return "user input became an option: " + arg;
    }
    const Args entries = split_nul(f.logged("env", n));
    if (!password.empty()) {
        if (contains(f.logged("cmdline", n), password))
            return "the password is on ssh's command line";
        for (const std::string& entry : entries)
            if (contains(entry, password) && entry.rfind("FAKE_SSH_PASSWORD=", 0) != 0)
                return "the password is in ssh's environment";
    }
    if (std::find(entries.begin(), entries.end(), "SSH_ASKPASS_REQUIRE=force") == entries.end())
        return "no SSH_ASKPASS_REQUIRE=force in ssh's environment";
    // The launcher by its drive and name alone, ssh started in its folder:
    // its folder's blank and letters beyond the ANSI code page never reach
    // ssh's narrow reading or 7.7's unquoted command line.
    const auto askpass = std::find_if(entries.begin(), entries.end(),
                                      [](const std::string& entry) { return entry.rfind("SSH_ASKPASS=", 0) == 0; });
    if (askpass == entries.end() || *askpass != "SSH_ASKPASS=" + f.launcher.substr(0, 2) + "LaunchLocalSSHTunnel.exe" ||
        !same_file(f.logged("cwd", n) + "\\LaunchLocalSSHTunnel.exe", f.launcher))
        return "SSH_ASKPASS does not name the launcher in ssh's working folder " + f.logged("cwd", n) + ": " +
               (askpass == entries.end() ? "none" : *askpass);
    if (const std::string global = f.logged("global_known_hosts", n); global != "NUL" && !global.empty())
        return "ssh reads " + global + " as its global known_hosts";
    if (f.logged("stdin", n) != "pipe, ended")
        return "ssh's standard input is a " + f.logged("stdin", n) + ", not an empty pipe";
    if (f.logged("askpass", n) != password)
        return "askpass gave <" + f.logged("askpass", n) + ">, not the password";
    if (!f.logged("askpass-again", n).empty())
        return "askpass answered a second time";
    // Only what the client knows: every version gets the old algorithms
    // after its own; 7.7, built without GSSAPI, gets no GSSAPI option. No -v:
    // nobody reads ssh's standard error once the launcher has ended.
    for (const char* option :
         {"HostKeyAlgorithms=+ssh-rsa", "KexAlgorithms=+diffie-hellman-group14-sha1,diffie-hellman-group1-sha1",
          "Ciphers=+aes128-cbc,aes256-cbc,3des-cbc"})
        if (at(option) == argv.end())
            return std::string("no ") + option + ": " + quote_command_line(args);
    if (at("-v") != argv.end())
        return "ssh is made to log debug lines (-v): " + quote_command_line(args);
    if ((at("GSSAPIAuthentication=no") != argv.end()) == (f.version == L"7.7"))
        return std::string(f.version == L"7.7" ? "has" : "no") + " GSSAPIAuthentication=no: " + quote_command_line(args);
    const std::string address = destination.substr(destination.find('@') + 1);
    if (!followed_by("-o", "HostKeyAlias=" + (port == "22" ? address : "[" + address + "]:" + port)))
        return "no HostKeyAlias of the address and port: " + quote_command_line(args);
    return {};
}

}  // namespace

int wmain(int argc, wchar_t** wargv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: launcher_win_test <launcher.exe> <folder of ssh.exe> <folder of test_child.exe> "
                             "<ssh_failures.txt> <OpenSSH version> [reserved-port]\n");
        return 2;
    }
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);

    Fixture f;
    const fs::path ssh_failures = wargv[4];
    f.version = wargv[5];
    std::printf("Windows' OpenSSH %s, ANSI code page %u\n", utf8(f.version).c_str(), GetACP());
    f.scratch = fs::temp_directory_path() / (fs::u8path("quorvel launcher test ") += f.version);
    fs::remove_all(f.scratch);
    // The run folder has blanks and letters beyond ASCII, like many user
    // folders: ü is in the ANSI code page of western Windows, Ω is not.
    f.sshclient = f.scratch / fs::u8path("Prüf run Ω") / "sshclient";
    f.bin = f.scratch / "bin";
    f.log = f.scratch / "log";
    f.appdata = f.scratch / "appdata";
    f.empty = f.scratch / "empty";
    f.windows = f.scratch / "windows";
    for (const auto& dir : {f.sshclient, f.bin, f.log, f.appdata, f.empty, f.windows})
        fs::create_directories(dir);
    fs::copy_file(wargv[1], f.sshclient / "LaunchLocalSSHTunnel.exe");
    fs::copy_file(fs::path(wargv[2]) / "ssh.exe", f.bin / "ssh.exe");
    fs::copy_file(fs::path(wargv[2]) / "ssh.exe", f.bin / "ssh-keygen.exe");
    f.launcher = (f.sshclient / "LaunchLocalSSHTunnel.exe").u8string();
    f.test_child = (fs::path(wargv[3]) / "test_child.exe").u8string();
    set_variable(L"FAKE_SSH_LOG", f.log.wstring());
    set_variable(L"LOCALAPPDATA", f.appdata.wstring());
    wchar_t path[32768];
    f.original_path.assign(path, GetEnvironmentVariableW(L"PATH", path, 32768));
    f.reset();

    if (argc > 6 && std::wstring(wargv[6]) == L"reserved-port") {
        check("127.0.0.1:8081 in a range that Windows reserves: said so, with where to see the ranges; ssh not started",
              [&] {
                  const Listener probe(contract::TUNNEL_PORT);
                  if (probe.s != INVALID_SOCKET)
                      return std::string("127.0.0.1:8081 is not reserved here");
                  const auto r = f.run({"127.0.0.1", "22", "pw"});
                  if (auto problem = reason_problem(
                          r, "port_reserved_windows",
                          tunnel + " is reserved by Windows (a port range kept for Hyper-V, WSL or Docker), so no "
                          "program may listen on it; `netsh int ipv4 show excludedportrange protocol=tcp` lists the "
                          "reserved ranges");
                      !problem.empty())
                      return problem;
                  return f.ssh_starts() == 0 ? std::string() : std::string("ssh was started");
              });
        f.reset();
        std::error_code ignored;
        fs::remove_all(f.scratch, ignored);
        return checks::finish();
    }

    // Refused before anything starts: argument counts, ports and addresses
    // that are not plain numbers (above all what ssh could take as an option).
    // Arguments | the reason's key | the reason up to its next step.
    std::vector<std::tuple<Args, std::string, std::string>> refusals = {
        {{}, "arguments_wrong", "expected 3 arguments (address, port, password), got 0"},
        {{"127.0.0.1", "22"}, "arguments_wrong", "expected 3 arguments (address, port, password), got 2"},
        {{"127.0.0.1", "22", "pw", "-oProxyCommand=x"}, "arguments_wrong",
         "expected 3 arguments (address, port, password), got 4"},
    };
    for (const std::string port :
         {"0", "65536", "99999999999999999999999", "abc", "-p", "", "+22", " 22", "0x16", "22.0", "-oPort=23"})
        refusals.push_back({{"127.0.0.1", port, "pw"},
                            "port_invalid",
                            "the SSH port \"" + port + "\" is not a port number from 1 to 65535"});
    for (const std::string address :
         {"-oProxyCommand=x", "", "127.0.0", "127.0.0.1.5", "127..0.1", "127.0.0.256", "127.0.0.-1", "0x7f.0.0.1",
          "localhost", "::1", "root@127.0.0.1", "127.0.0.1 ", "-p22"})
        refusals.push_back({{address, "22", "pw"},
                            "address_invalid",
                            "the address \"" + address + "\" is not an IPv4 address like 192.168.0.10"});
    check("refusals: bad counts, ports and addresses give one failure line and start no ssh", [&] {
        std::string problems;
        for (const auto& [args, key, reason] : refusals) {
            const std::string problem = reason_problem(f.run(args), key, reason);
            if (!problem.empty() || f.ssh_starts() != 0)
                problems += "\n    " + quote_command_line(args) + ": " + (problem.empty() ? "ssh was started" : problem);
        }
        return problems;
    });

    // A session without the folders of the user's: the reason says which.
    check("refusals: no LOCALAPPDATA, no USERPROFILE for a known_hosts in the home folder", [&] {
        f.reset();
        set_variable(L"LOCALAPPDATA", L"");
        auto r = f.run({"127.0.0.1", "22", "pw"});
        set_variable(L"LOCALAPPDATA", f.appdata.wstring());
        if (auto problem = reason_problem(r, "app_data_missing_windows",
                                          "cannot find this user's local application data folder (LOCALAPPDATA is not "
                                          "set)");
            !problem.empty())
            return "no LOCALAPPDATA: " + problem;
        const std::wstring home = environment(L"USERPROFILE");
        set_variable(L"USERPROFILE", L"");
        std::ofstream(f.sshclient / "known_hosts") << "~/known_hosts";
        r = f.run({"127.0.0.1", "22", "pw"});
        fs::remove(f.sshclient / "known_hosts");
        set_variable(L"USERPROFILE", home);
        if (auto problem = reason_problem(r, "home_missing_windows",
                                          "cannot find this user's home folder (USERPROFILE is not set)");
            !problem.empty())
            return "no USERPROFILE: " + problem;
        return f.ssh_starts() == 0 ? std::string() : std::string("ssh was started");
    });

    check("refusals: no ssh.exe on PATH", [&] {
        set_variable(L"PATH", f.empty.wstring());
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        f.reset();
        return reason_problem(r, "ssh_missing_windows", "the ssh program (OpenSSH client) was not found on PATH");
    });

    // Passwords with what command-line quoting must get right.
    const std::vector<std::pair<const char*, std::string>> passwords = {
        {"plain", "Plain-Secret-8081"},
        {"blanks, quotes and an option", R"(pa ss"-oProxyCommand=x;%PATH% \" \\ end)"},
        {"backslash at the end", R"(C:\secret dir\)"},
        {"letters beyond ASCII", "Grüße Ωmega 日本 😀"},
        {"empty", ""},
    };
    for (const auto& [name, password] : passwords) {
        check(std::string("tunnel, password ") + name + ": one line, ssh called safely, askpass answers once", [&] {
            f.reset();
            // Leading zeros are dropped: ssh would read them as octal.
            const auto r = f.run({"127.000.000.001", "0022", password});
            if (auto problem = success_problem(r); !problem.empty())
                return problem;
            if (f.ssh_starts() != 1)
                return "ssh started " + std::to_string(f.ssh_starts()) + " times";
            const HANDLE ssh = f.ssh_process(1);
            // The tool waits until both of the launcher's pipes end: the
            // launcher returning while ssh runs on shows ssh holds neither.
            const bool ssh_runs_on = running(ssh);
            std::uint64_t pid = 0, created = 0;
            std::ifstream(f.record()) >> pid >> created;
            const bool recorded = ssh && pid == GetProcessId(ssh) && created == creation_time(ssh);
            if (ssh)
                CloseHandle(ssh);
            if (!ssh_runs_on)
                return std::string("ssh did not run on after the launcher ended");
            if (!recorded)
                return "the tunnel's ssh.exe is not recorded: " + slurp(f.record());
            // The tool's own known_hosts, never the user's ~/.ssh one.
            const Args argv = split_nul(f.logged("argv", 1));
            const std::string option = "UserKnownHostsFile=\"" + f.known_hosts_for_ssh() + "\"";
            if (std::find(argv.begin(), argv.end(), option) == argv.end())
                return "no " + option + ": " + quote_command_line(argv);
            return ssh_call_problem(f, 1, password, "root@127.0.0.1", "22");
        });
    }

    check("tunnel with value files: user, and a known_hosts beside the launcher", [&] {
        f.reset();
        std::ofstream(f.sshclient / "ssh_user") << " admin\r\n";
        std::ofstream(f.sshclient / "known_hosts") << "known hosts.txt\n";
        const auto r = f.run({"127.0.0.2", "2222", "pw"});
        fs::remove(f.sshclient / "ssh_user");
        fs::remove(f.sshclient / "known_hosts");
        if (auto problem = success_problem(r); !problem.empty())
            return problem;
        std::string file = f.sshclient.u8string() + "/known hosts.txt";
        std::replace(file.begin(), file.end(), '\\', '/');
        const Args argv = split_nul(f.logged("argv", 1));
        if (std::find(argv.begin(), argv.end(), "UserKnownHostsFile=\"" + file + "\"") == argv.end())
            return "no UserKnownHostsFile=\"" + file + "\": " + quote_command_line(argv);
        return ssh_call_problem(f, 1, "pw", "admin@127.0.0.2", "2222");
    });

    // Without -v, ssh does not say which algorithms it used: a device of old
    // firmware gets its tunnel, without a note.
    check("old firmware: the tunnel opens", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_KEX", L"diffie-hellman-group14-sha1 ssh-rsa aes128-ctr");
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        set_variable(L"FAKE_SSH_KEX", L"");
        if (r.status != 0 || r.out != tunnel_open || !r.err.empty())
            return "status " + std::to_string(r.status) + ", out <" + r.out + ">, err <" + r.err + ">";
        return std::string();
    });

    check("password gone from the launcher's command line as process lists read it", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_GATE", L"1");
        const std::string password = R"(Peb "Secret" 1234\)";
        f.expect_password(password);
        Run run(f.launcher, {"127.0.0.1", "22", password});
        files::wait_for(f.log / "waiting.1");
        std::wstring line;
        std::string problem;
        try {
            line = system_command_line(run.process());
        } catch (const std::exception& e) {
            problem = e.what();
        }
        std::ofstream(f.log / "gate").close();
        const auto r = run.finish();
        if (!problem.empty())
            return problem;
        if (line.find(L"127.0.0.1 22") == std::wstring::npos)
            return "not the launcher's command line: " + utf8(line);
        if (line.find(wide("Secret")) != std::wstring::npos)
            return "the password is still there: " + utf8(line);
        return success_problem(r);
    });

    // How ssh fails, and the reason for it: the cases that the Linux tests
    // share. Windows' ssh is the one that writes a backslash doubled and
    // letters beyond ASCII in octal, and says "Unknown error" where a device
    // cannot be reached.
    check("ssh failures become one plain reason with its next step", [&] {
        std::string problems;
        std::ifstream cases(ssh_failures);
        if (!cases)
            return "cannot read " + ssh_failures.u8string();
        for (std::string line; std::getline(cases, line);) {
            std::istringstream fields(line);
            std::string where, says, key, reason;
            std::getline(fields, where, '|');
            std::getline(fields, says, '|');
            std::getline(fields, key, '|');
            std::getline(fields, reason);
            if (where != "both" && where != "windows")
                continue;
            f.reset();
            std::string stand_in_says;  // "|" for a line break
            for (std::size_t at = 0; at < says.size(); ++at)
                if (says.compare(at, 2, "\\n") == 0)
                    stand_in_says += '|', ++at;
                else
                    stand_in_says += says[at];
            set_variable(L"FAKE_SSH", wide("fail:" + stand_in_says));
            const auto r = f.run({"127.0.0.1", "22", "pw"});
            if (const std::string problem = reason_problem(r, key, reason); !problem.empty())
                problems += "\n    ssh says <" + says + ">: " + problem;
        }
        return problems;
    });

    // ssh could not start the launcher as its askpass program: a start that
    // may fail for a moment is tried once more; a file that is missing or
    // blocked is not, and the reason names the Windows error.
    struct AskpassStartCase {
        const char* fails;  // "<Windows error> <how many starts of ssh fail so>"
        int starts;         // of ssh
        std::string key;    // of the reason; "" for a tunnel
        std::string reason;  // up to its next step, "*" for any words
    };
    const AskpassStartCase askpass_start_cases[] = {
        {"1359 1", 2, "", ""},
        {"1359 2", 2, "askpass_start_failing",
         "ssh could not start the launcher to ask it for the password, twice (Windows error 1359*)"},
        {"2 2", 1, "askpass_unstartable", "ssh could not start the launcher to ask it for the password (Windows error 2*)"},
        {"1260 2", 1, "askpass_blocked",
         "ssh could not start the launcher to ask it for the password (Windows error 1260*); an antivirus program or a "
         "policy of the computer blocks *"},
    };
    check("askpass program not started: tried once more where that may help, else the Windows error named", [&] {
        std::string problems;
        for (const auto& c : askpass_start_cases) {
            f.reset();
            set_variable(L"FAKE_SSH_ASKPASS_FAILS", wide(c.fails));
            const auto r = f.run({"127.0.0.1", "22", "Askpass-Secret-7"});
            std::string problem = c.key.empty() ? success_problem(r) : reason_problem(r, c.key, c.reason);
            if (problem.empty() && f.ssh_starts() != c.starts)
                problem = "ssh was started " + std::to_string(f.ssh_starts()) + " times";
            if (problem.empty() && contains(r.err, "Askpass-Secret-7"))
                problem = "the password is in the reason";
            if (!problem.empty())
                problems += std::string("\n    ") + c.fails + ": " + problem;
        }
        return problems;
    });

    // The tool hands over an empty password when none is set.
    check("no password set: said so", [&] {
        f.reset();
        f.expect_password("the camera's");
        Run run(f.launcher, {"127.0.0.1", "22", ""});
        return reason_problem(run.finish(), "no_password", "no password is set, and root@127.0.0.1 port 22 asks for one");
    });

    // ssh reads 1023 bytes of the password, every version alike: the longest
    // the launcher takes; a longer one is refused before ssh starts.
    check("the longest password, 1023 bytes, reaches ssh whole; 1024 bytes are refused", [&] {
        f.reset();
        const std::string longest = std::string(1021, 'p') + "é";
        if (auto problem = success_problem(f.run({"127.0.0.1", "22", longest})); !problem.empty())
            return "1023 bytes: " + problem;
        f.reset();
        const std::string problem =
            reason_problem(f.run({"127.0.0.1", "22", longest + "p"}), "password_too_long",
                           "the password is longer than 1023 bytes, more than a camera takes");
        return problem.empty() && f.ssh_starts() != 0 ? "1024 bytes: ssh was started" : problem;
    });

    check("127.0.0.1:8081 held by another program: refused, ssh not started", [&] {
        f.reset();
        const Listener other(contract::TUNNEL_PORT);
        if (other.s == INVALID_SOCKET)
            return std::string("cannot listen on 127.0.0.1:8081");
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        const std::string problem = reason_problem(r, "port_in_use", tunnel + " is in use by another program");
        return problem.empty() && f.ssh_starts() != 0 ? "ssh was started" : problem;
    });

    // The earlier tunnel is ended only when the recorded process is still the
    // ssh.exe that this launcher started: same id, creation time and image.
    check("earlier tunnel: the recorded ssh.exe is ended and a new one opens", [&] {
        f.reset();
        if (auto problem = success_problem(f.run({"127.0.0.1", "22", "pw"})); !problem.empty())
            return "first run: " + problem;
        const HANDLE first = f.ssh_process(1);
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        const bool first_ended = first && !running(first);
        if (first)
            CloseHandle(first);
        if (auto problem = success_problem(r); !problem.empty())
            return "second run: " + problem;
        return first_ended ? std::string() : "the first ssh.exe still runs";
    });

    // One check at a time for each user: a run that starts while another
    // checks its tunnel waits until that one has ended, then replaces its
    // tunnel; both succeed.
    check("one check at a time: a second run waits for the first, then replaces its tunnel", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_GATE", L"1");
        f.expect_password("pw");
        Run first(f.launcher, {"127.0.0.1", "22", "pw"});
        files::wait_for(f.log / "waiting.1");
        const HANDLE first_ssh = f.ssh_process(1);
        set_variable(L"FAKE_SSH_GATE", L"");
        Run second(f.launcher, {"127.0.0.2", "22", "pw"});
        // The second run has come as far as its lock: its options checked (-G).
        const auto option_checks = [&] {
            std::istringstream queries(slurp(f.log / "queries"));
            int n = 0;
            for (std::string line; std::getline(queries, line);)
                n += line.rfind("-G ", 0) == 0;
            return n;
        };
        for (int i = 0; i < 600 && option_checks() < 2; ++i)
            Sleep(100);
        std::ofstream(f.log / "gate").close();
        const auto first_run = first.finish();
        const auto second_run = second.finish();
        const HANDLE second_ssh = f.ssh_process(2);
        const bool first_ended = first_ssh && !running(first_ssh), second_runs = running(second_ssh);
        for (const HANDLE ssh : {first_ssh, second_ssh})
            if (ssh)
                CloseHandle(ssh);
        if (auto problem = success_problem(first_run); !problem.empty())
            return "the first run: " + problem;
        if (auto problem = success_problem(second_run); !problem.empty())
            return "the second run: " + problem;
        if (f.ssh_starts() != 2)
            return "ssh started " + std::to_string(f.ssh_starts()) + " times";
        if (!first_ended || !second_runs)
            return std::string("the first run's tunnel should have ended, the second's run on");
        const Args argv = split_nul(f.logged("argv", 2));
        return !argv.empty() && argv.back() == "root@127.0.0.2" ? std::string() : "the second ssh is not the second run's";
    });

    // The record names `process` with `recorded` as its creation time; the
    // launcher must leave it running and then open the tunnel, or find the
    // tunnel's port `in_use` by it.
    const auto left_alone = [&](HANDLE process, std::uint64_t recorded, bool in_use) {
        if (!running(process))
            return std::string("the recorded process does not run");
        fs::create_directories(f.record().parent_path());
        std::ofstream(f.record()) << GetProcessId(process) << ' ' << recorded << '\n';
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        const std::string problem =
            in_use ? reason_problem(r, "port_in_use", tunnel + " is in use by another program") : success_problem(r);
        return running(process) ? problem : "it was ended; " + problem;
    };
    check("earlier tunnel: an ssh.exe under the recorded id but with another creation time is left alone", [&] {
        f.reset();
        f.run({"127.0.0.1", "22", "pw"});
        const HANDLE ssh = f.ssh_process(1);
        const std::string problem = ssh ? left_alone(ssh, creation_time(ssh) + 1, true)
                                        : "no tunnel to start with";
        if (ssh)
            CloseHandle(ssh);
        return problem;
    });
    check("earlier tunnel: a recorded program that is not ssh.exe is left alone", [&] {
        f.reset();
        const fs::path flag = f.log / "release-child";
        Run child(f.test_child, {"hold", flag.u8string()});
        files::wait_for(fs::path(flag).concat(".up"));
        const std::string problem = left_alone(child.process(), creation_time(child.process()), false);
        std::ofstream(flag).close();
        return problem;
    });

    check("earlier tunnel: a record that is no process id is ignored", [&] {
        f.reset();
        fs::create_directories(f.record().parent_path());
        std::ofstream(f.record()) << "not a process\n";
        return success_problem(f.run({"127.0.0.1", "22", "pw"}));
    });

    // An empty or relative PATH entry stands for the current folder, which may
    // be anybody's: an ssh.exe found only that way is not used.
    check("refusals: ssh.exe only in the current folder or a relative one on PATH", [&] {
        f.reset();
        const fs::path here = f.scratch / "here";
        fs::create_directories(here / "bin");
        fs::copy_file(f.bin / "ssh.exe", here / "ssh.exe", fs::copy_options::overwrite_existing);
        fs::copy_file(f.bin / "ssh.exe", here / "bin" / "ssh.exe", fs::copy_options::overwrite_existing);
        const fs::path previous = fs::current_path();
        fs::current_path(here);
        std::string problems;
        const std::vector<std::wstring> paths = {L";", L".", L"bin", L".\\bin;" + f.empty.wstring()};
        for (const std::wstring& path : paths) {
            set_variable(L"PATH", path);
            const std::string problem = reason_problem(f.run({"127.0.0.1", "22", "pw"}), "ssh_missing_windows",
                                                       "the ssh program (OpenSSH client) was not found on PATH");
            if (!problem.empty() || f.ssh_starts() != 0)
                problems += "\n    PATH=" + utf8(path) + ": " + (problem.empty() ? "ssh was started" : problem);
        }
        fs::current_path(previous);
        f.reset();
        return problems;
    });

    // ssh that cannot write known_hosts only warns and logs in anyway, so any
    // key would be accepted next time. The same for a file others can change.
    // The reason's key | what the reason says of the file | the set-up.
    const std::vector<std::tuple<std::string, std::string, std::function<bool()>>> unusable_known_hosts = {
        {"known_hosts_open_windows", " can be changed by other users, so it could not be trusted",
         [&] {
             PSECURITY_DESCRIPTOR everyone = nullptr;
             const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                                                    &everyone, nullptr);
             const bool set = made && SetFileSecurityW(f.known_hosts().c_str(), DACL_SECURITY_INFORMATION, everyone);
             LocalFree(everyone);
             return set;
         }},
        {"known_hosts_unwritable_windows", " is not writable by you, so ssh could not record a new device's host key",
         [&] { return SetFileAttributesW(f.known_hosts().c_str(), FILE_ATTRIBUTE_READONLY) != 0; }},
        {"known_hosts_not_file_windows", " is not a file",
         [&] {
             fs::remove(f.known_hosts());
             return fs::create_directory(f.known_hosts());
         }},
    };
    check("known_hosts that ssh could not write or others could change: refused, ssh not started", [&] {
        std::string problems;
        for (const auto& [key, reason, make_it_so] : unusable_known_hosts) {
            f.reset();
            fs::create_directories(f.known_hosts().parent_path());
            std::ofstream(f.known_hosts()).close();
            if (!make_it_so()) {
                problems += "\n    " + key + ": could not set it up";
                continue;
            }
            const std::string problem = reason_problem(f.run({"127.0.0.1", "22", "pw"}), key,
                                                       "the known_hosts file " + f.known_hosts_for_ssh() + reason);
            SetFileAttributesW(f.known_hosts().c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!problem.empty() || f.ssh_starts() != 0)
                problems += "\n    " + key + ": " + (problem.empty() ? "ssh was started" : problem);
        }
        return problems;
    });

    check("ssh could not record the host key: stopped before it gets the password", [&] {
        f.reset();
        set_variable(L"FAKE_SSH", L"unrecorded");
        const auto r = f.run({"127.0.0.1", "22", "Unrecorded-Secret"});
        if (auto problem = reason_problem(r, "host_key_unrecorded",
                                          "ssh could not record the host key of root@127.0.0.1 port 22 in " +
                                              f.known_hosts_for_ssh() +
                                              " (is its disk full?), and would then accept any device at that "
                                              "address; refused");
            !problem.empty())
            return problem;
        if (contains(f.logged("askpass", 1), "Unrecorded-Secret"))
            return std::string("the password was served");
        const HANDLE ssh = f.ssh_process(1);
        const bool ended = !running(ssh);
        if (ssh)
            CloseHandle(ssh);
        return ended ? std::string() : "ssh still runs";
    });

    // A second device at the same address offers another key: both
    // fingerprints and the call that forgets the recorded one.
    check("changed host key: both fingerprints and the --forget call; --forget removes that entry", [&] {
        f.reset();
        set_variable(L"FAKE_KEYGEN_LIST", L"# Host [127.0.0.1]:2222 found: line 1|[127.0.0.1]:2222 ED25519 "
                                          L"SHA256:RecordedKeyOfTheFirstDevice");
        set_variable(L"FAKE_SSH", L"fail:@@@@@@@@@@@|@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @|"
                                  L"The fingerprint for the ED25519 key sent by the remote host is|"
                                  L"SHA256:OfferedKeyOfTheSecondDevice.|Host key verification failed.");
        const auto r = f.run({"127.0.0.1", "2222", "pw"});
        // A call that can be typed as the tool shows it: the ANSI code page
        // lacks the Ω of the launcher's folder.
        const std::size_t call = r.err.find("with: ") + 6;
        const std::size_t end = r.err.find(" --forget 127.0.0.1 2222\n", call);
        if (auto problem = reason_problem(
                r, "host_key_changed",
                "the SSH host key of root@127.0.0.1 port 2222 is not the one recorded for that address (recorded "
                "ED25519 SHA256:RecordedKeyOfTheFirstDevice, offered ED25519 SHA256:OfferedKeyOfTheSecondDevice): "
                "another device at the same address, or someone posing as it",
                {end == std::string::npos ? "" : r.err.substr(call, end + 24 - call)});
            !problem.empty())
            return problem;
        std::string program = r.err.substr(call, end - call);
        if (program.size() > 1 && program.front() == '"' && program.back() == '"')
            program = program.substr(1, program.size() - 2);
        if (end == std::string::npos || !same_file(program, f.launcher))
            return "the --forget call does not name the launcher: " + r.err;
        const Args listed = split_nul(f.logged("keygen", 1));
        if (listed != Args{"-l", "-F", "[127.0.0.1]:2222", "-f", f.known_hosts_for_ssh()})
            return "ssh-keygen listed with " + quote_command_line(listed);

        const auto forgot = f.run({"--forget", "127.0.0.1", "2222"});
        const std::string said = "Removed the host key of 127.0.0.1 port 2222 (ED25519 "
                                 "SHA256:RecordedKeyOfTheFirstDevice) from " +
                                 f.known_hosts_for_ssh() + ".";
        if (forgot.status != 0 || !forgot.err.empty() || forgot.out.rfind(said, 0) != 0)
            return "--forget: status " + std::to_string(forgot.status) + ", out <" + forgot.out + ">, err <" + forgot.err +
                   ">";
        const Args removed = split_nul(f.logged("keygen", 3));
        if (removed != Args{"-R", "[127.0.0.1]:2222", "-f", f.known_hosts_for_ssh()})
            return "ssh-keygen removed with " + quote_command_line(removed);
        return std::string();
    });

    check("password pipe: a process that ssh did not start gets nothing", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_GATE", L"1");
        const std::string password = "Pipe-Secret-8081";
        f.expect_password(password);
        Run run(f.launcher, {"127.0.0.1", "22", password});
        files::wait_for(f.log / "waiting.1");
        std::string pipe;
        for (const auto& entry : split_nul(f.logged("env", 1)))
            if (entry.rfind("QUORVEL_TUNNEL_ASKPASS=", 0) == 0)
                pipe = entry.substr(entry.find('=') + 1);
        set_variable(L"QUORVEL_TUNNEL_ASKPASS", wide(pipe));
        const auto stolen = f.run({"root@127.0.0.1's password: "});
        set_variable(L"QUORVEL_TUNNEL_ASKPASS", L"");
        std::ofstream(f.log / "gate").close();
        const auto r = run.finish();
        if (pipe.empty())
            return std::string("no password pipe in ssh's environment");
        if (!stolen.out.empty())
            return "it got <" + stolen.out + ">";
        if (auto problem = success_problem(r); !problem.empty())
            return problem;
        return f.logged("askpass", 1) == password ? std::string() : "ssh's askpass did not get it after that";
    });

    // Another program takes 127.0.0.1:8081 after the launcher found it free
    // and before ssh does: that is not the tunnel.
    const std::string taken_name = "127.0.0.1:8081 taken after the check, before ssh's own listener: no tunnel";
    if (!names_listener_owners()) {
        checks::skip(taken_name, "this system does not say which process listens on a port (wine before 9)");
    } else {
        check(taken_name, [&] {
            f.reset();
            set_variable(L"FAKE_SSH_GATE", L"1");
            f.expect_password("pw");
            Run run(f.launcher, {"127.0.0.1", "22", "pw"});
            files::wait_for(f.log / "waiting.1");
            const Listener other(contract::TUNNEL_PORT);
            std::ofstream(f.log / "gate").close();
            const auto r = run.finish();
            if (other.s == INVALID_SOCKET)
                return std::string("cannot listen on 127.0.0.1:8081");
            if (auto problem = reason_problem(r, "port_in_use", tunnel + " is in use by another program");
                !problem.empty())
                return problem;
            return fs::exists(f.record()) ? "a tunnel was recorded: " + slurp(f.record()) : std::string();
        });
    }

    // Which form of its path ssh can start as its askpass program: ssh reads
    // it in the ANSI code page and takes the bytes as UTF-8; 7.9 and later
    // quote the command line (up to the first ".exe" that a blank follows),
    // 7.7 does not.
    using win32::AskpassFit;
    struct AskpassRow {
        const char* path;
        UINT code_page;
        bool quoted;
        AskpassFit fit;
    };
    const std::vector<AskpassRow> askpass_rows = {
        {R"(C:\Tools\sshclient\LaunchLocalSSHTunnel.exe)", 1252, false, AskpassFit::Fits},
        {R"(C:\Users\Jürgen\sshclient\LaunchLocalSSHTunnel.exe)", 1252, true, AskpassFit::Unreadable},
        {R"(C:\Users\Jürgen\sshclient\LaunchLocalSSHTunnel.exe)", CP_UTF8, true, AskpassFit::Fits},
        {R"(C:\Users\JRGEN~1\sshclient\LAUNCH~1.EXE)", 1252, false, AskpassFit::Fits},
        {R"(C:\Users\Ωmega\sshclient\LaunchLocalSSHTunnel.exe)", 1252, true, AskpassFit::Unreadable},
        // Its bytes in 1252, C3 9F, are UTF-8 for another letter.
        {R"(C:\Users\ÃŸ\sshclient\LaunchLocalSSHTunnel.exe)", 1252, true, AskpassFit::Unreadable},
        {R"(C:\ユーザー\sshclient\LaunchLocalSSHTunnel.exe)", 932, true, AskpassFit::Unreadable},
        {R"(C:\Program Files\Quorvel\sshclient\LaunchLocalSSHTunnel.exe)", 1252, true, AskpassFit::Fits},
        {R"(C:\Program Files\Quorvel\sshclient\LaunchLocalSSHTunnel.exe)", 1252, false, AskpassFit::Blank},
        {R"(C:\Tools\setup.exe files\sshclient\LaunchLocalSSHTunnel.exe)", 1252, true, AskpassFit::Blank},
    };
    // On a drive ssh gets the launcher's drive and name alone; a UNC path
    // has no such form.
    const std::vector<std::pair<const char*, const char*>> drive_relative_rows = {
        {R"(C:\Program Files\Prüf Kamera Ω\sshclient\LaunchLocalSSHTunnel.exe)", "C:LaunchLocalSSHTunnel.exe"},
        {R"(d:\LaunchLocalSSHTunnel.exe)", "d:LaunchLocalSSHTunnel.exe"},
        {R"(\\server\share\sshclient\LaunchLocalSSHTunnel.exe)", ""},
        {R"(\\?\C:\Tools\LaunchLocalSSHTunnel.exe)", ""},
    };
    check("askpass program on a drive: its drive and name alone, which every version reads and starts", [&] {
        std::string problems;
        for (const auto& [path, expected] : drive_relative_rows) {
            const std::wstring relative = win32::drive_relative(wide(path));
            if (relative != wide(expected) ||
                (!relative.empty() && win32::askpass_fit(relative, 1252, false) != AskpassFit::Fits))
                problems += "\n    " + std::string(path) + ": " + utf8(relative);
        }
        return problems;
    });
    check("askpass program path: what each version of ssh can read and start", [&] {
        std::string problems;
        for (const auto& row : askpass_rows) {
            const AskpassFit fit = win32::askpass_fit(wide(row.path), row.code_page, row.quoted);
            if (fit != row.fit)
                problems += "\n    " + std::string(row.path) + " in code page " + std::to_string(row.code_page) +
                            (row.quoted ? ", quoted" : ", unquoted") + ": " + std::to_string(static_cast<int>(fit));
        }
        return problems;
    });

    // Owners and access lists of the known_hosts file (or its folder), as
    // Windows' OpenSSH trusts its own files: the user, the Administrators,
    // SYSTEM and TrustedInstaller may own it and change it, nobody else.
    const std::wstring me = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1002";
    const std::wstring installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    using win32::FileTrust;
    const std::vector<std::pair<std::wstring, FileTrust>> trust_rows = {
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")", FileTrust::Trusted},
        // What an elevated run of an administrator leaves.
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + L")", FileTrust::Trusted},
        {L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;" + me + L")", FileTrust::Trusted},
        {L"O:" + installer + L"D:P(A;;FA;;;" + installer + L")(A;;FR;;;" + me + L")", FileTrust::Trusted},
        {L"O:" + other + L"D:P(A;;FA;;;" + me + L")", FileTrust::ForeignOwner},
        {L"O:BUD:P(A;;FA;;;" + me + L")", FileTrust::ForeignOwner},
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")(A;;FRFX;;;WD)", FileTrust::Trusted},
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")(D;;FA;;;" + other + L")", FileTrust::Trusted},
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")(A;OICIIO;FA;;;WD)", FileTrust::Trusted},
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")(A;;FW;;;BU)", FileTrust::OthersMayWrite},
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")(A;;WD;;;" + other + L")", FileTrust::OthersMayWrite},
        {L"O:" + me + L"D:P(A;;FA;;;" + me + L")(A;;SD;;;AU)", FileTrust::OthersMayWrite},
    };
    check("known_hosts trust: owners and access lists", [&] {
        std::string problems;
        PSID user = nullptr;
        ConvertStringSidToSidW(me.c_str(), &user);
        for (const auto& [sddl, expected] : trust_rows) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            PSID owner = nullptr;
            PACL dacl = nullptr;
            BOOL defaulted = FALSE, present = FALSE;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                      nullptr) ||
                !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
                !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
                problems += "\n    " + utf8(sddl) + ": not a security descriptor";
            } else if (const FileTrust trust = win32::file_trust(owner, present ? dacl : nullptr, user);
                       trust != expected) {
                problems += "\n    " + utf8(sddl) + ": " + std::to_string(static_cast<int>(trust));
            }
            LocalFree(descriptor);
        }
        // No access list at all: everybody may do anything.
        if (win32::file_trust(user, nullptr, user) != FileTrust::OthersMayWrite)
            problems += "\n    no access list: trusted";
        LocalFree(user);
        return problems;
    });

    // What a run "as administrator" leaves: the folder owned by the
    // Administrators. Only where the test may give it to them (as an
    // administrator on Windows; wine keeps the user as every file's owner).
    const std::string elevated_name =
        "known_hosts folder made by an elevated run, owned by the Administrators: the tunnel opens";
    f.reset();
    if (!give_to_administrators(f.known_hosts().parent_path(), user_sid())) {
        checks::skip(elevated_name, "this system does not let the test give the folder to the Administrators");
    } else {
        check(elevated_name, [&] { return success_problem(f.run({"127.0.0.1", "22", "pw"})); });
    }

    // The ssh found must be Windows' own: another one (or a wrapper) starts
    // the askpass program through a process in between, which the password
    // pipe refuses, so the user would see "wrong password".
    // Where the launcher looks for Windows' own: in %SystemRoot%, which wine
    // sets to its own Windows folder for every program that it starts.
    wchar_t windows_folder[MAX_PATH] = L"";
    GetWindowsDirectoryW(windows_folder, MAX_PATH);
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const fs::path own_openssh = (wine ? fs::path(windows_folder) : f.windows) / "System32" / "OpenSSH";
    check("which ssh: another OpenSSH first on PATH is refused by name; ssh not started", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_VERSION", L"foreign");
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        const std::string problem = reason_problem(
            r, "ssh_not_windows_own",
            "the ssh program found, " + (f.bin / "ssh.exe").u8string() +
                ", is not the OpenSSH client of Windows (it says \"OpenSSH_9.6p1, OpenSSL 3.2.1 30 Jan 2024\"), whose "
                "way of asking for the password the launcher relies on");
        return problem.empty() && f.ssh_starts() != 0 ? "ssh was started" : problem;
    });
    check("which ssh: one on PATH that others could change is refused by name before it runs", [&] {
        f.reset();
        const fs::path ssh = f.bin / "ssh.exe";
        PACL kept = nullptr;
        PSECURITY_DESCRIPTOR kept_descriptor = nullptr;
        PSECURITY_DESCRIPTOR everyone = nullptr;
        if (GetNamedSecurityInfoW(ssh.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &kept, nullptr,
                                  &kept_descriptor) != ERROR_SUCCESS ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                  nullptr) ||
            !SetFileSecurityW(ssh.c_str(), DACL_SECURITY_INFORMATION, everyone))
            return std::string("could not let everybody change the stand-in");
        LocalFree(everyone);
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        SetNamedSecurityInfoW(const_cast<wchar_t*>(ssh.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, kept, nullptr);
        LocalFree(kept_descriptor);
        std::string problem = reason_problem(r, "path_client_untrusted_windows",
                                             "the ssh program found on PATH, " + ssh.u8string() +
                                                 ", is not Windows' own, and it can be changed by other users, who "
                                                 "would get the password");
        return problem.empty() && f.ssh_starts() != 0 ? "ssh was started" : problem;
    });
    const std::string own_name = "which ssh: Windows' own in %SystemRoot%\\System32\\OpenSSH before another one on PATH";
    if (fs::exists(own_openssh)) {
        checks::skip(own_name, "this Windows has an OpenSSH of its own, which the test must not replace");
    } else {
        check(own_name, [&] {
            f.reset();
            fs::create_directories(own_openssh);
            for (const char* program : {"ssh.exe", "ssh-keygen.exe"})
                fs::copy_file(f.bin / "ssh.exe", own_openssh / program);
            std::ofstream(f.bin / "fake-ssh-version") << "foreign";
            const auto r = f.run({"127.0.0.1", "22", "pw"});
            const Args argv = split_nul(f.logged("argv", 1));
            std::string problem = success_problem(r);
            if (problem.empty() && (argv.empty() || files::key(fs::u8path(argv[0])) != files::key(own_openssh / "ssh.exe")))
                problem = "not the system's ssh.exe started: " + (argv.empty() ? std::string("none") : argv[0]);
            if (problem.empty())
                problem = ssh_call_problem(f, 1, "pw", "root@127.0.0.1", "22");
            f.reset();  // ends the stand-in, whose file can then go
            fs::remove(f.bin / "fake-ssh-version");
            fs::remove_all(own_openssh);
            return problem;
        });
    }
    check("which ssh: a wrapper's ssh asks for the password; the reason says the pipe refused it", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_WRAPPER", L"1");
        const auto r = f.run({"127.0.0.1", "22", "Wrapped-Secret"});
        const std::string asked = "the password was asked for by ", started = ", which the ssh started (";
        if (auto problem = reason_problem(r, "askpass_wrapper",
                                          asked + "*" + started + (f.bin / "ssh.exe").u8string() +
                                              ") did not start itself, so it was not given; that ssh is a wrapper or "
                                              "not the system's own OpenSSH client");
            !problem.empty())
            return problem;
        const std::size_t at = r.err.find(asked) + asked.size();
        if (!same_file(r.err.substr(at, r.err.find(started) - at), f.launcher))
            return "not the launcher named as the one that asked: " + r.err;
        return contains(f.logged("askpass", 1), "Wrapped-Secret") ? "the password was served" : std::string();
    });

    // The known_hosts path as each version's config parser reads the option
    // (see fake_ssh.cpp): the option line, then what ssh took from it, which
    // must be the file itself; or the refusal.
    struct KnownHostsRow {
        const char* folder;
        const char* key;      // of the reason; nullptr: the tunnel opens
        const char* refusal;  // what the reason says after the file
    };
    const std::vector<KnownHostsRow> known_hosts_rows = {
        {"O'Neil", nullptr, nullptr},  // 7.7 to 8.6 would keep the backslash of \'
        {"two  blanks", nullptr, nullptr},
        {"hash # and = sign", nullptr, nullptr},
        {"Grüße", nullptr, nullptr},
        // 8.6 on expand it, 7.7 and 8.1 not
        {"100%", "known_hosts_quote_windows", " holds %, which Windows' OpenSSH versions read differently"},
        {"${HOME}", "known_hosts_dollar", " holds \"${\", which ssh would replace by an environment variable"},
    };
    check("known_hosts paths: the option line and the file ssh reads from it", [&] {
        std::string problems;
        for (const auto& row : known_hosts_rows) {
            f.reset();
            const fs::path folder = f.scratch / "hosts" / fs::u8path(row.folder);
            fs::create_directories(folder);
            std::string file = (folder / "known_hosts").u8string();
            std::replace(file.begin(), file.end(), '\\', '/');
            std::ofstream(f.sshclient / "known_hosts") << file;
            const auto r = f.run({"127.0.0.1", "22", "pw"});
            fs::remove(f.sshclient / "known_hosts");
            std::string problem;
            const Args argv = split_nul(f.logged("argv", 1));
            if (row.key) {
                problem = reason_problem(r, row.key, "the known_hosts file \"" + file + "\"" + row.refusal);
                if (problem.empty() && f.ssh_starts() != 0)
                    problem = "ssh was started";
            } else if (problem = success_problem(r); problem.empty()) {
                const std::string option = "UserKnownHostsFile=\"" + file + "\"";
                if (std::find(argv.begin(), argv.end(), option) == argv.end())
                    problem = "no " + option + ": " + quote_command_line(argv);
                else if (f.logged("known_hosts", 1) != file)
                    problem = "ssh read it as " + f.logged("known_hosts", 1);
                else if (!contains(slurp(folder / "known_hosts"), "127.0.0.1 ssh-ed25519 "))
                    problem = "the device's key was not recorded there";
            }
            if (!problem.empty())
                problems += "\n    " + file + ": " + problem;
        }
        return problems;
    });

    // The launcher is ended after ssh has started and before the tunnel is
    // up; that ssh then comes up on 127.0.0.1:8081 on its own.
    check("orphaned tunnel: the next run ends the ssh that an ended launcher left and opens the tunnel", [&] {
        f.reset();
        set_variable(L"FAKE_SSH_GATE", L"1");
        f.expect_password("pw");
        Run first(f.launcher, {"127.0.0.1", "22", "pw"});
        files::wait_for(f.log / "waiting.1");
        TerminateProcess(first.process(), 1);
        first.finish();
        std::ofstream(f.log / "gate").close();
        if (!accepts_soon(contract::TUNNEL_PORT))
            return std::string("the orphan did not come up");
        set_variable(L"FAKE_SSH_GATE", L"");
        const HANDLE orphan = f.ssh_process(1);
        const auto r = f.run({"127.0.0.1", "22", "pw"});
        const bool ended = orphan && !running(orphan);
        if (orphan)
            CloseHandle(orphan);
        if (auto problem = success_problem(r); !problem.empty())
            return problem;
        return ended ? std::string() : "the orphan still runs";
    });

    // Tunnel up, but the device does not forward to its web page, or the
    // page server does not answer; or the device's key was not recorded.
    // FAKE_SSH | FAKE_PAGE | the reason's key | the reason up to its next step
    // (the camera's own settings page, in a next step, is on its address)
    struct UnusableTunnel {
        const wchar_t* ssh;
        const wchar_t* page;
        std::string key, reason;
    };
    const std::vector<UnusableTunnel> unusable_tunnels = {
        {L"", L"refused", "forward_refused",
         "the device refused the port forward: root@127.0.0.1 port 22 lets no connection through to 127.0.0.1:80 "
         "(ssh: channel * open failed: administratively prohibited: open failed)"},
        {L"", L"closed", "web_server_silent",
         "SSH login worked, but the camera's web server on 127.0.0.1:80 does not answer (ssh: channel * open failed: "
         "connect failed: Connection refused)"},
        {L"unwritten", L"", "host_key_unrecorded",
         "ssh could not record the host key of root@127.0.0.1 port 22 in " + f.known_hosts_for_ssh() +
             " (is its disk full?), and would then accept any device at that address; refused"},
    };
    check("tunnel up but not usable: the reason; ssh ended and not recorded", [&] {
        std::string problems;
        for (const auto& [ssh_mode, page, key, reason] : unusable_tunnels) {
            f.reset();
            set_variable(L"FAKE_SSH", ssh_mode);
            set_variable(L"FAKE_PAGE", page);
            std::string problem = reason_problem(f.run({"127.0.0.1", "22", "pw"}), key, reason, {"127.0.0.1"});
            const HANDLE ssh = f.ssh_process(1);
            if (problem.empty() && running(ssh))
                problem = "ssh still runs";
            if (problem.empty() && fs::exists(f.record()))
                problem = "a tunnel was recorded";
            if (ssh)
                CloseHandle(ssh);
            if (!problem.empty())
                problems += "\n    " + key + ": " + problem;
        }
        return problems;
    });

    // The tool reads the launcher's output in the ANSI code page.
    check("non-ASCII paths in the launcher's messages arrive as the tool reads them", [&] {
        f.reset();
        std::string file =
            (f.scratch.parent_path() / (fs::u8path("quorvel Grüße ") += f.version) / "known_hosts").u8string();
        std::replace(file.begin(), file.end(), '\\', '/');
        std::ofstream(f.sshclient / "known_hosts") << file;
        const auto refused = f.run({"127.0.0.1", "22", "pw"});
        const auto forgot = f.run({"--forget", "127.0.0.1"});
        fs::remove(f.sshclient / "known_hosts");
        const std::string folder = file.substr(0, file.rfind('/'));
        if (auto problem = reason_problem(refused, "known_hosts_missing_windows",
                                          "the folder " + folder + " of the known_hosts file does not exist");
            !problem.empty())
            return problem;
        const std::string said = "No host key is recorded for 127.0.0.1 port 22 in " + file + "; nothing was removed.\n";
        return forgot.out == said ? std::string() : "--forget said <" + forgot.out + ">";
    });

    // Ctrl+C or Ctrl+Break at the launcher's console while ssh runs (ssh,
    // started without that console, would run on): ssh is ended, the record
    // naming it removed (not one that a later run wrote meanwhile) and the
    // failure line says why. The launcher shares a console of the test's own,
    // which ignores the events itself. A closed console cannot be sent, and
    // wine 8 sends Ctrl+C alone.
    struct ConsoleCase {
        DWORD event;
        const char* name;
        bool later_record;
    };
    const std::vector<ConsoleCase> console_cases = {
        {CTRL_C_EVENT, "Ctrl+C", false},
        {CTRL_C_EVENT, "Ctrl+C", true},
        {CTRL_BREAK_EVENT, "Ctrl+Break", false},
    };
    FreeConsole();
    AllocConsole();
    for (const auto& c : console_cases) {
        const std::string name = std::string("console ") + c.name + " while ssh runs: ssh ended, " +
                                 (c.later_record ? "a later run's record kept" : "its record removed") +
                                 ", the failure line";
        f.reset();
        set_variable(L"FAKE_SSH_GATE", L"1");
        f.expect_password("pw");
        Run run(f.launcher, {"127.0.0.1", "22", "pw"});
        files::wait_for(f.log / "waiting.1");
        const std::string later = std::to_string(GetCurrentProcessId()) + ' ' +
                                  std::to_string(creation_time(GetCurrentProcess())) + '\n';
        if (c.later_record)
            std::ofstream(f.record(), std::ios::binary) << later;
        SetConsoleCtrlHandler(nullptr, TRUE);
        const bool sent = GenerateConsoleCtrlEvent(c.event, 0);
        if (!sent)
            std::ofstream(f.log / "gate").close();
        const auto r = run.finish();
        SetConsoleCtrlHandler(nullptr, FALSE);
        if (!sent) {
            checks::skip(name, "this system cannot send it to a console (wine sends Ctrl+C alone)");
            continue;
        }
        check(name, [&] {
            const HANDLE ssh = f.ssh_process(1);
            const bool ssh_runs = running(ssh);
            if (ssh)
                CloseHandle(ssh);
            if (auto problem = reason_problem(r, "stopped_windows", std::string("the launcher was stopped (") + c.name + ")");
                !problem.empty())
                return problem;
            if (ssh_runs)
                return std::string("ssh still runs");
            if (c.later_record)
                return slurp(f.record()) == later ? std::string() : "the later run's record went: " + slurp(f.record());
            return fs::exists(f.record()) ? "the record is still there: " + slurp(f.record()) : std::string();
        });
    }
    FreeConsole();

    f.reset();
    std::error_code ignored;
    fs::remove_all(f.scratch, ignored);
    return checks::finish();
}
