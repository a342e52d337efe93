#include "win32.h"

#include "cmdline.h"

#include <algorithm>

namespace win32 {

std::wstring to_wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string to_utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

bool open_pipe(Handle& read_end, Handle& write_end, DWORD size)
{
    return CreatePipe(&read_end.h, &write_end.h, nullptr, size) &&
           SetHandleInformation(write_end.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

bool start_process(const std::wstring& application, const std::vector<std::string>& parts, HANDLE in, HANDLE out,
                   HANDLE err, DWORD flags, wchar_t* environment, PROCESS_INFORMATION& started)
{
    // An explicit handle list rather than every inheritable handle of ours.
    // Toggling inheritance around CreateProcessW is not enough when several
    // programs start at once: one child would also inherit a sibling's pipe
    // end and keep that pipe open, and its reader waiting, until it exits.
    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err})
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes;

    std::wstring command_line = to_wide(quote_command_line(parts));
    const bool ok = listed && CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                             flags | EXTENDED_STARTUPINFO_PRESENT, environment, nullptr,
                                             &startup.StartupInfo, &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(error);
    return ok;
}

}  // namespace win32
