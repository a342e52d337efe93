// Windows: starting ssh.exe and ssh-keygen.exe, and this run's tunnel. ssh
// for Windows cannot fork into the background, so it is started detached
// and the tunnel's local port is watched instead.
#include "ssh_process.h"

#include "password.h"
#include "trusted.h"
#include "tunnel_record.h"
#include "windows_internal.h"

#include "contract.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

namespace process {
namespace {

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

// What ssh logged, as plain text. ssh writes its log through strnvis
// (VIS_SAFE | VIS_OCTAL): a backslash doubled and every other byte beyond
// printable ASCII as three octal digits ("J\303\274rgen" for Jürgen), which
// are decoded. And Windows' port, whose C runtime lacks texts for the socket
// errors of its POSIX supplement, says "Unknown error" where a device cannot
// be reached ("ssh: connect to host ... port ...: Unknown error"); that line
// is told as what it is.
std::string plain_log(const std::string& log)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string text;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\\' && i + 1 < log.size() && log[i + 1] == '\\') {
            text += '\\';
            ++i;
        } else if (log[i] == '\\' && i + 3 < log.size() && octal(log[i + 1]) && octal(log[i + 2]) && octal(log[i + 3])) {
            text += static_cast<char>((log[i + 1] - '0') * 64 + (log[i + 2] - '0') * 8 + (log[i + 3] - '0'));
            i += 3;
        } else {
            text += log[i];
        }
    }
    const std::string connect = "connect to host ", unknown = ": Unknown error";
    for (std::size_t at = text.find(connect); at != std::string::npos; at = text.find(connect, at + 1)) {
        const std::size_t end = text.find_first_of("\r\n", at);
        const std::size_t line_end = end == std::string::npos ? text.size() : end;
        if (line_end - at > unknown.size() && text.compare(line_end - unknown.size(), unknown.size(), unknown) == 0)
            text.replace(line_end - unknown.size(), unknown.size(), ": Network is unreachable");
    }
    return text;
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
            StandardOutput output, const std::wstring& folder = {})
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
                              info, folder.empty() ? nullptr : folder.c_str()))
        fail("cannot start " + program);
    CloseHandle(info.hThread);
    child.process.h = info.hProcess;
    child.pid = info.dwProcessId;
    return child;
}

// This run's tunnel, once up: its ssh.exe, and the reading end of its
// standard error. Recorded from its start.
struct Tunnel {
    Handle process;
    DWORD pid = 0;
    Handle err;
    std::string log;
} this_run;

// This run's ssh.exe from its start until the launcher ends it, for the
// console control handler, which Windows calls on a thread of its own.
std::mutex watched_lock;
HANDLE watched_ssh = nullptr;

void watch(HANDLE ssh)
{
    const std::lock_guard<std::mutex> guard(watched_lock);
    watched_ssh = ssh;
}

// Ctrl+C, Ctrl+Break or the console closed while ssh runs: ssh, started
// outside our console, would run on. It is ended, its record removed, and
// the launcher ends with the failure line, the lock held to the end so that
// the launcher does not go on meanwhile. Without ssh, and for other events,
// Windows' own handling follows: it ends the launcher.
BOOL WINAPI stopped(DWORD event)
{
    const char* how = event == CTRL_C_EVENT       ? "Ctrl+C"
                      : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                      : event == CTRL_CLOSE_EVENT ? "its console was closed"
                                                  : nullptr;
    const std::lock_guard<std::mutex> guard(watched_lock);
    if (!how || !watched_ssh)
        return FALSE;
    TerminateProcess(watched_ssh, 1);
    WaitForSingleObject(watched_ssh, 5000);
    try {
        forget_tunnel_of(watched_ssh);
    } catch (const std::exception&) {
        // The data folder was found when ssh started; nothing more to do.
    }
    print(stderr, std::string(contract::LAUNCHER_FAILURE) + ": " + launcher::reason(Reason::stopped_windows, {how}).text() + "\n");
    // Ended at once: an orderly exit could wait for a lock of the C runtime
    // that the main thread holds.
    TerminateProcess(GetCurrentProcess(), 1);
    return TRUE;
}

