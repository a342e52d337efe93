/*
 * Walks the colon-separated folders from first to last and gives the first entry that passes the
 * checks for a runnable file.
 */
#include "path_search.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

std::string find_on_path(const std::string& name)
{
    std::string folders;
    if (const char* path = std::getenv("PATH")) {
        folders = path;
    } else {
        // The first call gives the size with the terminating null, the second fills the buffer,
        // and the resize then cuts the null off.
        folders.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, folders.data(), folders.size());
        folders.resize(folders.find('\0'));
    }
    std::size_t begin = 0;
    while (begin <= folders.size()) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        begin = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + '/' + name;
        struct stat info {};
        // The regular-file check is needed because folders too can pass X_OK.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
