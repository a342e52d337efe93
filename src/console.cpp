#include "console.h"

#include <cstdio>
#include <mutex>

namespace console {

namespace {
std::mutex lock;
Sink sink;

void write(const QString& text, bool is_error)
{
    std::lock_guard<std::mutex> guard(lock);
    if (sink) {
        sink(text, is_error);
        return;
    }
    FILE* stream = is_error ? stderr : stdout;
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}
}  // namespace

void write_line(const QString& text)
{
    write(text, false);
}

void write_error(const QString& text)
{
    write(text, true);
}

void report(const std::exception& failure, const QString& context)
{
    write_error(QStringLiteral("Error: ") + context + QString::fromUtf8(failure.what()));
}

void set_sink(Sink new_sink)
{
    std::lock_guard<std::mutex> guard(lock);
    sink = std::move(new_sink);
}

}  // namespace console
