// Windows: what every part of the launcher takes from the system, and the
// helpers that the other Windows files share (windows_internal.h).
#include "windows_internal.h"

#include "cmdline.h"
#include "path_search.h"
#include "trusted.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace process {

// An unset variable and an empty one both come back as an empty string.
std::wstring environment_variable(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    // The first call counts the terminator and this one does not, so the resize drops it: for
    // "C:\Windows", 11 and then 10.
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// The short (8.3) form of an existing `path`; "" when it has none.
std::wstring short_path(const std::wstring& path)
{
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    std::wstring short_form(size, L'\0');
    const DWORD n = size > 0 ? GetShortPathNameW(path.c_str(), short_form.data(), size) : 0;
    // On success n leaves out the terminator and is below size. A larger n means the buffer was
    // too small, and 0 a failure; both give "".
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
        // A cut path returns the full buffer size, so only a smaller n is a whole path. Otherwise
        // the buffer doubles, from 260 to 520 and on, and the call is made again.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::uint64_t creation_time(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    // The cast must come before the shift, as a DWORD has only 32 bits. High 1 and low 5 give
    // 4294967301; the 0 above stands for a failure.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

Identity identity()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        fail("cannot read this process's user");
    const Handle token_handle(token);
    Identity me;
    DWORD size = 0;
    // This call is meant to fail and only tells the size, which covers TOKEN_USER and the SID that
    // it points to in the same buffer.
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
    // Goes in as the room in characters and comes back as the length without the terminator; a
    // path that does not fit makes the call fail, which gives "".
    DWORD size = MAX_PATH * 2;
    if (!process || !QueryFullProcessImageNameW(process, 0, image, &size))
        return {};
    return std::wstring(image, size);
}

void set_up()
{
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
    // The short form can itself hold letters outside the code page; the full path is then shown as
    // it is.
    return win32::code_page_holds(short_form, GetACP()) ? to_utf8(short_form) : path;
}

void print(std::FILE* stream, const std::string& text)
{
    // WriteConsoleW goes past the stream's own buffer, so text still waiting there must go out
    // first to keep the order.
    std::fflush(stream);
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console; a pipe or a file falls through to the code page
    // below.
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
    // Without this, an unset SystemRoot would make the path below relative, to be looked up in the
    // current folder.
    if (root.is_absolute()) {
        const auto own = root / L"System32" / L"OpenSSH" / (to_wide(name) + L".exe");
        // An error while looking counts as not there, and the search goes on to PATH instead of
        // throwing.
        if (std::filesystem::is_regular_file(own, ignored))
            program = to_utf8(own.wstring());
    }
    if (program.empty()) {
        program = find_on_path(name);
        // Before it runs at all, for its version.
        if (!program.empty())
            check_program(program);
    }
    // Called for its refusal alone, the result being dropped; it applies to ssh from either place,
    // but not to ssh-keygen.
    if (name == "ssh" && !program.empty())
        windows_ssh_version(program);
    return program;
}

std::string home_dir()
{
    const std::wstring home = environment_variable(L"USERPROFILE");
    if (home.empty())
        refuse(Reason::home_missing_windows, {}, " (USERPROFILE is not set)");
    return to_utf8(home);
}

// Windows' OpenSSH logs "CreateProcessW failed error:<code>" before
// "ssh_askpass: posix_spawn: Unknown error" (its C runtime has no text for a
// Windows error code).
StartFailure askpass_start_failure(const std::string& log)
{
    const std::string mark = "CreateProcessW failed error:";
    const std::size_t at = log.rfind(mark);
    if (at == std::string::npos)
        return {};
    // strtoul stops at the first character that is no digit, so the line end after the code does
    // no harm.
    const unsigned long code = std::strtoul(log.c_str() + at + mark.size(), nullptr, 10);
    StartFailure failure;
    failure.words = "Windows error " + std::to_string(code);
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast; LocalFree below releases it and accepts null. IGNORE_INSERTS leaves marks such as %1
    // alone, as no values are given for them.
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) &&
        text) {
        std::string words = to_utf8(text);
        // System messages usually end with a full stop and a line break; without them the words
        // fit into a longer sentence.
        while (!words.empty() && (std::isspace(static_cast<unsigned char>(words.back())) || words.back() == '.'))
            words.pop_back();
        if (!words.empty())
            failure.words += ": " + words;
    }
    LocalFree(text);
    // A code not listed here, such as 1359, keeps the kind Passing.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_FILE_CORRUPT:
        failure.kind = StartFailure::Kind::Missing;
        break;
    case ERROR_ACCESS_DENIED:
    case 225:   // ERROR_VIRUS_INFECTED
    case 226:   // ERROR_VIRUS_DELETED
    case ERROR_ACCESS_DISABLED_BY_POLICY:
    case 4551:  // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION (application control)
        failure.kind = StartFailure::Kind::Blocked;
        break;
    default:
        break;
    }
    return failure;
}

}  // namespace process
