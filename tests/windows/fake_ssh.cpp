// Stand-in for ssh.exe of Windows' own OpenSSH client (the Windows port in
// C:\Windows\System32\OpenSSH), built as ssh.exe; launcher_win_test puts it
// first on PATH or into a System32\OpenSSH folder of its own. Wherever the
// launcher depends on it, it does what the real client does in the version
// that %FAKE_SSH_VERSION% names (or, when there is one, the file
// fake-ssh-version beside it), as the source of PowerShell/openssh-portable
// at that release's tags shows it (files named below are of that source):
//   7.7      Windows 10 1809 (tags v7.7.0.0 to v7.7.2.0)
//   8.1      later Windows 10 (v8.1.0.0)
//   8.6      Windows 11 (v8.6.0.0)
//   9.5      current releases (v9.5.0.0); the default
//   foreign  another OpenSSH first on PATH (Git for Windows', MSYS2's or
//            Cygwin's): 9.5's behaviour, but -V names no Windows port and the
//            askpass program is started by a process in between, as the fork
//            and exec emulation of those ports does
// What it follows, by version:
// - -V (ssh.c, version.h): "OpenSSH_for_Windows_<version>p1, LibreSSL ..."
//   on standard error, exit status 0.
// - Arguments (wmain_common.c): taken as UTF-8 from the UTF-16 command line.
//   The environment, however, is read with the C runtime's narrow getenv, in
//   the ANSI code page, and used as UTF-8 (utf.c utf8_to_utf16, which turns
//   bytes that are no UTF-8 into U+FFFD).
// - -o UserKnownHostsFile=... (readconf.c process_config_line): 7.7, 8.1 and
//   8.6 split the value with misc.c strdelim(): double quotes group, there
//   are no escapes; 9.5 with misc.c argv_split(): double or single quotes,
//   and \\ \" \' (and \<blank> outside quotes) are escapes. 8.6 and 9.5 then
//   replace %-tokens and ${NAME} (ssh.c, default_client_percent_dollar_expand);
//   7.7 and 8.1 do not.
// - A device not yet in that file is added to it (StrictHostKeyChecking
//   accept-new, sshconnect.c check_host_key); where it cannot be written ssh
//   says "Failed to add the host to the list of known hosts (FILE)." and logs
//   in all the same.
// - The password (readpass.c read_passphrase): 7.7 and 8.1 ask the askpass
//   program whenever DISPLAY is set (their /dev/tty never opens on Windows);
//   8.6 and 9.5 when SSH_ASKPASS_REQUIRE is "force", or when DISPLAY is set
//   and not empty and "conin$" cannot be opened (SSH_ASKPASS_REQUIRE "prefer"
//   or "never" as there), and only when SSH_ASKPASS is set. Otherwise they
//   read the console (misc.c readpassphrase, _getch), which nobody types into
//   here: the stand-in then waits until ended.
// - The askpass program (readpass.c ssh_askpass, w32fd.c
//   spawn_child_internal, misc.c build_commandline_string): started by ssh
//   itself as its direct child with CreateProcessW and no application name,
//   inheriting handles, standard output into a pipe. 7.7 passes SSH_ASKPASS
//   as the whole command line, unquoted and without the prompt (a relative
//   path gets ssh's own folder in front); later ones quote it ("...": a
//   blank after a ".exe" in the path closes the quotes there) and add the
//   prompt as an argument, quoted when it has a blank. The answer (up to 1023
//   bytes, up to the first line break) counts only when the program exits
//   with 0. When it cannot be started ssh says "CreateProcessW failed
//   error:N" and "ssh_askpass: posix_spawn: ..." (7.7; later posix_spawnp)
//   and goes on with an empty password. %FAKE_SSH_ASKPASS_FAILS% ("<Windows
//   error> <starts>") makes the start fail so in the first <starts> starts.
// - Standard input (w32fd.c w32_isatty): a character device such as NUL
//   counts as a terminal. 7.7 could hang reading one (termio.c, mended in
//   8.0); with -N it opens no session that reads it, so the stand-in only
//   records what its standard input is.
// - -Q key|kex|cipher (ssh.c, sshkey.c, kex.c, cipher.c): the names it
//   knows, one a line; each version as Windows ships it, with LibreSSL, knows
//   RSA, Diffie-Hellman and the CBC ciphers. (A 7.7 built here without
//   OpenSSL knows none of them: the tests with the real clients meet that.)
// - -G (ssh.c): reads the options and prints the configuration, connecting
//   nowhere. 7.7 has no GSSAPI: "GSSAPIAuthentication" is an "Unsupported
//   option", which it says on every run, -G or not.
// - HostKeyAlias (sshconnect.c): the name under which the key is looked up
//   and recorded, instead of the address and port.
// - -v: the negotiated algorithms logged as "debug1: kex: ..." lines
//   (%FAKE_SSH_KEX%: "<kex> <host key> <cipher>", else modern ones).
// - -L 127.0.0.1:8081:... (channels.c): a failed bind says "bind
//   [127.0.0.1]:8081: <reason>", "...: cannot listen to port: 8081" and
//   "Could not request local forwarding.", exit status 255.
//
// Records in the folder %FAKE_SSH_LOG%, for its N-th start: cmdline.N (the
// command line as given), argv.N (the arguments as the C runtime split them)
// and env.N (its environment), both NUL-separated UTF-8, pid.N, stdin.N
// (what its standard input is), known_hosts.N and global_known_hosts.N (the
// files that its version reads from the options; "NUL" for the null device,
// "" for none) and askpass-cmdline.N (the askpass program's command line,
// UTF-8). A device not yet in the known_hosts file is added to it, with the
// stand-in device's key. Then it asks the askpass program for the password
// and records the answer in askpass.N; the device's password is
// %FAKE_SSH_PASSWORD% (unset: any answer is right), and a wrong one ends it
// with "Permission denied". It asks once more and records that in
// askpass-again.N (a second ask must get nothing). Then it acts by %FAKE_SSH%:
//   tunnel (default)  listens on 127.0.0.1:8081, as ssh does once logged in,
//                     and answers what comes there as the device's web server
//                     would through the forwarding, by %FAKE_PAGE% (see
//                     serve()), until the file release appears in the log
//                     folder (a minute at most); with FAKE_SSH_GATE set it
//                     first writes waiting.N and waits for the file gate
//   unrecorded        first says what ssh says when it cannot write known_hosts,
//                     then waits for the file gate (a minute at most)
//   unwritten         as tunnel, but records no key and says nothing, as ssh
//                     on a full disk (its writes fail where nothing checks)
//   fail:TEXT         writes TEXT ("|" starts a new line) to standard error
//                     and exits with 255
// With FAKE_SSH_WRAPPER set it stands for a wrapper (a package manager's
// shim): it starts ssh.exe of its own folder with the same command line,
// waits for it and passes its exit status on, recording nothing itself.
// Copied as ssh-keygen.exe it stands for that instead (see keygen()),
// recording its arguments in keygen.N.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include "contract.h"
#include "files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using files::utf8;
using files::wait_for;

