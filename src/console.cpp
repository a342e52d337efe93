#include "console.h"

#include "platform.h"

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
    platform::write_console((text + QLatin1Char('\n')).toStdString(), is_error);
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
