// What every part of the launcher takes from the operating system: failing
// with a reason, its own file, writing its messages, the user's home folder
// and the OpenSSH client programs.
// Failures that end the launcher are thrown as a Refusal, whose text is the
// one-line reason shown to the user, made from the table of reasons.
#pragma once

#include "reasons.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace process {

using Deadline = std::chrono::steady_clock::time_point;
using launcher::Reason;
using launcher::ReasonText;

// Ends the launcher with `reason`.
[[noreturn]] inline void refuse(const ReasonText& reason)
{
    throw launcher::Refusal(reason);
}

// Ends the launcher with the reason `r` (see reasons.h).
[[noreturn]] inline void refuse(Reason r, std::initializer_list<std::string> values = {},
                                const std::string& detail = {})
{
    refuse(launcher::reason(r, values, detail));
}

// `what`, "cannot <something>", as the something, which the reasons
// system_refused and disk_full name.
inline std::string cannot_what(const std::string& what)
{
    const std::string cannot = "cannot ";
    return what.compare(0, cannot.size(), cannot) == 0 ? what.substr(cannot.size()) : what;
}

// Puts the process into a known state before it does anything else: SIGCHLD
// and SIGPIPE handled the default way whatever the caller left behind, and
// no core dump (it would hold the password). Nothing to do on Windows.
void set_up();

// This program's executable.
std::string executable_path();

// `path` as the launcher's messages show it, so that it can be typed: on
// Windows, where the ANSI code page (in which the tool reads them) lacks
// letters of it, its short (8.3) form when that has none.
std::string shown_path(const std::string& path);

// Writes `text` (UTF-8) to `stream` (stdout or stderr) as its reader decodes
// it: on Windows in the ANSI code page, in which the tool reads the
// launcher's output, or as characters to a console.
void print(std::FILE* stream, const std::string& text);

// The OpenSSH client program `name` (ssh, ssh-keygen), or "" when there is
// none. Linux: the first on PATH. Windows: Windows' own in
// %SystemRoot%\System32\OpenSSH, else the first on PATH; an ssh that is not
// Windows' own OpenSSH client is refused with the reason.
std::string find_client(const std::string& name);

// The user's home folder.
std::string home_dir();

// Why ssh could not start its askpass program (this launcher), from what ssh
// logged: the system's own words, and what kind of failure it was.
struct StartFailure {
    enum class Kind {
        Missing,  // the file is not there or is no program: a reinstall mends it
        Blocked,  // the system or an antivirus program refused to run it
        Passing,  // anything else, such as a loaded machine: it may pass
    } kind = Kind::Passing;
    std::string words;  // "Windows error 1359: An internal error occurred", "Resource temporarily unavailable"
};
StartFailure askpass_start_failure(const std::string& log);

}  // namespace process