namespace {

enum class Version { v7_7, v8_1, v8_6, v9_5, foreign };

std::wstring variable(const wchar_t* name)
{
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// The folder of this program (w32fd.c __progdir).
std::wstring own_folder()
{
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return fs::path(std::wstring(path, n)).parent_path().wstring();
}

Version version()
{
    std::wstring name = variable(L"FAKE_SSH_VERSION");
    std::string beside;
    if (std::ifstream(fs::path(own_folder()) / "fake-ssh-version") >> beside)
        name = fs::u8path(beside).wstring();
    if (name == L"7.7")
        return Version::v7_7;
    if (name == L"8.1")
        return Version::v8_1;
    if (name == L"8.6")
        return Version::v8_6;
    if (name == L"foreign")
        return Version::foreign;
    return Version::v9_5;
}

// UTF-8 as utf.c's utf8_to_utf16 reads it: invalid bytes become U+FFFD.
std::wstring from_utf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The C runtime's narrow getenv (its environment in the ANSI code page);
// null when unset.
const char* narrow_variable(const char* name)
{
    return std::getenv(name);
}

void write(const fs::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary) << content;
}

std::string lines(const std::wstring& text)
{
    std::string result = utf8(text);
    for (char& c : result)
        if (c == '|')
            c = '\n';
    return result;
}

// --- The config parsers ---------------------------------------------------

constexpr const char* whitespace = " \t\r\n";

std::size_t span(const std::string& s, std::size_t at, const char* set)
{
    const std::size_t end = s.find_first_not_of(set, at);
    return (end == std::string::npos ? s.size() : end) - at;
}

// misc.c strdelim() (7.7 to 9.5): the next word of `s` from `at`, which
// moves on; npos for `at` stands for misc.c's NULL. Returns false where
// strdelim returns NULL.
bool strdelim(std::string& s, std::size_t& at, std::string& word)
{
    if (at == std::string::npos)
        return false;
    const std::size_t old = at;
    const std::size_t p = s.find_first_of(" \t\r\n\"=", at);
    if (p == std::string::npos) {
        word = s.substr(old);
        at = std::string::npos;
        return true;
    }
    if (s[p] == '"') {
        s.erase(p, 1);
        const std::size_t q = s.find('"', p);
        if (q == std::string::npos)
            return false;  // no matching quote
        word = s.substr(old, q - old);
        at = q + 1 + span(s, q + 1, whitespace);
        return true;
    }
    const bool equals = s[p] == '=';
    word = s.substr(old, p - old);
    at = p + 1 + span(s, p + 1, whitespace);
    if (at < s.size() && s[at] == '=' && !equals)
        at += 1 + span(s, at + 1, whitespace);
    return true;
}

// misc.c argv_split() of 9.5, with terminate_on_comment.
std::vector<std::string> argv_split(const std::string& s, bool& valid)
{
    std::vector<std::string> args;
    valid = true;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        if (s[i] == '#')
            break;
        std::string arg;
        char quote = 0;
        for (; i < s.size(); ++i) {
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            if (s[i] == '\\') {
                if (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' '))
                    ++i;
                arg += s[i];
            } else if (quote == 0 && (s[i] == ' ' || s[i] == '\t')) {
                break;
            } else if (quote == 0 && (s[i] == '"' || s[i] == '\'')) {
                quote = s[i];
            } else if (quote != 0 && s[i] == quote) {
                quote = 0;
            } else {
                arg += s[i];
            }
        }
        if (quote != 0) {
            valid = false;
            return {};
        }
        args.push_back(arg);
    }
    return args;
}

