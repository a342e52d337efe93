// Windows: the lock of a run, a file in the tool's data folder that the run
// keeps open without letting others write to it; Windows closes it when the
// launcher ends.
#include "run_lock.h"

#include "trusted.h"
#include "windows_internal.h"

#include <chrono>
#include <filesystem>

namespace process {

RunLock::RunLock(const std::string& device, int wait_seconds)
{
    const std::wstring path = (std::filesystem::u8path(data_dir()) / run_lock_name).wstring();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    HANDLE file;
    while ((file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            fail("cannot open the lock " + to_utf8(path));
        if (std::chrono::steady_clock::now() > deadline) {
            const Handle other(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            char named[256];
            DWORD n = 0;
            if (!other.h || !ReadFile(other.h, named, sizeof named, &n, nullptr))
                n = 0;
            const std::string line = std::string(named, n).substr(0, std::string(named, n).find_first_of("\r\n"));
            refuse(Reason::another_check_running, {line.empty() ? "a camera" : line});
        }
        Sleep(50);
    }
    // What waiting runs are told; the lock holds whether or not it is written.
    const std::string line = device + "\n";
    DWORD written = 0;
    SetEndOfFile(file);
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    held_ = reinterpret_cast<std::intptr_t>(file);
}

RunLock::~RunLock()
{
    CloseHandle(reinterpret_cast<HANDLE>(held_));
}

}  // namespace process
