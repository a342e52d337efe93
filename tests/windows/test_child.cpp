// The program that platform_win_test starts:
//   test_child args ...     writes its argv, as the C runtime split the command
//                           line, one argument a line as hex of its UTF-8
//   test_child flood BYTES  writes BYTES 'o' to stdout and as many 'e' to
//                           stderr, in turns of 64 KiB
//   test_child cat          copies standard input to standard output
//   test_child hold FILE    creates FILE.up, then waits (a minute at most)
//                           until FILE exists
//   test_child exit CODE    ends with CODE, in decimal, as its exit status,
//                           as Windows ends a crashed program
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

static std::string utf8(const wchar_t* text)
{
    std::string out;
    for (const wchar_t* p = text; *p; ++p) {
        unsigned long c = static_cast<unsigned long>(*p);
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        static const unsigned long lead[] = {0, 0xC0, 0xE0, 0xF0};
        int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        out += static_cast<char>(lead[extra] | (c >> (6 * extra)));
        while (extra-- > 0)
            out += static_cast<char>(0x80 | ((c >> (6 * extra)) & 0x3F));
    }
    return out;
}

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"args") {
        for (int i = 0; i < argc; ++i) {
            for (unsigned char c : utf8(argv[i]))
                std::printf("%02x", c);
            std::printf("\n");
        }
        return 0;
    }
    if (mode == L"flood" && argc > 2) {
        const std::string out(65536, 'o'), err(65536, 'e');
        for (long left = std::wcstol(argv[2], nullptr, 10); left > 0; left -= 65536) {
            const std::size_t n = left < 65536 ? static_cast<std::size_t>(left) : 65536;
            std::fwrite(out.data(), 1, n, stdout);
            std::fflush(stdout);
            std::fwrite(err.data(), 1, n, stderr);
            std::fflush(stderr);
        }
        return 0;
    }
    if (mode == L"cat") {
        char chunk[4096];
        while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin))
            std::fwrite(chunk, 1, n, stdout);
        return 0;
    }
    if (mode == L"hold" && argc > 2) {
        const std::filesystem::path flag = argv[2];
        std::ofstream(std::filesystem::path(flag).concat(L".up")).close();
        for (int i = 0; i < 3000 && !std::filesystem::exists(flag); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    }
    if (mode == L"exit" && argc > 2)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    std::fprintf(stderr, "usage: test_child args ... | flood BYTES | cat | hold FILE | exit CODE\n");
    return 2;
}
