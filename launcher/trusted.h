// The files and folders the launcher trusts with what it guards: the tool's
// own data folder (the known_hosts file, the record of the last tunnel) and
// the ssh programs that get the password. Each must be nobody else's to
// change.
#pragma once

#include <string>

namespace process {

// The tool's own folder for this user, created private to the user when
// missing: $XDG_DATA_HOME/quorvel-tunnel (by default
// ~/.local/share/quorvel-tunnel) on Linux, %LOCALAPPDATA%\quorvel-tunnel on
// Windows. It holds the tool's known_hosts and the record of the last tunnel.
// On Linux every folder on the way to it must belong to the user or root and
// be writable by nobody else.
std::string data_dir();

// Refuses (throws the reason) unless ssh can record host keys in
// `known_hosts` and nobody else can change them: the file, or its folder while
// it does not exist, must be this user's, writable by this user and not
// writable by other users, and not a symbolic link; on Linux also every
// folder on the way to it.
void check_known_hosts(const std::string& known_hosts);

// Before ssh reads and appends to `known_hosts` (checked already): refuses a
// file that is not text (a NUL byte: a damaged file, in which ssh could miss
// the recorded key), and ends a last line that lacks its line break, which
// ssh would otherwise join with the next key it records.
void prepare_known_hosts(const std::string& known_hosts);

// Writes what ssh recorded in `known_hosts` and the folder entry of the file
// through to the disk, so that a device's first key survives a power cut.
// Refuses with the reason when that fails.
void sync_known_hosts(const std::string& known_hosts);

// Refuses `program` (ssh or ssh-keygen, found on PATH) when another user
// could change it: its file and every folder on the way to it must belong to
// this user or root (on Windows: this user, the Administrators, SYSTEM or
// TrustedInstaller) and be writable by nobody else. On Windows the system's
// own client, in %SystemRoot%\System32\OpenSSH, passes as it is.
void check_program(const std::string& program);

}  // namespace process
