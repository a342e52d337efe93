// Starts the program from its run folder (the staged one, or the portable
// zip unpacked) as a user would (that folder as working directory, Qt's
// "windows" platform, only the system folders on PATH) and checks that its
// main window comes up, that it loads its platform, icon and style plugins
// from the run folder, that the run folder holds no DLL it does not load and
// nothing built for Linux, and that closing the window ends it with exit
// status 0.
//   run_folder_test <run folder>
#include "check.h"
#include "files.h"
#include "main_window.h"

#include <tlhelp32.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using checks::check;
using files::key;
using files::slurp;
using files::utf8;

namespace {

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
    const std::wstring title = files::title_in(run);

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
    main_window::plain_environment();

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

    HWND window = nullptr;
    std::string why;
    std::set<std::wstring> loaded;
    std::string closing = "it did not show its window";
    if (started) {
        window = main_window::wait_for(title, program.dwProcessId, program.hProcess, why);
        if (window) {
            loaded = modules_of(program.dwProcessId);
            closing = main_window::close(window, program.hProcess);
        } else {
            TerminateProcess(program.hProcess, 1);
            WaitForSingleObject(program.hProcess, 10000);
        }
        CloseHandle(program.hThread);
        CloseHandle(program.hProcess);
    }

    check("the program starts from its run folder and shows its main window", [&] {
        if (!started)
            return std::string("it did not start");
        if (window)
            return std::string();
        return "no window titled " + utf8(title) + ": " + why + "; it wrote <" + slurp(output) + ">";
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
        wchar_t windows_dir[MAX_PATH];
        GetWindowsDirectoryW(windows_dir, MAX_PATH);
        const std::wstring system = key(windows_dir) + L"\\";
        for (const std::wstring& module : loaded)
            if (module.rfind(inside, 0) != 0 && module.rfind(system, 0) != 0)
                problem += "loaded from elsewhere: " + utf8(module) + "; ";
        return problem;
    });

    check("closing its main window ends it with exit status 0",
          [&] { return closing.empty() ? closing : closing + "; it wrote <" + slurp(output) + ">"; });

    std::error_code kept;  // under wine, the ended program's handles can still hold it a moment
    fs::remove(output, kept);
    return checks::finish();
}
