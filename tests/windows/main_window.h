// The program's main window as a user meets it in the Windows test programs:
// waiting for it to show, closing it as its title bar's close button does,
// and the exit status the program then ends with.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ for mingw-w64 defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace main_window {

// What programs started from here inherit becomes what a user's start gives
// them: only the system folders on PATH, no Qt settings.
inline void plain_environment()
{
    wchar_t system_dir[MAX_PATH];
    GetSystemDirectoryW(system_dir, MAX_PATH);
    wchar_t windows_dir[MAX_PATH];
    GetWindowsDirectoryW(windows_dir, MAX_PATH);
    SetEnvironmentVariableW(L"PATH", (std::wstring(system_dir) + L";" + windows_dir).c_str());
    SetEnvironmentVariableW(L"QT_QPA_PLATFORM", nullptr);
    SetEnvironmentVariableW(L"QT_PLUGIN_PATH", nullptr);
}

struct Search {
    std::wstring title;
    DWORD pid = 0;  // 0: any process
    HWND found = nullptr;
};

inline BOOL CALLBACK look_at(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if ((search->pid != 0 && pid != search->pid) || !IsWindowVisible(window))
        return TRUE;
    std::wstring title(512, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), 512)));
    if (title != search->title)
        return TRUE;
    search->found = window;
    return FALSE;
}

// The visible top-level window titled `title`, of process `pid` or of any
// process when it is 0; null when there is none.
inline HWND find(const std::wstring& title, DWORD pid = 0)
{
    Search search{title, pid};
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits for that window; gives up when `process` (if given) has ended, or
// after two minutes, a bound for the broken case only: the window comes
// within seconds. `why` says what happened instead.
inline HWND wait_for(const std::wstring& title, DWORD pid, HANDLE process, std::string& why)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        if (HWND window = find(title, pid))
            return window;
        DWORD code = STILL_ACTIVE;
        if (process && GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
            why = "it ended with exit status " + std::to_string(code) + " without showing it";
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            why = "it did not show within 2 minutes";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Closes `window` as the close button in its title bar does and waits for
// `process` to end: empty when it ended with exit status 0, else what went
// wrong. A process still running after two minutes is ended.
inline std::string close(HWND window, HANDLE process)
{
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        return "it was still running 2 minutes after its window was closed";
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code == 0 ? std::string() : "it ended with exit status " + std::to_string(code);
}

}  // namespace main_window
