// A Windows package that installs, the installer (nsis) or the MSI (msi), as
// a technician and an IT department meet it: an older version is installed
// silently and the technician adds files of their own to resources\ and
// sshclient\; the silent install of this version for all users removes the
// older version's files first, so Program Files holds exactly the files of
// the portable zip and the technician's, unchanged; Apps & features lists it
// once, with its version, publisher, icon and uninstaller; the Start-menu
// shortcut starts the program in its install folder, where it shows its
// main window and ends with exit status 0 when that is closed; the silent
// uninstall, started as Apps & features starts it, removes all it installed,
// the shortcut, the entry and the publisher's registry key, and leaves the
// technician's files.
//   installer_test <nsis|msi> <older package> <package> <portable folder> <publisher> <copy folder>
// The portable folder is the zip unpacked: the files the install must hold.
// The older package must hold a file that this version has not. The older
// version's installed programs are copied into the copy folder, for their
// signatures to be checked.
#include "check.h"
#include "files.h"
#include "main_window.h"

#include <msi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using checks::check;
using files::key;
using files::PRODUCT;
using files::utf8;

namespace {

const std::wstring UNINSTALL_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

fs::path known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    CoTaskMemFree(path);
    return result;
}

// The files under `folder`, by their paths relative to it.
std::map<std::wstring, fs::path> files_in(const fs::path& folder)
{
    std::map<std::wstring, fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files[key(it->path().lexically_relative(folder))] = it->path();
    return files;
}

bool under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs `command` and waits, at most five minutes, until it and every process
// it started have ended (an uninstaller runs on as a copy of itself); its
// exit status, or a text saying why there is none.
std::string run_and_wait(std::wstring command, DWORD& status)
{
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        CloseHandle(job);
        return "it did not start (error " + std::to_string(GetLastError()) + ")";
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) &&
           accounting.ActiveProcesses > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            problem = "it was still running after 5 minutes";
            TerminateJobObject(job, 1);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return problem;
}

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& subkey, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(root, subkey.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, subkey.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(text.find(L'\0'));
    return text;
}

bool registry_key_exists(HKEY root, const std::wstring& subkey)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// The Apps & features entries (keys under Uninstall) named `display_name`.
std::vector<std::wstring> uninstall_entries(HKEY root, const std::wstring& display_name)
{
    std::vector<std::wstring> entries;
    HKEY uninstall = nullptr;
    if (RegOpenKeyExW(root, UNINSTALL_KEY.c_str(), 0, KEY_READ, &uninstall) != ERROR_SUCCESS)
        return entries;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(uninstall, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::wstring entry = UNINSTALL_KEY + L"\\" + name;
        if (registry_text(root, entry, L"DisplayName") == display_name)
            entries.push_back(entry);
    }
    RegCloseKey(uninstall);
    return entries;
}

struct Shortcut {
    fs::path file;
    fs::path target;
    fs::path working_directory;
    std::wstring arguments;
};

// The shortcuts (.lnk) under `folder` and what they start.
std::vector<Shortcut> shortcuts_in(const fs::path& folder)
{
    std::vector<Shortcut> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (key(it->path().extension()) != L".lnk")
            continue;
        IShellLinkW* link = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link))))
            continue;
        IPersistFile* file = nullptr;
        wchar_t target[MAX_PATH] = L"", directory[MAX_PATH] = L"", arguments[1024] = L"";
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(it->path().c_str(), STGM_READ))) {
                link->GetPath(target, MAX_PATH, nullptr, 0);
                link->GetWorkingDirectory(directory, MAX_PATH);
                link->GetArguments(arguments, 1024);
                found.push_back({it->path(), target, directory, arguments});
            }
            file->Release();
        }
        link->Release();
    }
    return found;
}

