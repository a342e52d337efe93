// How the check dialogs share the UI thread. Prints figures; asserts nothing.
//  1. Four dialogs run steps that sleep while a 1 ms timer on the UI thread
//     records the longest gap between its ticks (goal: under 30 ms).
//  2. A run of 20 instant steps, from "Start" until "Start" is usable again
//     (goal: under 10 ms per step).
#include "dialogs.h"
#include "fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Runs the event loop until `done` holds, and gives the longest gap between
// the ticks of a 1 ms timer meanwhile, in milliseconds.
double longest_tick_gap(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return longest / 1e6;
}

std::shared_ptr<Test> open_counted(std::vector<Step> steps, int& finished)
{
    auto dialog = open_dialog<Test>(QStringLiteral("Bench"), std::move(steps));
    dialog->on_change = [&finished](const QString& change) {
        if (change == QLatin1String("start on"))
            ++finished;
    };
    return dialog;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    WorkDir work;
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

    // 1. The UI thread while four dialogs run.
    {
        const int dialogs = 4, steps = 10;
        const auto sleep_ms = std::chrono::milliseconds(25);
        int finished = 0;
        std::vector<std::shared_ptr<Test>> open;
        for (int d = 0; d < dialogs; ++d) {
            std::vector<Step> list;
            for (int s = 0; s < steps; ++s)
                list.push_back({QStringLiteral("Sleeping step %1").arg(s), [sleep_ms] {
                                    std::this_thread::sleep_for(sleep_ms);
                                    return true;
                                }});
            open.push_back(open_counted(std::move(list), finished));
        }
        const auto idle_until = std::chrono::steady_clock::now() + sleep_ms * steps;
        const double idle = longest_tick_gap([&] { return std::chrono::steady_clock::now() > idle_until; });

        QElapsedTimer wall;
        wall.start();
        for (const auto& dialog : open)
            dialog->start_button->click();
        const double busy = longest_tick_gap([&] { return finished == dialogs; });
        std::printf("four dialogs, %d steps of %lld ms each: done in %lld ms\n", steps,
                    static_cast<long long>(sleep_ms.count()), static_cast<long long>(wall.elapsed()));
        std::printf("  longest gap between 1 ms ticks: %.2f ms while running (goal < 30), %.2f ms idle\n", busy, idle);
        for (const auto& dialog : open)
            dialog->destroy();
    }

    // 2. Overhead per step of a run.
    {
        const int steps = 20, runs = 30;
        int finished = 0;
        std::vector<Step> list;
        for (int s = 0; s < steps; ++s)
            list.push_back({QStringLiteral("Instant step %1").arg(s), [] { return true; }});
        const auto dialog = open_counted(std::move(list), finished);
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            dialog->start_button->click();
            while (finished == run)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("run of %d instant steps, %d runs: median %.2f ms, fastest %.2f ms, slowest %.2f ms\n", steps, runs,
                    median, times.front(), times.back());
        std::printf("  per step: median %.3f ms (goal < 10)\n", median / steps);
        dialog->destroy();
    }
    QCoreApplication::processEvents();
    return 0;
}
