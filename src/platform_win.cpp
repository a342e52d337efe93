// The Windows calls behind platform.h: Win32 and the C++ standard library only.
#include "win32.h"

#include <shobjidl.h>

#include "platform.h"

#include "path_search.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

using win32::Handle;
using win32::to_utf8;
using win32::to_wide;

void set_dpi_awareness()
{
    // Looked up at run time: Windows 8 and older have no shcore.dll, and the
    // program must start there far enough to say so. From the system folder
    // only: a plain LoadLibraryW tries the program's folder first.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!shcore)
        throw std::runtime_error("shcore.dll is missing: DPI awareness needs Windows 8.1 or later");
    FARPROC found = GetProcAddress(shcore, "SetProcessDpiAwareness");
    if (!found)
        throw std::runtime_error("shcore.dll has no SetProcessDpiAwareness: DPI awareness needs Windows 8.1 or later");
    // Through void (*)() so that the cast to the real signature draws no warning.
    using SetAwareness = HRESULT(WINAPI*)(int);
    const auto set_awareness = reinterpret_cast<SetAwareness>(reinterpret_cast<void (*)()>(found));
    // 1 = PROCESS_SYSTEM_DPI_AWARE. Refused when the mode is already set (by a
    // manifest or an earlier call); either way the process goes on.
    set_awareness(1);
}

void set_app_identity(const std::string& identity)
{
    SetCurrentProcessExplicitAppUserModelID(to_wide(identity).c_str());
}

int add_font_resource_narrow(const std::string& path_bytes, unsigned flags)
{
    return AddFontResourceExA(path_bytes.c_str(), flags, nullptr);
}

int add_font_resource_wide(const std::string& path, unsigned flags)
{
    return AddFontResourceExW(to_wide(path).c_str(), flags, nullptr);
}

bool toolkit_lists_added_fonts()
{
    return false;
}

void write_console(std::string_view text, Stream stream)
{
    const bool is_error = stream == Stream::Error;
    const HANDLE handle = GetStdHandle(is_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const std::wstring wide = to_wide(text);
        // In pieces, as consoles refuse very long writes; never between the
        // two halves of a surrogate pair.
        std::size_t at = 0;
        while (at < wide.size()) {
            std::size_t count = std::min<std::size_t>(wide.size() - at, 8192);
            if (at + count < wide.size() && IS_HIGH_SURROGATE(wide[at + count - 1]))
                --count;
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(count), &written, nullptr) || written == 0)
                return;
            at += written;
        }
        return;
    }
    FILE* file = is_error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

std::string current_directory()
{
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    while (size > 0) {
        std::wstring buffer(size, L'\0');
        const DWORD n = GetCurrentDirectoryW(size, buffer.data());
        if (n < size) {
            buffer.resize(n);
            return to_utf8(buffer);
        }
        size = n;  // another thread changed it to a longer one meanwhile
    }
    return {};
}

bool is_regular_file(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> ping_arguments(const std::string& ip, int count)
{
    return {ip, "-n", std::to_string(count)};
}

std::vector<std::string> ping_reply_markers()
{
    return {"TTL"};
}

namespace {

// An inheritable copy of one of our standard handles, or null when we have
// none (a program without a console).
HANDLE inheritable_copy(DWORD which)
{
    const HANDLE ours = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (ours && ours != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return copy;
    return nullptr;
}

}  // namespace

std::size_t incomplete_tail(const char* data, std::size_t size)
{
    const UINT code_page = GetACP();
    if (code_page == CP_UTF8)
        return utf8_incomplete_tail(data, size);
    CPINFO info{};
    if (!GetCPInfo(code_page, &info) || info.MaxCharSize < 2)
        return 0;
    // A double-byte code page: a lead byte can also be the second byte of a
    // pair, so only a walk from a character's start tells which it is.
    std::size_t i = 0;
    while (i < size)
        i += IsDBCSLeadByteEx(code_page, static_cast<BYTE>(data[i])) ? 2 : 1;
    return i > size ? 1 : 0;
}

namespace {

// `bytes` in `code_page` as UTF-16, appended to `text`; false, with `text`
// unchanged, when they hold anything that the code page does not define.
bool decode_strictly(UINT code_page, std::string_view bytes, std::wstring& text)
{
    if (bytes.empty())
        return true;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    const std::size_t at = text.size();
    text.resize(at + static_cast<std::size_t>(length));
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data() + at, length);
    return true;
}

}  // namespace

std::optional<std::string> decode_code_page(unsigned code_page, std::string_view bytes)
{
    CPINFO info{};
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || !GetCPInfo(code_page, &info))
        return std::nullopt;
    std::wstring text;
    if (!decode_strictly(code_page, bytes, text)) {
        // Without MB_ERR_INVALID_CHARS Windows would give each bad byte a
        // character of the code page's choice (often "?"). So one character
        // at a time instead: the shortest run of bytes from here that the
        // code page defines; where there is none, this byte is a bad one.
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t length = 1;
            while (length <= info.MaxCharSize && at + length <= bytes.size() &&
                   !decode_strictly(code_page, bytes.substr(at, length), text))
                ++length;
            if (length > info.MaxCharSize || at + length > bytes.size()) {
                text += L'\xFFFD';
                length = 1;
            }
            at += length;
        }
    }
    // A single-byte code page gives the bytes it leaves undefined as
    // characters of the private use area (0xD2 of 1253 as U+F8FA, say).
    if (info.MaxCharSize == 1)
        for (wchar_t& c : text)
            if (c >= 0xE000 && c <= 0xF8FF)
                c = L'\xFFFD';
    return to_utf8(text);
}