// The values of one "-o <keyword>..." line, as process_config_line reads
// them for an option that takes a list of files; empty when the line is
// another option.
std::vector<std::string> option_files(Version v, std::string line, const std::string& wanted, bool& valid)
{
    valid = true;
    while (!line.empty() && std::strchr(" \t\r\n\f", line.back()))
        line.pop_back();
    std::size_t at = 0;
    std::string keyword;
    if (!strdelim(line, at, keyword))
        return {};
    if (keyword.empty() && !strdelim(line, at, keyword))
        return {};
    std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (keyword != wanted)
        return {};
    std::vector<std::string> files;
    if (v == Version::v9_5 || v == Version::foreign) {
        const std::string rest = at == std::string::npos ? "" : line.substr(at + span(line, at, whitespace));
        return argv_split(rest, valid);
    }
    std::string word;
    while (strdelim(line, at, word) && !word.empty())
        files.push_back(word);
    return files;
}

// ssh.c default_client_percent_dollar_expand (8.6 and 9.5): ${NAME} from
// the environment, then %-tokens. Returns false with `error` set where ssh
// stops with a fatal error.
bool percent_dollar_expand(const std::string& text, const std::string& user, const std::string& host,
                           const std::string& port, std::string& out, std::string& error)
{
    std::string dollars;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "${") == 0) {
            const std::size_t end = text.find('}', i);
            if (end == std::string::npos) {
                error = "dollar_expand: invalid environment variable";
                return false;
            }
            const std::string name = text.substr(i + 2, end - i - 2);
            const char* value = narrow_variable(name.c_str());
            if (!value) {
                error = "env var ${" + name + "} has no value";
                return false;
            }
            dollars += value;
            i = end;
        } else {
            dollars += text[i];
        }
    }
    out.clear();
    for (std::size_t i = 0; i < dollars.size(); ++i) {
        if (dollars[i] != '%') {
            out += dollars[i];
            continue;
        }
        const char key = i + 1 < dollars.size() ? dollars[++i] : '\0';
        const char* home = narrow_variable("USERPROFILE");
        switch (key) {
        case '%':
            out += '%';
            break;
        case 'd':
            out += home ? home : "";
            break;
        case 'h':
        case 'n':
            out += host;
            break;
        case 'p':
            out += port;
            break;
        case 'r':
        case 'u':
            out += user;
            break;
        default:
            error = std::string("percent_expand: unknown key %") + key;
            return false;
        }
    }
    return true;
}

// --- Its own state ----------------------------------------------------------

