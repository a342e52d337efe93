// The Windows helpers that the tool's platform layer and the tunnel launcher
// share. Only src/platform_win.cpp and launcher/process_win.cpp include this
// header, so that <windows.h> reaches nothing else.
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
// `environment` is a block for it, or null for ours. Fills `started` and
// returns true, or returns false with GetLastError telling why.
bool start_process(const std::wstring& application, const std::vector<std::string>& parts, HANDLE in, HANDLE out,
                   HANDLE err, DWORD flags, wchar_t* environment, PROCESS_INFORMATION& started);

}  // namespace win32
