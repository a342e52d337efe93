// Everything that differs between Windows and Linux, and nothing else.
// platform_win.cpp (Win32 and the C++ standard library only) and
// platform_posix.cpp implement it; CMake picks one. Texts are UTF-8.
#pragma once

#include <string>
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

// Writes `text` to standard output, or to standard error when `is_error`, and
// flushes it. A console gets the characters themselves (on Windows a console
// shows its own code page, in which bytes of another would be garbled);
// anything else, a pipe or a file, gets the UTF-8 bytes.
void write_console(const std::string& text, bool is_error);

// The working directory exactly as the system reports it (not normalised).
std::string current_directory();
// Appended to the working directory to form the tunnel launcher's path.
std::string launcher_path_suffix();
// True when a regular file (not a directory) exists at `path`.
bool is_regular_file(const std::string& path);

// The system ping command's arguments after the program name, and the texts
// of which one stands in every answer from the device (echo replies, and
// reports that a packet's time to live ran out on its way).
std::vector<std::string> ping_arguments(const std::string& ip, int count);
std::vector<std::string> ping_reply_markers();

struct ProcessResult {
    bool started = false;  // false: the program could not be started at all
    std::string out;       // everything it wrote to standard output
    std::string err;       // standard error, when captured
};

// Starts `program` with `args` without a command shell and waits until it has
// exited and its captured streams have ended; both pipes are drained at the
// same time. `search_path`: look the program up like a shell would; otherwise
// it is started by exactly this path. Standard input is inherited; standard
// error is captured when `capture_stderr`, otherwise left to our console.
// Safe to call from several threads at once.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          bool search_path, bool capture_stderr);

}  // namespace platform
