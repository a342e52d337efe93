// Everything that differs between Windows and Linux, and nothing else.
// platform_win.cpp (Win32 and the C++ standard library only) and
// platform_posix.cpp implement it; CMake picks one. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Process set-up, called once by the entry point before any window exists.
// Makes the process system-DPI-aware. Throws std::runtime_error when the
// system has no such call (Windows before 8.1); a refused call is ignored.
void set_dpi_awareness();
// Sets the explicit application identity that the desktop groups windows by.
void set_app_identity(const std::string& identity);

// Registers a font file for this process; returns how many fonts were added
// (0 on any failure). `flags` are the Windows FR_* bits. The narrow form takes
// the path as bytes in the system's ANSI code page, the wide form as UTF-8.
int add_font_resource_narrow(const std::string& path_bytes, unsigned flags);
int add_font_resource_wide(const std::string& path, unsigned flags);
// Whether the toolkit's own list of fonts already holds the fonts registered
// above. fontconfig's does; Windows lists an FR_NOT_ENUM font to no process.
bool toolkit_lists_added_fonts();

// An output stream: standard output or standard error.
enum class Stream { Output, Error };

// Writes `text` to our own `stream` and flushes it. A console gets the
// characters themselves (on Windows a console shows its own code page, in
// which bytes of another would be garbled); anything else, a pipe or a file,
// gets the UTF-8 bytes.
void write_console(std::string_view text, Stream stream);

// The working directory exactly as the system reports it (not normalised).
std::string current_directory();
// True when a regular file (not a directory) exists at `path`.
bool is_regular_file(const std::string& path);

// The system ping command's arguments after the program name, and the texts
// of which one stands in every answer from the device (echo replies, and
// reports that a packet's time to live ran out on its way).
std::vector<std::string> ping_arguments(const std::string& ip, int count);
std::vector<std::string> ping_reply_markers();

// Receives a started program's output as it arrives, on the thread that
// started the program, one piece at a time and in order within each stream.
// A call with `size` 0 tells that the stream has ended.
using OutputSink = std::function<void(Stream stream, const char* data, std::size_t size)>;

// How run_program finds the program.
enum class Lookup {
    ExactPath,  // started by exactly the path given
    OnPath,     // looked up in the absolute folders of PATH only: an empty or
                // relative entry would run a program from the working directory
};

// Where a started program's standard error goes.
enum class ErrorOutput {
    Inherited,  // to our own standard error, the console
    Captured,   // to `sink`, like its standard output
};

// How a started program ended.
struct Exit {
    enum class How {
        Returned,     // it returned `code`, its exit status
        Signal,       // Linux: it was ended by signal `code`
        CrashStatus,  // Windows: it ended with `code`, a status of 0xC0000000
                      // and above (0xC0000005 is an access violation)
    };
    How how = How::Returned;
    unsigned long code = 0;
};

// Starts `program` with `args` without a command shell, hands its output to
// `sink` as it comes, and returns once the program has exited and its
// captured streams have ended; both pipes are drained at the same time.
// Standard input is inherited. The program inherits no other descriptor or
// handle of ours. Returns how the program ended, or nothing when it could not
// be started. When `sink` throws, the rest of the output is read and dropped,
// the program is waited for and the exception goes on. Safe to call from
// several threads at once.
std::optional<Exit> run_program(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                                ErrorOutput error_output, const OutputSink& sink);

struct ProcessResult {
    bool started = false;  // false: the program could not be started at all
    std::string out;       // everything it wrote to standard output
    std::string err;       // standard error, when captured
};

// The same, with both streams collected whole.
inline ProcessResult run_program(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                                 ErrorOutput error_output)
{
    ProcessResult result;
    result.started =
        run_program(program, args, lookup, error_output, [&result](Stream stream, const char* data, std::size_t size) {
            (stream == Stream::Output ? result.out : result.err).append(data, size);
        }).has_value();
    return result;
}

// `bytes`, text in the Windows code page `code_page` (1252, 932, ...), as
// UTF-8. A byte or a sequence that the code page does not define becomes one
// U+FFFD each, and so does a character cut off at the end. Nothing when the
// system has no such code page (Linux has none: there the toolkit decodes
// every charset by its name) or `bytes` are 2 GiB or more.
std::optional<std::string> decode_code_page(unsigned code_page, std::string_view bytes);

// How many bytes at the end of `data`, text in the system's code page that
// begins at the start of a character, begin a character that is not complete
// yet: a stream cut there is decoded alike whole or in pieces once those
// bytes wait for the next piece.
std::size_t incomplete_tail(const char* data, std::size_t size);

// incomplete_tail for UTF-8, the code page of Linux and of some Windows
// systems. A character is at most 4 bytes, so a cut-off one has its first
// byte among the last 3.
inline std::size_t utf8_incomplete_tail(const char* data, std::size_t size)
{
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: its first byte stands further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace platform
