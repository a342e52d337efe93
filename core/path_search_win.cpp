/*
 * Walks the semicolon-separated folders in wide characters, so that no name is lost to a code
 * page, and gives the first match as UTF-8.
 */
#include "path_search.h"

#include "win32.h"

#include <algorithm>
#include <filesystem>

std::string find_on_path(const std::string& name)
{
    const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring folders(length, L'\0');
    // The length counts the terminating null and is 0 when PATH is unset. The second call is
    // checked as well, since it reads the variable anew.
    if (length == 0 || GetEnvironmentVariableW(L"PATH", folders.data(), length) == 0)
        return {};
    folders.resize(folders.find(L'\0'));
    const std::wstring file = win32::to_wide(name) + L".exe";
    std::size_t begin = 0;
    while (begin <= folders.size()) {
        // Without a further semicolon find gives npos, the largest value, so min picks the end of
        // the text.
        const std::size_t end = std::min(folders.find(L';', begin), folders.size());
        std::wstring folder = folders.substr(begin, end - begin);
        begin = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty() || !std::filesystem::path(folder).is_absolute())
            continue;
        const std::wstring candidate = (std::filesystem::path(folder) / file).wstring();
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return win32::to_utf8(candidate);
    }
    return {};
}