struct Call {
    std::vector<std::string> options;  // the values of -o
    std::string port = "22", user, host, forward;
    bool verbose = false;
};

Call parse(int argc, wchar_t** argv)
{
    Call call;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = utf8(argv[i]);
        if (arg == "--") {
            if (i + 1 < argc) {
                const std::string destination = utf8(argv[i + 1]);
                const std::size_t at = destination.find('@');
                call.user = at == std::string::npos ? "" : destination.substr(0, at);
                call.host = destination.substr(at == std::string::npos ? 0 : at + 1);
            }
            break;
        }
        if (arg == "-v")
            call.verbose = true;
        if ((arg == "-o" || arg == "-p" || arg == "-L" || arg == "-F") && i + 1 < argc) {
            const std::string value = utf8(argv[++i]);
            if (arg == "-o")
                call.options.push_back(value);
            else if (arg == "-p")
                call.port = value;
            else if (arg == "-L")
                call.forward = value;
        }
    }
    return call;
}

// What the standard input handle is.
std::string standard_input()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE)
        return "none";
    switch (GetFileType(in)) {
    case FILE_TYPE_CHAR:
        return "character device";
    case FILE_TYPE_DISK:
        return "file";
    case FILE_TYPE_PIPE: {
        DWORD available = 0;
        if (PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr))
            return available > 0 ? "pipe with data" : "pipe, open";
        return GetLastError() == ERROR_BROKEN_PIPE ? "pipe, ended" : "pipe";
    }
    default:
        return "unknown";
    }
}

// The device's host key, as the stand-in's device offers it.
constexpr const char* host_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBs4Qm1x7pQXkE0u6W1rT0W2cKqYyZ0h7J2mXyS0Ql9q";

// The file that ssh reads for GlobalKnownHostsFile=`value`: "" for none
// (8.5 and later know "none"), "NUL" for the null device (misc.c
// w32_fopen_utf8: /dev/null in every version, NUL from 8.1 on), else the
// file, relative to the working folder.
std::string global_known_hosts(Version v, const std::string& value)
{
    const bool knows_none = v != Version::v7_7 && v != Version::v8_1;
    if (knows_none && _stricmp(value.c_str(), "none") == 0)
        return "";
    if (value == "/dev/null" || (v != Version::v7_7 && value == "NUL"))
        return "NUL";
    return fs::absolute(fs::u8path(value)).u8string();
}

// sshconnect.c check_host_key with StrictHostKeyChecking accept-new: a
// device not yet in the file is added to it.
void record_host_key(const std::string& file, const Call& call)
{
    std::string entry = call.port == "22" ? call.host : "[" + call.host + "]:" + call.port;
    for (const std::string& option : call.options)
        if (_strnicmp(option.c_str(), "HostKeyAlias=", 13) == 0)
            entry = option.substr(13);
    std::ifstream in(fs::u8path(file));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(entry + " ", 0) == 0)
            return;
    std::ofstream out(fs::u8path(file), std::ios::app | std::ios::binary);
    if (!(out << entry << ' ' << host_key << '\n'))
        std::fprintf(stderr, "Failed to add the host to the list of known hosts (%s).\n", file.c_str());
    else
        std::fprintf(stderr, "Warning: Permanently added '%s' (ED25519) to the list of known hosts.\n", entry.c_str());
}

// --- The askpass program ----------------------------------------------------

// misc.c build_commandline_string(cmd, argv, FALSE) of 7.9 and later.
std::string build_commandline_string(const std::string& path, const std::vector<std::string>& args)
{
    std::string line = "\"";
    if (path[0] != '"') {
        const std::size_t exe = path.find(".exe");
        const std::size_t blank = exe == std::string::npos ? std::string::npos : path.find(' ', exe);
        if (blank != std::string::npos)
            line += path.substr(0, blank) + "\"" + path.substr(blank);
        else
            line += path + "\"";
    } else {
        line += path.substr(1);
    }
    for (const std::string& arg : args) {
        line += ' ';
        const bool quoted = arg[0] != '\'' && arg.find(' ') != std::string::npos;
        if (quoted)
            line += '"';
        for (std::size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] == '\\') {
                std::size_t run = 0;
                while (i + run < arg.size() && arg[i + run] == '\\')
                    ++run;
                const bool before_quote = i + run < arg.size() && arg[i + run] == '"';
                line.append(run * (before_quote ? 2 : 1), '\\');
                i += run - 1;
            } else if (arg[i] == '"') {
                line += "\\\"";
            } else {
                line += arg[i];
            }
        }
        if (quoted)
            line += '"';
    }
    return line;
}

