/*
 * Wraps the Windows calls for text conversion, pipes, process start and file permissions. Text is
 * UTF-8 outside and UTF-16 at the system's interface, and the code page checks work by converting
 * and looking at what was lost. A process start takes its standard handles from the caller, for
 * instance the write end of a pipe opened here. The permission check works only on the owner,
 * access list and user it is handed and opens no file itself.
 */
#include "win32.h"

#include "cmdline.h"

#include <algorithm>
#include <cstring>

namespace win32 {

std::wstring to_wide(std::string_view text)
{
    // An empty text returns early because the conversion call treats a length of 0 as an error.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures. As the length is passed explicitly, no terminating null is
    // counted or written.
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

// Both ends start out private to this process and only the write end is made inheritable, for the
// child to write to. The reader sees the end of the data only once every copy of the write end is
// closed, the caller's own included.
bool open_pipe(Handle& read_end, Handle& write_end, DWORD size)
{
    return CreatePipe(&read_end.h, &write_end.h, nullptr, size) &&
           SetHandleInformation(write_end.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

bool start_process(const std::wstring& application, const std::vector<std::string>& parts, HANDLE in, HANDLE out,
                   HANDLE err, DWORD flags, wchar_t* environment, PROCESS_INFORMATION& started,
                   const wchar_t* folder)
{
    // An explicit handle list rather than every inheritable handle of ours.
    // Toggling inheritance around CreateProcessW is not enough when several
    // programs start at once: one child would also inherit a sibling's pipe
    // end and keep that pipe open, and its reader waiting, until it exits.
    std::vector<HANDLE> inherited;
    // Null handles are left out, and one that serves as both output and error is listed once.
    for (HANDLE h : {in, out, err})
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);

    SIZE_T size = 0;
    // This call is expected to fail: it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    // The attribute list keeps a pointer to the handles, not a copy, so the vector must live until
    // the list is deleted.
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes;

    const std::wstring quoted = to_wide(quote_command_line(parts));
    bool ok = false;
    // Wine, when busy, now and then says ERROR_INTERNAL_ERROR of a program
    // that ended while it was being started, before it ran; tried again.
    for (int attempt = 0; listed && !ok && attempt < 3; ++attempt) {
        std::wstring command_line = quoted;  // CreateProcessW may write to it
        ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            flags | EXTENDED_STARTUPINFO_PRESENT, environment, folder, &startup.StartupInfo, &started);
        if (!ok && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    // The clean-up may overwrite the last error, so it is saved and put back for the caller to
    // read.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(error);
    return ok;
}

std::string in_code_page(std::string_view text, UINT code_page)
{
    const std::wstring wide = to_wide(text);
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    // No "best fit": a look-alike letter would name another file.
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

// Measures a conversion just to learn whether a character had to be replaced by the default one.
// UTF-8 is answered beforehand, since it holds all of Unicode and the call refuses the replacement
// flag for it.
bool code_page_holds(std::wstring_view text, UINT code_page)
{
    if (code_page == CP_UTF8 || text.empty())
        return true;
    BOOL lacking = FALSE;
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                        &lacking);
    return !lacking;
}

// Sends the path through the code page and back, and calls it unreadable unless the very same text
// returns. Only then are blanks looked at, so Unreadable wins when both apply.
AskpassFit askpass_fit(const std::wstring& path, UINT code_page, bool quoted)
{
    // The bytes that narrow getenv gives, read back as UTF-8 (invalid bytes
    // rejected here; ssh would make them U+FFFD and name another file).
    const std::string bytes = in_code_page(to_utf8(path), code_page);
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    std::wstring read(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, read.data(), n);
    if (path.empty() || read != path)
        return AskpassFit::Unreadable;
    // When quoted, only a blank after the first ".exe" counts: C:\a b\ask.exe fits, C:\x.exe
    // dir\ask.exe does not. Unquoted, one blank anywhere is enough.
    const std::size_t exe = path.find(L".exe");
    const bool misread = quoted ? exe != std::wstring::npos && path.find(L' ', exe) != std::wstring::npos
                                : path.find(L' ') != std::wstring::npos;
    if (misread)
        return AskpassFit::Blank;
    return AskpassFit::Fits;
}

// Shortens C:\dir\ask.exe to C:ask.exe, which Windows resolves against the current folder of drive
// C. The result therefore names the same file only while that folder is C:\dir. Paths without a
// drive letter, or ending in a separator, give an empty result.
std::wstring drive_relative(const std::wstring& path)
{
    // Setting bit 0x20 lowers an ASCII capital, so one range test covers both cases.
    const wchar_t drive = path.empty() ? L'\0' : static_cast<wchar_t>(path[0] | 0x20);
    const bool on_drive = path.size() > 3 && drive >= L'a' && drive <= L'z' && path[1] == L':' && path[2] == L'\\';
    const std::size_t name = path.find_last_of(L"\\/");
    if (!on_drive || name == std::wstring::npos || name + 1 == path.size())
        return {};
    return path.substr(0, 2) + path.substr(name + 1);
}

namespace {

// NT SERVICE\TrustedInstaller, the owner of Windows' own files.
bool is_trusted_installer(PSID sid)
{
    static const DWORD parts[] = {956008885, 3418522649, 1831038044, 1853292631, 2271478464};
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // Validity comes first because the later calls read the SID's fields. Six sub-authorities are
    // required: the leading 80 and the five compared below.
    if (!IsValidSid(sid) || *GetSidSubAuthorityCount(sid) != 6 ||
        std::memcmp(GetSidIdentifierAuthority(sid), &nt, sizeof nt) != 0 || *GetSidSubAuthority(sid, 0) != 80)
        return false;
    for (DWORD i = 0; i < 5; ++i)
        if (*GetSidSubAuthority(sid, i + 1) != parts[i])
            return false;
    return true;
}

}  // namespace

FileTrust file_trust(PSID owner, const ACL* dacl, PSID user)
{
    const auto trusted = [user](PSID sid) {
        return EqualSid(sid, user) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
               IsWellKnownSid(sid, WinLocalSystemSid) || is_trusted_installer(sid);
    };
    // The owner is judged before the list, since an owner can rewrite the list whatever it says
    // now.
    if (!owner || !IsValidSid(owner) || !trusted(owner))
        return FileTrust::ForeignOwner;
    // A missing list grants everyone full access, unlike an empty one, which grants nothing and
    // passes the loop below.
    if (!dacl)
        return FileTrust::OthersMayWrite;
    // Besides writing itself, this covers deleting or replacing the file and the rights to change
    // its list or owner, through which write access could be gained.
    const ACCESS_MASK writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* entry = nullptr;
        // An entry that only later files inherit says nothing of this one.
        if (!GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&entry)) ||
            entry->AceType != ACCESS_ALLOWED_ACE_TYPE || (entry->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry, beginning at SidStart, so the address of that field
        // serves as the SID pointer. One writing right for an account outside the accepted ones
        // settles the result.
        if ((allowed->Mask & writing) && !trusted(reinterpret_cast<PSID>(&allowed->SidStart)))
            return FileTrust::OthersMayWrite;
    }
    return FileTrust::Trusted;
}

}  // namespace win32
