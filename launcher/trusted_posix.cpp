// Linux (POSIX): the folders and files the launcher trusts, checked as
// OpenSSH checks the folders above its keys.
#include "trusted.h"

#include "posix.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace process {
namespace {

// Whether files of `uid` are the system's: root's. Inside a user namespace
// that does not map root (a sandbox, or the tests' own namespace when they
// run unprivileged), the files of root and of every other unmapped user show
// the kernel's overflow id instead; there that id is taken as the system's.
bool system_owner(uid_t uid)
{
    if (uid == 0)
        return true;
    static const bool root_unmapped = [] {
        std::istringstream map(read_all("/proc/self/uid_map"));
        unsigned long long inside = 0, outside = 0, count = 0;
        while (map >> inside >> outside >> count)
            if (inside == 0 && count > 0)
                return false;
        return true;
    }();
    static const uid_t overflow = [] {
        unsigned long id = 65534;
        std::istringstream(read_all("/proc/sys/kernel/overflowuid")) >> id;
        return static_cast<uid_t>(id);
    }();
    return root_unmapped && uid == overflow;
}

bool ours_or_system(uid_t uid)
{
    return uid == geteuid() || system_owner(uid);
}

std::string joined_path(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Checks a folder on the way to `what` ("": the folder is what is checked),
// as OpenSSH checks the folders above its keys: it must be this user's or
// root's, and nobody else may change it. A sticky folder such as /tmp, where
// others may add entries but not move or remove ours, may still be on the
// way; but not as the folder that holds the file itself (`last`), where
// another user could put a file first.
void check_folder(int fd, const std::string& path, bool last, const std::string& what)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        fail("cannot read the folder " + path);
    const std::string so = what.empty() ? "" : ", so " + what + " could not be trusted";
    if (!ours_or_system(info.st_uid))
        refuse(Reason::folder_foreign, {path}, so);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && (last || !(info.st_mode & S_ISVTX)))
        refuse(Reason::folder_open, {path}, so);
}

// Pushes the names of `path` onto `names`, a stack whose top is walked next.
void push_names(std::vector<std::string>& names, const std::string& path)
{
    std::vector<std::string> in_order;
    std::istringstream parts(path);
    std::string name;
    while (std::getline(parts, name, '/'))
        if (!name.empty() && name != ".")
            in_order.push_back(name);
    names.insert(names.end(), in_order.rbegin(), in_order.rend());
}

Fd open_root(const std::string& what)
{
    Fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        fail("cannot open the folder /");
    check_folder(root.get(), "/", false, what);
    return root;
}

// Opens the folder `path` one name at a time from "/", checking each folder
// on the way for `what` (check_folder), the last one as the folder that holds
// it. A symbolic link on the way is followed only when it is this user's or
// root's. With `make`, missing folders are created, private to this user.
// The descriptor returned is what the launcher then works through, so a
// folder renamed or replaced after the check is not used.
Fd open_checked_folder(const std::string& path, const std::string& what, bool make, bool sticky_last = false)
{
    if (!is_absolute(path.c_str()))
        refuse(Reason::path_not_absolute, {path});
    std::vector<std::string> names;
    push_names(names, path);
    Fd folder = open_root(what);
    std::string at = "/";
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.back();
        names.pop_back();
        const std::string next_path = name == ".." ? at.substr(0, std::max<std::size_t>(at.rfind('/'), 1))
                                                   : joined_path(at, name);
        struct stat entry {};
        if (fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail("cannot read the folder " + next_path);
            if (!make)
                refuse(Reason::folder_missing, {next_path});
            if (mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                fail("cannot create the folder " + next_path);
            names.push_back(name);
            continue;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (!ours_or_system(entry.st_uid))
                refuse(Reason::link_foreign, {next_path}, what.empty() ? "" : ", so " + what + " could not be trusted");
            char target[PATH_MAX];
            const ssize_t n = readlinkat(folder.get(), name.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++links > 40)
                refuse(Reason::link_unfollowable, {next_path});
            target[n] = '\0';
            if (target[0] == '/') {
                folder = open_root(what);
                at = "/";
            }
            push_names(names, target);
            continue;
        }
        if (!S_ISDIR(entry.st_mode))
            refuse(Reason::not_a_folder, {next_path});
        Fd next(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            fail("cannot open the folder " + next_path);
        check_folder(next.get(), next_path, false, what);
        folder = std::move(next);
        at = next_path;
    }
    check_folder(folder.get(), at, !sticky_last, what);
    return folder;
}

}  // namespace