namespace {

// What the reading threads hand to the thread that started the program. A
// piece without bytes ends its stream. The readers wait while much is queued.
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<Stream, std::string>> pieces;
    std::size_t queued = 0;
    static constexpr std::size_t LIMIT = 1 << 20;

    void put(Stream stream, std::string bytes)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return queued < LIMIT; });
        queued += bytes.size();
        pieces.emplace_back(stream, std::move(bytes));
        changed.notify_all();
    }
    std::pair<Stream, std::string> take()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return !pieces.empty(); });
        auto piece = std::move(pieces.front());
        pieces.pop_front();
        queued -= piece.second.size();
        changed.notify_all();
        return piece;
    }
};

// Reads until every writing end is closed. A read of zero bytes is no end:
// a child's empty write produces one.
void read_all(HANDLE pipe, Stream stream, Inbox& inbox)
{
    char chunk[65536];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr))
        if (n > 0)
            inbox.put(stream, std::string(chunk, n));
    inbox.put(stream, std::string());
}

}  // namespace

std::optional<Exit> run_program(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                                ErrorOutput error_output, const OutputSink& sink)
{
    const bool capture_stderr = error_output == ErrorOutput::Captured;
    const std::wstring application = to_wide(lookup == Lookup::OnPath ? find_on_path(program) : program);
    if (application.empty())
        return std::nullopt;

    // Our standard handles are duplicated, not made inheritable, so nothing
    // shared is changed.
    Handle out_read, out_write, err_read, err_write;
    if (!win32::open_pipe(out_read, out_write) || (capture_stderr && !win32::open_pipe(err_read, err_write)))
        return std::nullopt;
    Handle in_copy(inheritable_copy(STD_INPUT_HANDLE));
    Handle err_copy(capture_stderr ? nullptr : inheritable_copy(STD_ERROR_HANDLE));
    std::vector<std::string> parts{program};
    parts.insert(parts.end(), args.begin(), args.end());
    PROCESS_INFORMATION info{};
    const bool started = win32::start_process(application, parts, in_copy.h, out_write.h,
                                              capture_stderr ? err_write.h : err_copy.h, 0, nullptr, info);

    // From here only the child holds the writing ends, so the reads end with it.
    out_write.close();
    err_write.close();
    in_copy.close();
    err_copy.close();
    if (!started)
        return std::nullopt;
    CloseHandle(info.hThread);
    const Handle process(info.hProcess);

    // One reader per stream, so a child filling either pipe never waits for
    // the other; this thread hands their pieces to `sink` in turn. A reader
    // that cannot be started closes its pipe, so the child's writes to it
    // fail instead of blocking.
    Inbox inbox;
    std::vector<std::thread> readers;
    int open_streams = 0;
    for (auto [pipe, stream] : {std::pair<Handle*, Stream>{&out_read, Stream::Output}, {&err_read, Stream::Error}}) {
        if (!pipe->h)
            continue;
        try {
            readers.emplace_back(read_all, pipe->h, stream, std::ref(inbox));
        } catch (const std::system_error&) {
            pipe->close();
            inbox.put(stream, std::string());
        }
        ++open_streams;
    }
    std::exception_ptr failure;
    while (open_streams > 0) {
        const auto [stream, bytes] = inbox.take();
        if (bytes.empty())
            --open_streams;
        if (failure)
            continue;  // after a failure the rest is dropped
        try {
            sink(stream, bytes.data(), bytes.size());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (auto& reader : readers)
        reader.join();
    WaitForSingleObject(process.h, INFINITE);
    if (failure)
        std::rethrow_exception(failure);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    // NTSTATUS error values: what Windows ends a crashed program with.
    return Exit{code >= 0xC0000000 ? Exit::How::CrashStatus : Exit::How::Returned, code};
}

}  // namespace platform