std::string first_line(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

// The launcher as `version` of Windows' OpenSSH can start it as its askpass
// program (see win32::askpass_fit), and the folder to start ssh in: on a
// drive, the drive and its name alone, ssh started in its folder (see
// win32::drive_relative); on a UNC path the long form, else the short (8.3)
// one, else a refusal that says what to do.
struct Askpass {
    std::wstring program, folder;
};

Askpass askpass_program(int version)
{
    const bool quoted = version >= 709;
    const std::wstring long_form = executable_path_w();
    const UINT code_page = GetACP();
    const std::wstring relative = win32::drive_relative(long_form);
    if (!relative.empty() && win32::askpass_fit(relative, code_page, quoted) == win32::AskpassFit::Fits)
        return {relative, std::filesystem::path(long_form).parent_path().wstring()};
    if (win32::askpass_fit(long_form, code_page, quoted) == win32::AskpassFit::Fits)
        return {long_form, {}};
    // Without a short form, what is wrong with the long one.
    const std::wstring short_form = short_path(long_form);
    const win32::AskpassFit fit = win32::askpass_fit(short_form.empty() ? long_form : short_form, code_page, quoted);
    if (fit == win32::AskpassFit::Fits)
        return {short_form, {}};
    const std::string folder = to_utf8(std::filesystem::path(long_form).parent_path().wstring());
    if (fit == win32::AskpassFit::Unreadable)
        refuse(Reason::askpass_path_unreadable_windows, {folder},
               ": ssh reads that path in the ANSI code page, which lacks letters of it, and the folder has no short "
               "name without them");
    refuse(Reason::askpass_path_misread_windows,
           {std::to_string(version / 100) + "." + std::to_string(version % 100), folder},
           std::string(" when it starts it to ask for the password (") +
               (quoted ? "it quotes it only up to the first \".exe\" that a blank follows"
                       : "it does not quote it, and the path has a blank") +
               "), and the folder has no short name without that");
}

}  // namespace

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
        refuse(Reason::ssh_not_windows_own, {ssh},
               " (it says \"" + first_line(text) + "\"), whose way of asking for the password the launcher relies on");
    char* end = nullptr;
    const long major = std::strtol(text.c_str() + at + mark.size(), &end, 10);
    const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    known = ssh;
    version = static_cast<int>(major * 100 + minor);
    return version;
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

SshResult open_tunnel(const std::string& ssh, const std::vector<std::string>& options, const std::string& destination,
                      const std::string& password, const std::string& askpass_secret, int local_port, Deadline deadline,
                      const std::string& stop_text)
{
    const Askpass askpass = askpass_program(windows_ssh_version(ssh));
    static const bool handling_console = SetConsoleCtrlHandler(stopped, TRUE);
    (void)handling_console;
    PasswordPipe password_pipe(askpass_secret);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--", destination});
    std::vector<std::wstring> environment = {
        L"SSH_ASKPASS=" + askpass.program,
        L"SSH_ASKPASS_REQUIRE=force",
        to_wide(std::string(askpass_variable) + "=" + askpass_secret + ":") + password_pipe.name(),
    };
    // ssh for Windows before 8.4 (Windows 10's) knows no SSH_ASKPASS_REQUIRE
    // and asks its askpass program only when DISPLAY is set.
    if (environment_variable(L"DISPLAY").empty())
        environment.push_back(L"DISPLAY=:0");
    Child child = start(ssh, args, environment_block(environment), StandardOutput::Discarded, askpass.folder);
    watch(child.process.h);
    // Recorded at once: should this launcher be ended before the tunnel is
    // up, the next run still finds and ends this ssh. (Not recorded, the
    // next run would find the port taken.)
    write_record(child.pid, child.process.h);

    SshResult result;
    const auto failed = [&] {
        result.err = plain_log(result.err);
        watch(nullptr);
        forget_tunnel();
        result.askpass_refused = password_pipe.refused();
        result.password_served = password_pipe.served();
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
    return plain_log(this_run.log);
}

long tunnel_pid()
{
    return this_run.process.h ? static_cast<long>(this_run.pid) : 0;
}

bool tunnel_running()
{
    return this_run.process.h && WaitForSingleObject(this_run.process.h, 0) == WAIT_TIMEOUT;
}

// Written once more now that the tunnel is known to work: the record
// written at its start may have failed without a word.
void record_tunnel()
{
    if (this_run.process.h && !write_record(this_run.pid, this_run.process.h))
        refuse(Reason::disk_full, {"write the record of the tunnel in " + data_dir()});
    // The tunnel is handed over to the next run's launcher from now on: a
    // Ctrl+C no longer ends it.
    watch(nullptr);
}

void end_tunnel()
{
    if (!this_run.process.h)
        return;
    watch(nullptr);
    TerminateProcess(this_run.process.h, 1);
    WaitForSingleObject(this_run.process.h, 5000);
    forget_tunnel();
    this_run.process.close();
    this_run.err.close();
}

}  // namespace process