HANDLE inheritable(HANDLE h)
{
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

// Starts `command_line` as w32fd.c spawn_child_internal does, standard output
// into `out`; 0 when CreateProcessW fails (GetLastError says why).
HANDLE spawn(std::wstring command_line, HANDLE out)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
    startup.hStdOutput = out;
    startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION info{};
    bool started = false;
    // Not the real client's: wine, when busy, now and then says
    // ERROR_INTERNAL_ERROR of a program that ended while it was being
    // started, before it ran; Windows does not.
    for (int attempt = 0; !started && attempt < 3; ++attempt) {
        std::wstring line = command_line;
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    const DWORD error = GetLastError();
    for (HANDLE h : {startup.hStdInput, startup.hStdError})
        if (h)
            CloseHandle(h);
    if (!started) {
        SetLastError(error);
        return nullptr;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

// readpass.c ssh_askpass: the answer, or false (ssh then goes on with an
// empty password).
bool ask(Version v, const std::string& prompt, const fs::path& log, const std::string& N, std::string& answer)
{
    // 8.6 and 9.5 take the default askpass program only where SSH_ASKPASS
    // is set (readpass.c, #ifdef WINDOWS); all of them take the variable's
    // bytes as UTF-8.
    const char* askpass = narrow_variable("SSH_ASKPASS");
    std::string path = askpass ? askpass : "/usr/X11R6/bin/ssh-askpass";
    std::string line;
    if (v == Version::v7_7) {
        const bool absolute = path[0] == '/' || path[0] == '\\' ||
                              (path.size() > 1 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
        line = absolute ? path : utf8(own_folder()) + "\\" + path;
    } else {
        line = build_commandline_string(path, {prompt});
    }
    std::wstring command_line = from_utf8(line);
    write(log / ("askpass-cmdline." + N), utf8(command_line));
    if (v == Version::foreign)
        command_line = L"\"" + own_folder() + L"\\ssh.exe\" --relay " + command_line;

    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &security, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // %FAKE_SSH_ASKPASS_FAILS%, "<Windows error> <starts>": the askpass
    // program cannot be started in the first <starts> starts of ssh, with
    // that error, as Windows or an antivirus program can refuse a start.
    unsigned long refusal = 0, refused_starts = 0;
    std::istringstream(utf8(variable(L"FAKE_SSH_ASKPASS_FAILS"))) >> refusal >> refused_starts;
    const bool refused = refusal != 0 && std::stoul(N) <= refused_starts;
    const HANDLE child = refused ? nullptr : spawn(command_line, write_end);
    const DWORD error = refused ? refusal : GetLastError();
    CloseHandle(write_end);
    if (!child) {
        CloseHandle(read_end);
        std::fprintf(stderr, "CreateProcessW failed error:%lu\n", error);
        std::fprintf(stderr, "ssh_askpass: %s: %s\n", v == Version::v7_7 ? "posix_spawn" : "posix_spawnp",
                     std::strerror(static_cast<int>(error)));
        return false;
    }
    char buffer[1024];
    std::size_t length = 0;
    DWORD n = 0;
    while (length < sizeof buffer - 1 &&
           ReadFile(read_end, buffer + length, static_cast<DWORD>(sizeof buffer - 1 - length), &n, nullptr) && n > 0)
        length += n;
    CloseHandle(read_end);
    WaitForSingleObject(child, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child, &status);
    CloseHandle(child);
    if (status != 0)
        return false;
    answer.assign(buffer, length);
    answer = answer.substr(0, answer.find_first_of("\r\n"));
    return true;
}

// readpass.c read_passphrase(prompt, 0): whether the askpass program is asked.
bool uses_askpass(Version v)
{
    const char* display = narrow_variable("DISPLAY");
    if (v == Version::v7_7 || v == Version::v8_1)
        return display != nullptr;
    bool allow = display && *display;
    bool use = false;
    if (const char* require = narrow_variable("SSH_ASKPASS_REQUIRE")) {
        if (_stricmp(require, "force") == 0)
            use = allow = true;
        else if (_stricmp(require, "prefer") == 0)
            use = allow;
        else if (_stricmp(require, "never") == 0)
            allow = false;
    }
    const HANDLE tty = CreateFileW(L"conin$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (tty == INVALID_HANDLE_VALUE)
        use = true;
    else
        CloseHandle(tty);
    return use && allow && narrow_variable("SSH_ASKPASS");
}

// --- The tunnel's local end -------------------------------------------------

SOCKET listen_on_tunnel_port()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(contract::TUNNEL_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        std::fprintf(stderr, "bind [%s]:%d: %s\n", contract::TUNNEL_HOST, contract::TUNNEL_PORT,
                     error == WSAEACCES ? "Permission denied" : "Address already in use");
        std::fprintf(stderr, "channel_setup_fwd_listener_tcpip: cannot listen to port: %d\n", contract::TUNNEL_PORT);
        std::fprintf(stderr, "Could not request local forwarding.\n");
        return INVALID_SOCKET;
    }
    listen(s, 8);
    return s;
}

// What the device's web server answers through the forwarding, by
// %FAKE_PAGE% (as fake-page of the Linux tests): answer (default) an HTTP
// response; refused (the device allows no forwarding) or closed (nothing
// listens on the device's web port): ssh logs "channel N: open failed:
// <reason>: <text>" (channels.c channel_input_open_failure) and closes the
// connection. Until the file `release` appears (a minute at most).
void serve(SOCKET listener, const fs::path& release)
{
    const std::wstring page = variable(L"FAKE_PAGE");
    const auto readable = [](SOCKET s, long seconds, long microseconds) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{seconds, microseconds};
        return select(0, &set, nullptr, nullptr, &wait) > 0;
    };
    int channel = 1;
    for (int i = 0; i < 600 && !fs::exists(release); ++i) {
        if (!readable(listener, 0, 100000))
            continue;
        const SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            continue;
        ++channel;
        if (page == L"refused" || page == L"closed") {
            std::fprintf(stderr, "channel %d: open failed: %s\n", channel,
                         page == L"refused" ? "administratively prohibited: open failed"
                                            : "connect failed: Connection refused");
            std::fflush(stderr);
        } else {
            // The request up to its blank line; the launcher's checks that
            // something listens send nothing and close.
            std::string request;
            char buffer[512];
            while (request.find("\r\n\r\n") == std::string::npos && readable(connection, 5, 0)) {
                const int n = recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>camera</html>";
            if (request.find("\r\n\r\n") != std::string::npos)
                send(connection, answer.data(), static_cast<int>(answer.size()), 0);
        }
        closesocket(connection);
    }
}

// SHA256:<base64 without padding> of a key, as ssh-keygen -l shows it.
std::string fingerprint(const std::string& base64)
{
    DWORD size = 0;
    CryptStringToBinaryA(base64.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr);
    std::vector<BYTE> blob(size);
    CryptStringToBinaryA(base64.c_str(), 0, CRYPT_STRING_BASE64, blob.data(), &size, nullptr, nullptr);
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32] = {};
    DWORD length = sizeof digest;
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
            CryptHashData(hash, blob.data(), size, 0);
            CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
            CryptDestroyHash(hash);
        }
        CryptReleaseContext(provider, 0);
    }
    DWORD chars = 0;
    CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &chars);
    std::string text(chars, '\0');
    CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &chars);
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

