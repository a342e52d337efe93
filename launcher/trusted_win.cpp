// Windows: the tool's data folder and who may change the known_hosts file.
#include "trusted.h"

#include "windows_internal.h"

#include <aclapi.h>

#include <filesystem>
#include <memory>

namespace process {
namespace {

// Who may change `path`, a file or folder, as Windows' OpenSSH trusts its
// files (see win32::file_trust); `what` names it when that cannot be read.
win32::FileTrust trust_of(const std::wstring& path, const std::string& what)
{
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &acl,
                                             nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        SetLastError(read);
        fail("cannot read who may change " + what);
    }
    const std::unique_ptr<void, decltype(&LocalFree)> descriptor_memory(descriptor, &LocalFree);
    Identity me = identity();
    return win32::file_trust(owner, acl, me.user_sid());
}

}  // namespace

std::string data_dir()
{
    const std::wstring base = environment_variable(L"LOCALAPPDATA");
    if (base.empty())
        refuse(Reason::app_data_missing_windows, {}, " (LOCALAPPDATA is not set)");
    const auto dir = std::filesystem::path(base) / L"quorvel-tunnel";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        refuse(Reason::disk_full, {"create the folder " + to_utf8(dir.wstring())}, ": " + error.message());
    return to_utf8(dir.wstring());
}

void check_known_hosts(const std::string& known_hosts)
{
    std::wstring path = to_wide(known_hosts);
    std::string what = "the known_hosts file " + known_hosts;
    bool folder = false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            fail("cannot read " + what);
        // ssh creates the file in its folder on first use.
        path = std::filesystem::path(path).parent_path().wstring();
        what = "the folder " + to_utf8(path) + " of the known_hosts file";
        folder = true;
        const DWORD folder_attributes = GetFileAttributesW(path.c_str());
        if (folder_attributes == INVALID_FILE_ATTRIBUTES || !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY))
            refuse(Reason::known_hosts_missing_windows, {to_utf8(path)});
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        refuse(Reason::known_hosts_not_file_windows, {known_hosts});
    }
    const auto unwritable = [&what] {
        refuse(Reason::known_hosts_unwritable_windows, {what}, ", so ssh could not record a new device's host key");
    };
    if (!folder && (attributes & FILE_ATTRIBUTE_READONLY))
        unwritable();

    // An administrator's run "as administrator" leaves files owned by the
    // Administrators, whom Windows' OpenSSH trusts as much as the user.
    switch (trust_of(path, what)) {
    case win32::FileTrust::ForeignOwner:
        refuse(Reason::known_hosts_foreign_windows, {what});
    case win32::FileTrust::OthersMayWrite:
        refuse(Reason::known_hosts_open_windows, {what}, ", so it could not be trusted");
    case win32::FileTrust::Trusted:
        break;
    }
    const Handle opened(CreateFileW(path.c_str(), folder ? FILE_ADD_FILE : FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    if (!opened.h)
        unwritable();
}

// The file is flushed through a handle of its own, opened for writing (which
// flushing needs) and shared with any other reader or writer. The folder
// entry of a new file is flushed too where Windows lets a folder be flushed;
// where it does not, the file's flush is enough on NTFS, which journals the
// folder entry with the file's own metadata.
void sync_known_hosts(const std::string& known_hosts)
{
    const std::filesystem::path path = std::filesystem::u8path(known_hosts);
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, shared, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.h || !FlushFileBuffers(file.h))
        fail("cannot write the known_hosts file " + known_hosts + " to the disk");
    const Handle folder(CreateFileW(path.parent_path().c_str(), GENERIC_WRITE, shared, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (folder.h)
        FlushFileBuffers(folder.h);
}

// Windows' own client in %SystemRoot%\System32\OpenSSH is the system's.
// Another one, found on PATH, gets the password only when its file and every
// folder on the way to it are owned by this user, the Administrators, SYSTEM
// or TrustedInstaller and nobody else may change them.
void check_program(const std::string& program)
{
    const std::filesystem::path file = std::filesystem::u8path(program);
    const std::filesystem::path own = std::filesystem::path(environment_variable(L"SystemRoot")) / L"System32" / L"OpenSSH";
    if (same_name(file.parent_path().wstring(), own.wstring()))
        return;
    for (std::filesystem::path path = file;; path = path.parent_path()) {
        const std::string what = to_utf8(path.wstring());
        const std::string it = path == file ? "it" : "its folder " + what;
        const auto untrusted = [&](const std::string& because) {
            return launcher::reason(Reason::path_client_untrusted_windows, {to_utf8(file.stem().wstring()), program},
                                    ", and " + it + because + ", who would get the password");
        };
        switch (trust_of(path.wstring(), what)) {
        case win32::FileTrust::ForeignOwner:
            refuse(untrusted(" belongs to another user"));
        case win32::FileTrust::OthersMayWrite:
            refuse(untrusted(" can be changed by other users"));
        case win32::FileTrust::Trusted:
            break;
        }
        if (path == path.parent_path() || !path.has_relative_path())
            return;
    }
}

}  // namespace process