// The program's path of a running process.
fs::path image_of(HANDLE process)
{
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    return QueryFullProcessImageNameW(process, 0, path, &length) ? fs::path(path) : fs::path();
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring kind = argc == 7 ? argv[1] : L"";
    if (kind != L"nsis" && kind != L"msi") {
        std::fprintf(stderr, "usage: installer_test <nsis|msi> <older package> <package> <portable folder> <publisher> "
                             "<copy folder>\n");
        return 2;
    }
    const bool msi = kind == L"msi";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const fs::path older = fs::absolute(argv[2]);
    const fs::path package = fs::absolute(argv[3]);
    const fs::path portable = fs::absolute(argv[4]);
    const std::wstring publisher = argv[5];
    const fs::path copies = fs::absolute(argv[6]);
    const std::string version = files::trimmed(files::slurp(portable / "resources" / "version"));
    const std::wstring title = files::title_in(portable);
    const fs::path folder = known_folder(FOLDERID_ProgramFiles) / PRODUCT;
    const fs::path program = folder / "quorvel-tunnel-tool.exe";
    const fs::path all_users_menu = known_folder(FOLDERID_CommonPrograms);
    const fs::path own_menu = known_folder(FOLDERID_Programs);
    // How a package installs silently, and how its uninstaller (the command
    // Apps & features keeps) is made silent.
    auto install_command = [&](const fs::path& file) {
        return msi ? L"msiexec.exe /i \"" + file.wstring() + L"\" /qn" : L"\"" + file.wstring() + L"\" /S";
    };
    const std::wstring silent_uninstall = msi ? L" /qn" : L" /S";

    // Only what these packages add is looked at.
    if (fs::exists(folder) || !uninstall_entries(HKEY_LOCAL_MACHINE, PRODUCT).empty()) {
        std::printf("installer_test: %s or its Apps & features entry is there before the install\n", utf8(folder).c_str());
        return 1;
    }

    DWORD status = 0;
    std::string problem = run_and_wait(install_command(older), status);
    std::vector<std::wstring> stale;  // the older version's files that this one has not
    check("the older version installs silently", [&] {
        if (!problem.empty() || status != 0)
            return problem.empty() ? "exit status " + std::to_string(status) : problem;
        const auto now = files_in(portable);
        for (const auto& [relative, file] : files_in(folder))
            if (!now.count(relative) && relative != L"uninstall.exe")
                stale.push_back(relative);
        return stale.empty() ? std::string("it has no file that this version has not: no upgrade to test") : std::string();
    });
    std::error_code error;
    fs::create_directories(copies, error);
    for (const auto& [relative, file] : files_in(folder))
        if (key(file.extension()) == L".exe")
            fs::copy_file(file, copies / file.filename(), fs::copy_options::overwrite_existing, error);

    // The technician's own files, beside the installed ones.
    const std::map<std::wstring, std::string> own_files = {{L"resources\\default_password", "field kit\n"},
                                                           {L"sshclient\\ssh_user", "service\n"}};
    for (const auto& [relative, content] : own_files) {
        fs::create_directories((folder / relative).parent_path(), error);
        std::ofstream(folder / relative, std::ios::binary) << content;
    }

    problem = run_and_wait(install_command(package), status);
    check("this version installs silently over the older one", [&] {
        return !problem.empty() ? problem : status != 0 ? "exit status " + std::to_string(status) : std::string();
    });

    check("Program Files\\" + utf8(PRODUCT) + " holds the portable zip's files and the technician's, the older " +
              "version's files are gone",
          [&] {
              auto installed = files_in(folder);
              std::string problem;
              for (const auto& [relative, file] : files_in(portable)) {
                  const auto match = installed.find(relative);
                  if (match == installed.end())
                      problem += "missing " + utf8(relative) + "; ";
                  else if (fs::file_size(match->second) != fs::file_size(file))  // strip dates the PE headers
                      problem += "other size: " + utf8(relative) + "; ";
                  if (match != installed.end())
                      installed.erase(match);
              }
              for (const auto& [relative, content] : own_files) {
                  if (files::slurp(folder / relative) != content)
                      problem += "the technician's " + utf8(relative) + " changed or gone; ";
                  installed.erase(key(relative));
              }
              if (!msi && !installed.erase(L"uninstall.exe"))
                  problem += "no Uninstall.exe; ";
              for (const auto& [relative, file] : installed)
                  problem += "more: " + utf8(relative) + "; ";
              return problem;
          });

    const std::vector<std::wstring> entries = uninstall_entries(HKEY_LOCAL_MACHINE, PRODUCT);
    const std::wstring entry = entries.size() == 1 ? entries.front() : std::wstring();
    auto value = [&](const wchar_t* name) { return registry_text(HKEY_LOCAL_MACHINE, entry, name).value_or(L"(none)"); };
    const std::wstring uninstall_command = value(L"UninstallString");
    // An MSI's entry is named by its product code.
    const std::wstring product_code = entry.substr(entry.rfind(L'\\') + 1);
    check("Apps & features lists it once, for all users, with its version, publisher, icon and uninstaller", [&] {
        if (entries.size() != 1)
            return std::to_string(entries.size()) + " entries named " + utf8(PRODUCT) + " in HKEY_LOCAL_MACHINE";
        std::string problem;
        if (!uninstall_entries(HKEY_CURRENT_USER, PRODUCT).empty())
            problem += "an entry for the current user only as well; ";
        if (value(L"DisplayVersion") != fs::u8path(version).wstring())
            problem += "DisplayVersion " + utf8(value(L"DisplayVersion")) + "; ";
        if (value(L"Publisher") != publisher)
            problem += "Publisher " + utf8(value(L"Publisher")) + "; ";
        // The installer names the program as the icon; an MSI keeps the icon itself.
        std::wstring icon = value(L"DisplayIcon");
        if (msi) {
            wchar_t path[MAX_PATH] = L"";
            DWORD length = MAX_PATH;
            icon = MsiGetProductInfoW(product_code.c_str(), L"ProductIcon", path, &length) == ERROR_SUCCESS ? path
                                                                                                            : L"(none)";
        } else if (key(icon) != key(program)) {
            problem += "DisplayIcon " + utf8(icon) + "; ";
        }
        if (ExtractIconExW(icon.c_str(), -1, nullptr, nullptr, 0) == 0)
            problem += "no icon in " + utf8(icon) + "; ";
        const std::wstring expected = msi ? L"MsiExec.exe /X" + product_code
                                          : L"\"" + (folder / "Uninstall.exe").wstring() + L"\"";
        if (key(uninstall_command) != key(expected))
            problem += "UninstallString " + utf8(uninstall_command) + "; ";
        return problem;
    });

    // Wine's Windows Installer puts an MSI's Start-menu entries into the
    // user's own Start menu even for all users (its ProgramMenuFolder
    // ignores ALLUSERS); Windows puts them into the all-users one.
    const bool menu_of_user = msi && under_wine();
    std::vector<Shortcut> shortcuts;
    for (const Shortcut& shortcut : shortcuts_in(menu_of_user ? own_menu : all_users_menu))
        if (key(shortcut.target) == key(program))
            shortcuts.push_back(shortcut);
    const fs::path shortcut = shortcuts.size() == 1 ? shortcuts.front().file : fs::path();
    check("one Start-menu shortcut for all users starts the program in its install folder", [&] {
        if (shortcuts.size() != 1)
            return std::to_string(shortcuts.size()) + " shortcuts to " + utf8(program) + " in " +
                   utf8(menu_of_user ? own_menu : all_users_menu);
        std::string problem;
        std::wstring directory = shortcuts.front().working_directory.wstring();
        while (directory.size() > 3 && directory.back() == L'\\')  // an MSI's folder paths end in one
            directory.pop_back();
        if (key(directory) != key(folder))
            problem += "working directory <" + utf8(shortcuts.front().working_directory) + ">; ";
        if (!shortcuts.front().arguments.empty())
            problem += "arguments <" + utf8(shortcuts.front().arguments) + ">; ";
        if (!menu_of_user)
            for (const Shortcut& own : shortcuts_in(own_menu))
                if (key(own.target) == key(program))
                    problem += "another in the user's own Start menu: " + utf8(own.file) + "; ";
        return problem;
    });
    if (menu_of_user)
        std::printf("note: under wine the MSI's shortcut is looked for in the user's own Start menu\n");

    // Started as the Start menu starts it: the shell opens the shortcut. It
    // hands back no process for a shortcut; the window leads to it.
    std::string started = "there is no shortcut";
    std::string closing = "it did not show its window";
    if (!shortcut.empty()) {
        main_window::plain_environment();
        const std::wstring file = shortcut.wstring();
        SHELLEXECUTEINFOW open{};
        open.cbSize = sizeof open;
        open.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        open.lpFile = file.c_str();
        open.nShow = SW_SHOWNORMAL;
        started.clear();
        if (!ShellExecuteExW(&open)) {
            started = "the shell did not open it (error " + std::to_string(GetLastError()) + ")";
        } else if (const HWND window = main_window::wait_for(title, 0, nullptr, started)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                               pid);
            if (key(image_of(process)) != key(program))
                started = "the window is of <" + utf8(image_of(process)) + ">";
            closing = main_window::close(window, process);
            CloseHandle(process);
        }
    }
    check("started from its shortcut, the program shows its main window", [&] { return started; });
    check("closing its main window ends it with exit status 0", [&] { return closing; });

    // Uninstalled as Apps & features does it silently: its UninstallString,
    // made silent.
    std::string uninstall_problem = "no UninstallString";
    if (!entry.empty())
        uninstall_problem = run_and_wait(uninstall_command + silent_uninstall, status);
    check("the silent uninstall removes what it installed, the shortcut, the Apps & features entry and the "
          "publisher's key, and leaves the technician's files",
          [&] {
              if (!uninstall_problem.empty())
                  return uninstall_problem;
              std::string problem;
              if (status != 0)
                  problem += "exit status " + std::to_string(status) + "; ";
              for (const auto& [relative, file] : files_in(folder))
                  if (!own_files.count(relative))
                      problem += "left " + utf8(file) + "; ";
              for (const auto& [relative, content] : own_files)
                  if (files::slurp(folder / relative) != content)
                      problem += "the technician's " + utf8(relative) + " changed or gone; ";
              if (!shortcut.empty() && fs::exists(shortcut))
                  problem += "left " + utf8(shortcut) + "; ";
              if (!shortcut.empty() && shortcut.parent_path() != all_users_menu && shortcut.parent_path() != own_menu &&
                  fs::exists(shortcut.parent_path()))
                  problem += "left the Start-menu folder " + utf8(shortcut.parent_path()) + "; ";
              if (!entry.empty() && registry_key_exists(HKEY_LOCAL_MACHINE, entry))
                  problem += "left the entry HKEY_LOCAL_MACHINE\\" + utf8(entry) + "; ";
              if (registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\" + publisher))
                  problem += "left HKEY_LOCAL_MACHINE\\Software\\" + utf8(publisher) + "; ";
              return problem;
          });

    fs::remove_all(folder, error);  // the technician's files, so that the next package finds nothing there
    CoUninitialize();
    return checks::finish();
}