// ssh-keygen (ssh-keygen.c do_known_hosts): -F lists the entries of a host
// in the -f file (with -l as "<host> <type> <fingerprint>"), exit status 1
// when there are none; -R removes them, keeping the file before as .old.
// %FAKE_KEYGEN_LIST%, when set, is listed instead of the file's entries (a
// key recorded for a device before), until forgotten with -R.
int keygen(const fs::path& log, int argc, wchar_t** argv)
{
    int n = 0;
    std::ifstream(log / "keygen-count") >> n;
    const std::string N = std::to_string(++n);
    write(log / "keygen-count", N);
    std::string args, host, file;
    bool list = false, remove = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        args += utf8(argv[i]) + '\0';
        list = list || arg == L"-l";
        if ((arg == L"-F" || arg == L"-R") && i + 1 < argc) {
            remove = arg == L"-R";
            host = utf8(argv[i + 1]);
        }
        if (arg == L"-f" && i + 1 < argc)
            file = utf8(argv[i + 1]);
    }
    write(log / ("keygen." + N), args);
    const std::wstring given = variable(L"FAKE_KEYGEN_LIST");
    if (!given.empty()) {
        if (remove)
            write(log / "forgotten", "");
        else if (list && !fs::exists(log / "forgotten"))
            std::printf("%s\n", lines(given).c_str());
        return 0;
    }
    std::ifstream in(fs::u8path(file));
    std::string line, kept;
    bool found = false;
    for (unsigned long number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string hosts, type, key;
        fields >> hosts >> type >> key;
        if (line.rfind('#', 0) == 0 || ("," + hosts + ",").find("," + host + ",") == std::string::npos) {
            kept += line + "\n";
            continue;
        }
        found = true;
        std::printf("# Host %s found: line %lu%s\n", host.c_str(), number, remove ? "" : " ");
        if (list)
            std::printf("%s %s %s\n", host.c_str(), type == "ssh-ed25519" ? "ED25519" : type.c_str(),
                        fingerprint(key).c_str());
        else if (!remove)
            std::printf("%s\n", line.c_str());
    }
    in.close();
    if (remove && found) {
        fs::copy_file(fs::u8path(file), fs::u8path(file + ".old"), fs::copy_options::overwrite_existing);
        std::ofstream(fs::u8path(file), std::ios::binary) << kept;
        std::printf("%s updated.\nOriginal contents retained as %s.old\n", file.c_str(), file.c_str());
    } else if (remove) {
        std::fprintf(stderr, "Host %s not found in %s\n", host.c_str(), file.c_str());
    }
    return !remove && !found ? 1 : 0;
}

