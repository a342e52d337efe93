// The program's console: plain diagnostic lines, each followed by one line
// break. Every line of the program goes through here, from any thread.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace console {

// Writes `text` and a line break to standard output.
void write_line(const QString& text);
// Writes an error report to standard error.
void write_error(const QString& text);
// The error report of an unexpected failure: "Error: {context}{what}".
void report(const std::exception& failure, const QString& context = QString());

// Tests redirect both streams here; an empty function restores them.
using Sink = std::function<void(const QString& line, bool is_error)>;
void set_sink(Sink sink);

}  // namespace console
