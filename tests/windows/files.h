// Files and paths in the Windows test programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace files {

namespace fs = std::filesystem;

// Paths compared as Windows does: without regard to case or slash direction.
inline std::wstring key(const fs::path& path)
{
    std::wstring text = path.lexically_normal().wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return text;
}

inline std::string utf8(const fs::path& path)
{
    return path.u8string();
}

inline std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Waits (a minute at most) until `file` exists.
inline void wait_for(const fs::path& file)
{
    for (int i = 0; i < 3000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

inline const std::wstring PRODUCT = L"Quorvel Camera Tunnel Tool";

// The main window's title of the program whose run folder is `folder`.
inline std::wstring title_in(const fs::path& folder)
{
    return PRODUCT + L" v" + fs::u8path(trimmed(slurp(folder / "resources" / "version"))).wstring();
}

}  // namespace files