// Starts ssh.exe of this folder with our command line and passes its exit
// status on, as a wrapper does.
int wrapper()
{
    SetEnvironmentVariableW(L"FAKE_SSH_WRAPPER", nullptr);
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW((own_folder() + L"\\ssh.exe").c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        return 255;
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 255;
    GetExitCodeProcess(info.hProcess, &status);
    return static_cast<int>(status);
}

// The process in between that starts the askpass program for a foreign ssh:
// its command line is "ssh.exe --relay <askpass command line>".
int relay()
{
    const std::wstring line = GetCommandLineW();
    const std::size_t at = line.find(L"--relay ");
    const HANDLE child = spawn(line.substr(at + 8), inheritable(GetStdHandle(STD_OUTPUT_HANDLE)));
    if (!child)
        return 1;
    WaitForSingleObject(child, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child, &status);
    return static_cast<int>(status);
}

}  // namespace

// What the version knows, for -Q: every version Windows ships is built with
// LibreSSL, so each knows RSA, Diffie-Hellman and the CBC ciphers.
std::string known(const std::string& query)
{
    if (query == "key")
        return "ssh-ed25519\necdsa-sha2-nistp256\nssh-rsa\nssh-dss\n";
    if (query == "kex")
        return "diffie-hellman-group1-sha1\ndiffie-hellman-group14-sha1\ndiffie-hellman-group14-sha256\n"
               "ecdh-sha2-nistp256\ncurve25519-sha256\n";
    if (query == "cipher")
        return "3des-cbc\naes128-cbc\naes192-cbc\naes256-cbc\naes128-ctr\naes256-ctr\naes128-gcm@openssh.com\n"
               "chacha20-poly1305@openssh.com\n";
    return "";
}

// 7.7's warning for GSSAPIAuthentication, on every run.
void unsupported_options(Version v, const Call& call)
{
    for (const std::string& option : call.options)
        if (v == Version::v7_7 && _strnicmp(option.c_str(), "GSSAPIAuthentication", 20) == 0)
            std::fprintf(stderr, "command-line line 0: Unsupported option \"gssapiauthentication\"\n");
}

