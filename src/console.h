// The program's console: plain diagnostic lines, each followed by one line
// break. Every line of the program goes through here, from any thread.
#pragma once

#include "platform.h"

#include <QString>

#include <exception>
#include <functional>

namespace console {

// Writes `text` and a line break to standard output.
void write_line(const QString& text);
// Writes an error report to standard error.
void write_error(const QString& text);
// The error report of an unexpected failure: "Error: {context}{what}".
void report(const std::exception& failure, const QString& context = QString()) noexcept;
// The same for a failure that is no std::exception.
void report_unknown(const QString& context = QString()) noexcept;

// Runs `command`; whatever it throws is reported instead of going further.
// Tells whether it ended without a failure.
template <class Command>
bool guarded(Command&& command, const QString& context = QString()) noexcept
{
    try {
        command();
        return true;
    } catch (const std::exception& failure) {
        report(failure, context);
    } catch (...) {
        report_unknown(context);
    }
    return false;
}

// A line of standard output written in pieces, for a text too long to hold
// whole. While it is open, the lines that anybody else writes wait in memory
// and follow it, so no line is ever torn; a second line in pieces waits until
// this one has ended, so make one on a worker thread only.
class LineInPieces {
public:
    LineInPieces();
    ~LineInPieces();
    LineInPieces(const LineInPieces&) = delete;
    LineInPieces& operator=(const LineInPieces&) = delete;

    void write(QStringView piece);
    // The same for a piece as UTF-8 bytes, whole characters only: written
    // as they are.
    void write_utf8(QByteArrayView piece);
    // Writes the line break; the destructor does it otherwise.
    void end();

private:
    bool ended = false;
};

// Tests redirect both streams here: `text` is a whole line, or with
// `line_ends` false a piece of one.
using Sink = std::function<void(const QString& text, platform::Stream stream, bool line_ends)>;
void set_sink(Sink sink);

}  // namespace console
