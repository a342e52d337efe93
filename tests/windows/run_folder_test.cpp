// Starts the staged program from its run folder as a user would (that folder
// as working directory, Qt's "windows" platform, only the system folders on
// PATH) and checks that its main window comes up, that it loads its platform,
// icon and style plugins from the run folder, and that the run folder holds
// no DLL it does not load and nothing built for Linux.
//   run_folder_test <run folder>
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>

#include "check.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using checks::check;

namespace {

// Paths compared as Windows does: without regard to case or slash direction.
std::wstring key(const fs::path& path)
{
    std::wstring text = path.lexically_normal().wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return text;
}

std::string utf8(const fs::path& path)
{
    return path.u8string();
}

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

struct Search {
    DWORD pid;
    std::wstring title;
    bool found = false;
};

BOOL CALLBACK look_at(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window))
        return TRUE;
    std::wstring title(512, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), 512)));
    search->found = search->found || title == search->title;
    return TRUE;
}

// The paths of the modules loaded in process `pid`.
std::set<std::wstring> modules_of(DWORD pid)
{
    std::set<std::wstring> paths;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE)
        return paths;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        paths.insert(key(entry.szExePath));
    CloseHandle(snapshot);
    return paths;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_folder_test <run folder>\n");
        return 2;
    }
    const fs::path run = fs::absolute(argv[1]).lexically_normal();
    const std::string version = trimmed(slurp(run / "resources" / "version"));
    const std::wstring title = L"Quorvel Camera Tunnel Tool v" + fs::u8path(version).wstring();

    check("nothing built for Linux in the run folder; programs and DLLs are Windows ones", [&] {
        std::string problem;
        for (const auto& entry : fs::recursive_directory_iterator(run)) {
            if (!entry.is_regular_file())
                continue;
            const std::string head = slurp(entry.path()).substr(0, 4);
            const std::wstring extension = key(entry.path().extension());
            if (head == "\x7f"
                        "ELF" ||
                ((extension == L".exe" || extension == L".dll") && head.substr(0, 2) != "MZ"))
                problem += utf8(entry.path()) + " ";
        }
        return problem;
    });

    // The program's window and the modules it loaded, from one start.
    wchar_t system_dir[MAX_PATH];
    GetSystemDirectoryW(system_dir, MAX_PATH);
    wchar_t windows_dir[MAX_PATH];
    GetWindowsDirectoryW(windows_dir, MAX_PATH);
    SetEnvironmentVariableW(L"PATH", (std::wstring(system_dir) + L";" + windows_dir).c_str());
    SetEnvironmentVariableW(L"QT_QPA_PLATFORM", nullptr);
    SetEnvironmentVariableW(L"QT_PLUGIN_PATH", nullptr);

    const fs::path output = fs::temp_directory_path() / "run_folder_test-output.txt";
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE log = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION program{};
    const fs::path exe = run / "quorvel-tunnel-tool.exe";
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    const bool started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, run.c_str(),
                                        &startup, &program);
    CloseHandle(log);

    bool shown = false;
    std::string ended;
    std::set<std::wstring> loaded;
    if (started) {
        // Only a bound for the broken case: the window comes within seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!shown && ended.empty() && std::chrono::steady_clock::now() < deadline) {
            Search search{program.dwProcessId, title};
            EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
            shown = search.found;
            DWORD code = STILL_ACTIVE;
            if (!shown && GetExitCodeProcess(program.hProcess, &code) && code != STILL_ACTIVE)
                ended = "it ended with exit code " + std::to_string(code);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (shown)
            loaded = modules_of(program.dwProcessId);
        TerminateProcess(program.hProcess, 0);
        WaitForSingleObject(program.hProcess, 10000);
        CloseHandle(program.hThread);
        CloseHandle(program.hProcess);
    }

    check("the staged program starts from its run folder and shows its main window", [&] {
        if (!started)
            return std::string("it did not start");
        if (shown)
            return std::string();
        return (ended.empty() ? "no window titled " + utf8(title) + " within 2 minutes" : ended) + "; it wrote <" +
               slurp(output) + ">";
    });

    check("it loads its platform, icon and style plugins from the run folder", [&] {
        std::string problem;
        for (const char* plugin : {"platforms/qwindows.dll", "imageformats/qico.dll", "styles/qwindowsvistastyle.dll"})
            if (!loaded.count(key(run / plugin)))
                problem += std::string(plugin) + " not loaded from there; ";
        return problem;
    });

    check("every DLL in the run folder is loaded, and nothing from outside it or the system", [&] {
        if (loaded.empty())
            return std::string("no modules seen");
        std::string problem;
        for (const auto& entry : fs::recursive_directory_iterator(run))
            if (key(entry.path().extension()) == L".dll" && !loaded.count(key(entry.path())))
                problem += "unused " + utf8(entry.path()) + "; ";
        const std::wstring inside = key(run) + L"\\";
        const std::wstring system = key(windows_dir) + L"\\";
        for (const std::wstring& module : loaded)
            if (module.rfind(inside, 0) != 0 && module.rfind(system, 0) != 0)
                problem += "loaded from elsewhere: " + utf8(module) + "; ";
        return problem;
    });

    fs::remove(output);
    return checks::finish();
}
