#include "console.h"

#include <QStringEncoder>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace console {

namespace {
std::mutex lock;
Sink sink;
// A line in pieces is open; whole lines wait here until it ends.
bool line_open = false;
std::condition_variable line_ended;
std::vector<std::pair<QString, platform::Stream>> waiting;

// With `lock` held.
void put(QStringView text, platform::Stream stream, bool line_ends)
{
    if (sink) {
        sink(text.toString(), stream, line_ends);
        return;
    }
    // UTF-8, the text of every Unix locale as Qt takes it, and what a
    // redirected Windows console program writes (a Windows console gets the
    // characters themselves): Qt 6.4's encoder for the locale, to the same
    // bytes, is some sixty times slower. One buffer serves every write, so a
    // flood of pieces takes no fresh memory.
    static QStringEncoder utf8(QStringEncoder::Utf8);
    static QByteArray bytes;
    bytes.resize(utf8.requiredSpace(text.size()) + 1);
    char* end = utf8.appendToBuffer(bytes.data(), text);
    if (line_ends)
        *end++ = '\n';
    platform::write_console(std::string_view(bytes.constData(), static_cast<std::size_t>(end - bytes.constData())), stream);
}

void put_line(QStringView text, platform::Stream stream)
{
    put(text, stream, true);
}

// A piece of the one line written in pieces, always to standard output.
void put_piece(QStringView text)
{
    put(text, platform::Stream::Output, false);
}

// The same for UTF-8 bytes, which the console takes as they are.
void put_utf8_piece(QByteArrayView bytes)
{
    if (sink)
        sink(QString::fromUtf8(bytes), platform::Stream::Output, false);
    else
        platform::write_console(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())),
                                platform::Stream::Output);
}

void write(const QString& text, platform::Stream stream)
{
    std::lock_guard<std::mutex> guard(lock);
    if (line_open)
        waiting.emplace_back(text, stream);
    else
        put_line(text, stream);
}
}  // namespace

void write_line(const QString& text)
{
    write(text, platform::Stream::Output);
}

void write_error(const QString& text)
{
    write(text, platform::Stream::Error);
}

void report(const std::exception& failure, const QString& context) noexcept
{
    try {
        write_error(QStringLiteral("Error: ") + context + QString::fromUtf8(failure.what()));
    } catch (...) {
        // Out of memory, most likely: what is left is the bare text.
        std::fprintf(stderr, "Error: %s\n", failure.what());
    }
}

void report_unknown(const QString& context) noexcept
{
    try {
        write_error(QStringLiteral("Error: ") + context + QStringLiteral("an unknown failure"));
    } catch (...) {
        std::fputs("Error: an unknown failure\n", stderr);
    }
}

LineInPieces::LineInPieces()
{
    std::unique_lock<std::mutex> guard(lock);
    line_ended.wait(guard, [] { return !line_open; });
    line_open = true;
}

LineInPieces::~LineInPieces()
{
    try {
        end();
    } catch (...) {
        // Nothing more can be written.
    }
}

void LineInPieces::write(QStringView piece)
{
    std::lock_guard<std::mutex> guard(lock);
    put_piece(piece);
}

void LineInPieces::write_utf8(QByteArrayView piece)
{
    std::lock_guard<std::mutex> guard(lock);
    put_utf8_piece(piece);
}

void LineInPieces::end()
{
    if (ended)
        return;
    ended = true;
    std::lock_guard<std::mutex> guard(lock);
    // Given back first: a failing write must not keep every other line waiting.
    const auto held = std::exchange(waiting, {});
    line_open = false;
    line_ended.notify_all();
    put_line(QString(), platform::Stream::Output);
    for (const auto& [text, stream] : held)
        put_line(text, stream);
}

void set_sink(Sink new_sink)
{
    std::lock_guard<std::mutex> guard(lock);
    sink = std::move(new_sink);
}

}  // namespace console
