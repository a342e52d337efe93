// How fast the tunnel step takes in a launcher that floods both of its
// streams at once, against the same bytes pushed through a plain pipe into
// cat, and the memory it peaks at (each long line waits in a temporary file
// until the launcher has exited). Prints figures; asserts nothing.
//   bench_launcher_output [MiB per stream, 256 unless given]
#include "dialogs.h"
#include "fixture.h"
#include "flood_line.h"
#include "console.h"
#include "platform.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Whether `line` is "{prefix}{every flood line of `stream`} \n".
bool whole(const QString& line, const QString& prefix, int stream, unsigned long long lines)
{
    if (line.size() != prefix.size() + qsizetype(lines) * FLOOD_LINE_LENGTH + 2 || !line.startsWith(prefix) ||
        !line.endsWith(QLatin1String(" \n")))
        return false;
    qsizetype at = prefix.size();
    for (unsigned long long k = 0; k < lines; ++k, at += FLOOD_LINE_LENGTH)
        if (QStringView(line).mid(at, FLOOD_LINE_LENGTH) != QLatin1String(flood_line(stream, k).c_str()))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    qputenv("QTT_FLOOD_MIB", QByteArray::number(mib));
    const unsigned long long lines = (static_cast<unsigned long long>(mib) << 20) / FLOOD_LINE_LENGTH;
    const double total_mib = 2.0 * mib;

    WorkDir work;
    QFile::copy(QStringLiteral(FLOOD_PROGRAM), work.path(LAUNCHER));
    QFile::setPermissions(work.path(LAUNCHER), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The same bytes through one plain pipe: flood 2>&1 | cat > /dev/null.
    QElapsedTimer clock;
    clock.start();
    platform::run_program("/bin/sh", {"-c", "\"$0\" 2>&1 | cat > /dev/null", FLOOD_PROGRAM}, platform::Lookup::ExactPath,
                          platform::ErrorOutput::Inherited);
    const double pipe_s = clock.nsecsElapsed() / 1e9;

    // First the step as the program runs it, its console going to
    // /dev/null as cat's output does; ru_maxrss only grows, so the peak is
    // read right after.
    const auto dialog = open_dialog<TunnelDialog>(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
    const long rss_before = peak_rss_mib();
    std::fflush(nullptr);
    const int saved_out = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    clock.restart();
    const bool passed = dialog->ssh_open_tunnel_test();
    const double step_s = clock.nsecsElapsed() / 1e9;
    const long rss_peak = peak_rss_mib();
    dup2(saved_out, STDOUT_FILENO);
    close(null);
    close(saved_out);

    // The launcher's streams read and dropped: the floor of the step.
    const std::string launcher = work.path(LAUNCHER).toStdString();
    clock.restart();
    platform::run_program(launcher, {"127.0.0.1", "22", "pw"}, platform::Lookup::ExactPath, platform::ErrorOutput::Captured,
                          [](platform::Stream, const char*, std::size_t) {});
    const double read_s = clock.nsecsElapsed() / 1e9;

    // Then once more, keeping the lines to check them.
    QStringList lines_written;
    {
        ConsoleCapture console;
        dialog->ssh_open_tunnel_test();
        lines_written = console.lines();
    }
    dialog->destroy();
    const bool out_whole = whole(lines_written.value(4), QStringLiteral("SSH std output: "), 0, lines);
    const bool err_whole = whole(lines_written.value(5), QStringLiteral("SSH std error: "), 1, lines);

    std::printf("launcher output: %d MiB on standard output and %d MiB on standard error, interleaved\n", mib, mib);
    std::printf("  tunnel step:        %7.3f s  %7.1f MiB/s  (step %s, output %s, error %s)\n", step_s, total_mib / step_s,
                passed ? "passed" : "FAILED", out_whole ? "whole" : "NOT WHOLE", err_whole ? "whole" : "NOT WHOLE");
    std::printf("  reading alone:      %7.3f s  %7.1f MiB/s  (both streams read and dropped)\n", read_s,
                total_mib / read_s);
    std::printf("  plain pipe (cat):   %7.3f s  %7.1f MiB/s\n", pipe_s, total_mib / pipe_s);
    std::printf("  step throughput / pipe throughput: %.2f (goal >= 0.50)\n", pipe_s / step_s);
    std::printf("  peak resident memory: %ld MiB before the step, %ld MiB at its peak\n", rss_before, rss_peak);
    std::printf("  peak memory growth / output size: %.2f (goal <= 1.00)\n", (rss_peak - rss_before) / total_mib);
    return 0;
}
