// What the Windows parts of the launcher share: failing with Windows' error,
// processes and this user, the password pipe, the version of Windows' ssh,
// the tunnel record and whether ssh listens on the tunnel's port. Included
// only by the launcher's *_win.cpp files (and its Windows tests).
#pragma once

#include "win32.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include "system.h"

#include <cstdint>
#include <string>
#include <vector>

namespace process {

using win32::Handle;
using win32::to_utf8;
using win32::to_wide;

// Refuses with `what` and the last Windows error.
[[noreturn]] inline void fail(const std::string& what)
{
    const DWORD error = GetLastError();
    refuse(error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? Reason::disk_full : Reason::system_refused,
           {cannot_what(what)}, " (Windows error " + std::to_string(error) + ")");
}

// The variable `name` of our environment; "" when unset.
std::wstring environment_variable(const wchar_t* name);

// Names compared as Windows compares file and variable names.
inline bool same_name(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The short (8.3) form of an existing `path`; "" when it has none.
std::wstring short_path(const std::wstring& path);

// This program's executable.
std::wstring executable_path_w();

// When `process` was created (0 when that cannot be read): with its id it
// names one process for good.
std::uint64_t creation_time(HANDLE process);

// A started program.
struct Child {
    Handle process;
    DWORD pid = 0;
    Handle out;  // reading end of its standard output, when captured
    Handle err;  // reading end of its standard error
};

// The SID of the user this process runs as.
struct Identity {
    std::vector<char> user;
    PSID user_sid() { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
};

Identity identity();

// The file a process runs, "" when it cannot be read.
std::wstring image_of(HANDLE process);

// A named pipe that only this user can open, with a single instance, that
// hands out the password once, and only to a process that our ssh started.
// It is named by the run's secret, which the askpass program checks
// (password_win.cpp).
class PasswordPipe {
public:
    explicit PasswordPipe(const std::string& secret);
    ~PasswordPipe();
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;

    const std::wstring& name() const { return name_; }
    // The program of the last client that was turned away, "" when none was.
    const std::string& refused() const { return refused_; }
    bool served() const { return served_; }
    // Signalled when a client has connected; null once the password is served.
    HANDLE connected_event() const { return served_ ? nullptr : event_.h; }

    // Answers the client that has connected: with the password when `ssh`
    // started it; otherwise it is turned away and the next one awaited.
    void serve(const std::string& password, const Child& ssh);

private:
    void wait_for_client();
    void stop_waiting();
    static PSECURITY_DESCRIPTOR user_only_descriptor();

    std::wstring name_;
    std::string refused_;
    Handle pipe_, event_;
    OVERLAPPED connecting_{};
    bool connected_at_once_ = false;
    bool served_ = false;
};

// The version of Windows' OpenSSH client `ssh` as major * 100 + minor;
// refuses any other ssh (ssh_process_win.cpp).
int windows_ssh_version(const std::string& ssh);

// The tunnel record (tunnel_record_win.cpp): `process` (of id `pid`)
// recorded as the tunnel in a new file moved into place, false when that
// cannot be written (a full disk); the record removed; and the record
// removed only when it names `process` (by id and creation time), not
// another run's ssh.
bool write_record(DWORD pid, HANDLE process);
void forget_tunnel();
void forget_tunnel_of(HANDLE process);

// Whether the process `ssh` listens on 127.0.0.1:`port` (local_port_win.cpp).
bool ssh_listens(int port, DWORD ssh);

// The local port (local_port_win.cpp): the IPv4 rows of the system's TCP
// table of `kind`, none when it cannot be read; and whether `rows` show the
// process `server` holding the server end of our connection from
// `our_address` (as the rows give addresses) and `our_port` to
// 127.0.0.1:`port`, where an owner of 0 (none named) is taken for it.
std::vector<MIB_TCPROW_OWNER_PID> tcp_rows(TCP_TABLE_CLASS kind);
bool server_end_owned(const std::vector<MIB_TCPROW_OWNER_PID>& rows, int port, DWORD our_address, int our_port,
                      DWORD server);

}  // namespace process
