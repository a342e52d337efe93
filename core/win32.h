// The Windows helpers that the tool's platform layer and the tunnel launcher
// share. Only src/platform_win.cpp and the launcher's *_win.cpp files (through
// launcher/windows_internal.h) include this header, so that <windows.h>
// reaches nothing else.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0603  // Windows 8.1, the oldest system the tool runs on; Qt 6 itself needs Windows 10 1809
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win32 {

// UTF-8 and UTF-16, the texts of our code and of Windows' W calls.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// Owns a handle. INVALID_HANDLE_VALUE, which some calls give for none, is
// kept as null, so `h` tells plainly whether there is one.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    void close()
    {
        if (h)
            CloseHandle(h);
        h = nullptr;
    }
};

// A pipe whose writing end, alone, may be handed to a child; `size` is the
// buffer size asked for (0: the system's choice).
bool open_pipe(Handle& read_end, Handle& write_end, DWORD size = 0);

// Starts `application` with a command line quoted from `parts` (the program's
// name first) by the C runtime's rules, and `in`, `out` and `err` as its
// standard handles (null: none). Those are the only handles of ours that it
// inherits. `flags` go to CreateProcessW besides EXTENDED_STARTUPINFO_PRESENT;
// `environment` is a block for it, or null for ours; `folder` its working
// folder, or null for ours. Fills `started` and returns true, or returns false
// with GetLastError telling why.
bool start_process(const std::wstring& application, const std::vector<std::string>& parts, HANDLE in, HANDLE out,
                   HANDLE err, DWORD flags, wchar_t* environment, PROCESS_INFORMATION& started,
                   const wchar_t* folder = nullptr);

// UTF-8 `text` in the code page `code_page`, for a reader that decodes it
// so; a character that the code page lacks becomes '?'.
std::string in_code_page(std::string_view text, UINT code_page);

// Whether the code page `code_page` has every character of `text`.
bool code_page_holds(std::wstring_view text, UINT code_page);

// Whether Windows' OpenSSH client can start the program at `path` as its
// askpass program. It reads the path from its environment with the C
// runtime's narrow getenv, in the ANSI code page `code_page`, and then takes
// those bytes as UTF-8; and it builds the program's command line itself:
// before 7.9 unquoted (CreateProcessW would first try the path up to its
// first blank), later in quotes that close after the first ".exe" that a
// blank follows.
enum class AskpassFit { Fits, Unreadable, Blank };
AskpassFit askpass_fit(const std::wstring& path, UINT code_page, bool quoted);

// `path` (of a file) as ssh is best handed it for its askpass program: on a
// drive ("X:\\folder\\file.exe") the drive and the file's name alone,
// "X:file.exe", which ssh started in that folder finds there, so neither its
// narrow reading nor 7.7's unquoted command line meets the folder's letters
// or blanks; "" for a path without a drive letter (a UNC path).
std::wstring drive_relative(const std::wstring& path);

// Whether a file whose security descriptor has `owner` and `dacl` (null: no
// list, everybody may do anything) is trusted for the known_hosts of the
// user `user`, as Windows' OpenSSH trusts its files: owned by that user, the
// Administrators, SYSTEM or TrustedInstaller, and nobody else allowed to
// change it (write, append, delete, or change its access list or owner).
enum class FileTrust { Trusted, ForeignOwner, OthersMayWrite };
FileTrust file_trust(PSID owner, const ACL* dacl, PSID user);

}  // namespace win32