int wmain(int argc, wchar_t** argv)
{
    const Version v = version();
    if (argc > 1 && std::wstring(argv[1]) == L"-V") {
        static const char* const releases[] = {
            "OpenSSH_for_Windows_7.7p1, LibreSSL 2.6.5", "OpenSSH_for_Windows_8.1p1, LibreSSL 3.0.2",
            "OpenSSH_for_Windows_8.6p1, LibreSSL 3.4.3", "OpenSSH_for_Windows_9.5p1, LibreSSL 3.8.2",
            "OpenSSH_9.6p1, OpenSSL 3.2.1 30 Jan 2024"};
        std::fprintf(stderr, "%s\n", releases[static_cast<int>(v)]);
        return 0;
    }
    if (argc > 1 && std::wstring(argv[1]) == L"--relay")
        return relay();
    const fs::path log = variable(L"FAKE_SSH_LOG");
    if (log.empty())
        return 2;
    if (fs::path(argv[0]).stem() == L"ssh-keygen")
        return keygen(log, argc, argv);
    if (argc > 2 && (std::wstring(argv[1]) == L"-Q" || std::wstring(argv[1]) == L"-G")) {
        std::string query;
        for (int i = 1; i < argc; ++i)
            query += (i > 1 ? " " : "") + utf8(argv[i]);
        std::ofstream(log / "queries", std::ios::app | std::ios::binary) << query << '\n';
        if (std::wstring(argv[1]) == L"-Q") {
            std::fputs(known(utf8(argv[2])).c_str(), stdout);
            return 0;
        }
        unsupported_options(v, parse(argc, argv));
        std::printf("user %s\n", parse(argc, argv).user.c_str());
        return 0;
    }
    if (!variable(L"FAKE_SSH_WRAPPER").empty())
        return wrapper();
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
    write(log / ("cwd." + N), fs::current_path().u8string());
    write(log / ("stdin." + N), standard_input());

    const Call call = parse(argc, argv);
    unsupported_options(v, call);
    if (call.verbose) {
        std::string negotiated = utf8(variable(L"FAKE_SSH_KEX"));
        if (negotiated.empty())
            negotiated = "curve25519-sha256 ssh-ed25519 chacha20-poly1305@openssh.com";
        std::istringstream words(negotiated);
        std::string kex, key, cipher;
        words >> kex >> key >> cipher;
        std::fprintf(stderr,
                     "debug1: kex: algorithm: %s\ndebug1: kex: host key algorithm: %s\n"
                     "debug1: kex: server->client cipher: %s MAC: <implicit> compression: none\n"
                     "debug1: kex: client->server cipher: %s MAC: <implicit> compression: none\n",
                     kex.c_str(), key.c_str(), cipher.c_str(), cipher.c_str());
    }
    for (const std::string& option : call.options) {
        bool valid = true;
        const auto global = option_files(v, option, "globalknownhostsfile", valid);
        if (!global.empty())
            write(log / ("global_known_hosts." + N), global_known_hosts(v, global[0]));
        const auto files = option_files(v, option, "userknownhostsfile", valid);
        if (!valid) {
            std::fprintf(stderr, "command-line line 0: invalid quotes\n");
            return 255;
        }
        if (files.empty())
            continue;
        std::string file = files[0], error;
        if (v != Version::v7_7 && v != Version::v8_1 &&
            !percent_dollar_expand(files[0], call.user, call.host, call.port, file, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 255;
        }
        write(log / ("known_hosts." + N), file);
        if (variable(L"FAKE_SSH") != L"unwritten")
            record_host_key(file, call);
    }

    const std::wstring mode = variable(L"FAKE_SSH");
    if (mode == L"unrecorded") {
        std::fprintf(stderr, "Warning: Failed to add the host to the list of known hosts (C:/x/known_hosts).\n");
        // Time to be stopped, as ssh is busy logging in then. (Under wine, a
        // process whose parent is ended while starting it never runs.)
        wait_for(log / "gate");
    }
    if (!uses_askpass(v)) {
        // The console read that nobody answers.
        write(log / ("console." + N), "");
        wait_for(log / "release");
        return 255;
    }
    const std::string prompt = call.user + "@" + call.host + "'s password: ";
    std::string password, again;
    ask(v, prompt, log, N, password);
    write(log / ("askpass." + N), password);
    ask(v, prompt, log, N, again);
    write(log / ("askpass-again." + N), again);
    wchar_t ignored = 0;
    SetLastError(0);
    GetEnvironmentVariableW(L"FAKE_SSH_PASSWORD", &ignored, 1);
    const bool checked = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (checked && password != utf8(variable(L"FAKE_SSH_PASSWORD"))) {
        std::fprintf(stderr, "%s@%s: Permission denied (publickey,password,keyboard-interactive).\n", call.user.c_str(),
                     call.host.c_str());
        return 255;
    }

    if (mode.rfind(L"fail:", 0) == 0) {
        std::fprintf(stderr, "%s\n", lines(mode.substr(5)).c_str());
        return 255;
    }
    if (!variable(L"FAKE_SSH_GATE").empty()) {
        write(log / ("waiting." + N), "");
        wait_for(log / "gate");
    }
    const SOCKET listener = listen_on_tunnel_port();
    if (listener == INVALID_SOCKET)
        return 255;
    serve(listener, log / "release");
    closesocket(listener);
    return 0;
}