// `path` split into its folder and its last name.
std::pair<std::string, std::string> split_path(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

DataFolder& data_folder()
{
    static DataFolder folder = [] {
        const char* data_home = std::getenv("XDG_DATA_HOME");
        DataFolder opened;
        opened.path = (is_absolute(data_home) ? std::string(data_home) : home_dir() + "/.local/share") + "/quorvel-tunnel";
        opened.fd = open_checked_folder(opened.path, "", true);
        struct stat info {};
        if (fstat(opened.fd.get(), &info) != 0 || info.st_uid != geteuid())
            refuse(Reason::data_folder_foreign, {opened.path});
        return opened;
    }();
    return folder;
}

std::string data_dir()
{
    return data_folder().path;
}

void check_known_hosts(const std::string& known_hosts)
{
    const std::string what = "the known_hosts file " + known_hosts;
    const auto [folder_path, name] = split_path(known_hosts);
    const Fd folder = open_checked_folder(folder_path, what, false);
    struct stat info {};
    if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            fail("cannot read " + what);
        // ssh creates the file in its folder on first use.
        const std::string folder_what = "the folder " + folder_path + " of the known_hosts file";
        if (fstat(folder.get(), &info) != 0)
            fail("cannot read " + folder_what);
        if (info.st_uid != geteuid())
            refuse(Reason::known_hosts_foreign, {folder_what});
        if (!(info.st_mode & S_IWUSR) || faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            refuse(Reason::known_hosts_unwritable, {folder_what}, ", so ssh could not record a new device's host key");
        return;
    }
    if (S_ISLNK(info.st_mode))
        refuse(Reason::known_hosts_link, {known_hosts});
    if (!S_ISREG(info.st_mode))
        refuse(Reason::known_hosts_not_file, {known_hosts});
    if (info.st_uid != geteuid())
        refuse(Reason::known_hosts_foreign, {what});
    if (!(info.st_mode & S_IWUSR) || faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0)
        refuse(Reason::known_hosts_unwritable, {what}, ", so ssh could not record a new device's host key");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuse(Reason::known_hosts_open, {what}, ", so it could not be trusted");
}

void check_program(const std::string& program)
{
    std::string path = program;
    for (int links = 0;; ++links) {
        const std::string what = "the program " + path;
        const auto [folder_path, name] = split_path(path);
        const Fd folder = open_checked_folder(folder_path, what, false);
        struct stat info {};
        if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            fail("cannot read " + what);
        if (!ours_or_system(info.st_uid))
            refuse(Reason::program_foreign, {path}, ", so it could not be trusted with the password");
        if (!S_ISLNK(info.st_mode)) {
            if (info.st_mode & (S_IWGRP | S_IWOTH))
                refuse(Reason::program_open, {path}, ", so it could not be trusted with the password");
            return;
        }
        char target[PATH_MAX];
        const ssize_t n = readlinkat(folder.get(), name.c_str(), target, sizeof target - 1);
        if (n <= 0 || links >= 40)
            refuse(Reason::program_link_unfollowable, {path});
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : joined_path(folder_path, target);
    }
}

void check_temporary_folder(const std::string& path)
{
    // The run folder made there is new and private; a sticky folder such as
    // /tmp keeps others from moving or removing it.
    open_checked_folder(path, "the password's hand-over in it", false, true);
}

void sync_known_hosts(const std::string& known_hosts)
{
    const auto [folder_path, name] = split_path(known_hosts);
    const Fd folder(open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd file(folder ? openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (!folder || !file || fsync(file.get()) != 0 || fsync(folder.get()) != 0)
        fail("cannot write the known_hosts file " + known_hosts + " through to the disk");
}

}  // namespace process
