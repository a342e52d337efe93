// The step-runner dialog driven through its real widgets: the order in which
// a run changes the window, manual steps, closing during a run and several
// dialogs at once.
#include "dialogs.h"
#include "fixture.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// An action that counts its calls and holds until the test opens it.
struct Gate {
    std::atomic<int> calls{0};
    std::atomic<bool> open{false};
};

QString status(int step, const QString& text, const QColor& colour)
{
    return QStringLiteral("indicator %1: %2 %3").arg(step).arg(text, colour.name());
}

QString status(int step, const char* text, const QColor& colour)
{
    return status(step, QLatin1String(text), colour);
}

QColor text_colour(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// Records each change a run makes; an indicator's change as the widget
// itself then shows it, text and colour, not as the run describes it.
void record_changes(const std::shared_ptr<Test>& dialog, QStringList* changes)
{
    dialog->on_change = [changes, shown = dialog.get()](const QString& change) {
        if (!change.startsWith(QLatin1String("indicator "))) {
            changes->append(change);
            return;
        }
        const int step = change.section(QLatin1Char(' '), 1, 1).chopped(1).toInt();
        const QLabel* label = indicator(*shown, step);
        changes->append(status(step, label->text(), text_colour(label)));
    };
}

// Allocation failure on demand: once armed, the first allocation that a
// thread started after the arming makes throws std::bad_alloc, as when
// memory runs out just there. Linux only: it tells threads apart by the
// kernel's list of them.
std::atomic<bool> allocation_fails{false};
#ifdef Q_OS_LINUX
pid_t spared_threads[256];
int spared_count = 0;
#endif

bool fail_next_allocation_of_a_new_thread()
{
#ifdef Q_OS_LINUX
    spared_count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (spared_count < 256)
            spared_threads[spared_count++] = task.toInt();
    allocation_fails = true;
    return true;
#else
    return false;
#endif
}

bool allocation_should_fail()
{
    if (!allocation_fails)
        return false;
#ifdef Q_OS_LINUX
    const pid_t self = gettid();
    for (int i = 0; i < spared_count; ++i)
        if (spared_threads[i] == self)
            return false;
#endif
    return allocation_fails.exchange(false);
}

// A child part (run_child_part): the misuse itself, a run on the UI thread.
const QString RUN_ON_UI_THREAD = QStringLiteral("run on the UI thread");

QPushButton* done_button(const Test& dialog, int step)
{
    return dialog.root->findChild<QPushButton*>(QStringLiteral("done_button_%1").arg(step));
}

QPushButton* start_button(const Test& dialog)
{
    return dialog.root->findChild<QPushButton*>(QStringLiteral("start_button"));
}

// The widget of `row` that sets the row's height.
QWidget* tallest(QGridLayout* grid, int row)
{
    QWidget* tallest = nullptr;
    for (int column = 0; column < grid->columnCount(); ++column)
        if (QLayoutItem* item = grid->itemAtPosition(row, column))
            if (QWidget* widget = item->widget(); widget && (!tallest || widget->height() > tallest->height()))
                tallest = widget;
    return tallest;
}

}  // namespace

// Every plain allocation goes through malloc and free, so that one can fail
// on demand; array and aligned forms stay the runtime's, pairs either way.
void* operator new(std::size_t size)
{
    if (allocation_should_fail())
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocation_should_fail() ? nullptr : std::malloc(size ? size : 1);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

class TestDialogs : public QObject {
    Q_OBJECT

    WorkDir work;
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<std::weak_ptr<Test>> opened;

    std::shared_ptr<Gate> gate(bool open = false)
    {
        auto g = std::make_shared<Gate>();
        g->open = open;
        gates.push_back(g);
        return g;
    }
    static Step gated(const QString& label, std::shared_ptr<Gate> g, bool result = true)
    {
        return {label, [g, result] {
                    ++g->calls;
                    while (!g->open)
                        std::this_thread::sleep_for(1ms);
                    return result;
                }};
    }
    std::shared_ptr<Test> open(std::vector<Step> steps, QStringList* changes = nullptr)
    {
        auto dialog = open_dialog<Test>(QStringLiteral("Checks"), std::move(steps));
        if (changes)
            record_changes(dialog, changes);
        opened.push_back(dialog);
        return dialog;
    }

private Q_SLOTS:
    void cleanup()
    {
        // Whatever a test left running ends here, before the next one.
        for (const auto& weak : opened)
            if (const auto dialog = weak.lock())
                dialog->on_change = nullptr;
        for (const auto& g : gates)
            g->open = true;
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        for (const auto& weak : opened)
            QTRY_VERIFY(weak.expired());
        gates.clear();
        opened.clear();
    }

    void steps_listed_in_reading_order_with_status_label_and_done_button()
    {
        const auto dialog = open(
            {{QStringLiteral("Device answers"), [] { return true; }}, {QStringLiteral("Cable plugged in"), {}}});
        QWidget* root = dialog->root;
        QCOMPARE(root->windowTitle(), QStringLiteral("Checks"));
        QCOMPARE(root->findChild<QLabel*>(QStringLiteral("heading"))->text(), QStringLiteral("Checks"));

        // Created row by row, left to right: also the keyboard order.
        QStringList names;
        for (QObject* child : root->children())
            if (child->isWidgetType())
                names << child->objectName();
        QCOMPARE(names, (QStringList{"heading", "accent", "start_button", "indicator_0", "step_label_0", "indicator_1",
                                     "step_label_1", "done_button_1"}));

        QVERIFY(start_button(*dialog)->isEnabled());
        for (int step : {0, 1}) {
            QLabel* shown = indicator(*dialog, step);
            QCOMPARE(shown->text(), QStringLiteral("..."));
            QCOMPARE(shown->font().family(), QStringLiteral("Roboto"));
            QVERIFY(shown->font().bold());
            QCOMPARE(shown->font().pixelSize(), 16);
            QCOMPARE(text_colour(shown), look::GREY);
            auto* label = root->findChild<QLabel*>(QStringLiteral("step_label_%1").arg(step));
            QCOMPARE(label->font().family(), QStringLiteral("Roboto"));
            QCOMPARE(text_colour(label), look::TEXT);
        }
        QCOMPARE(spoken_name(indicator(*dialog, 0)), QStringLiteral("Device answers: not run"));
        QCOMPARE(spoken_name(indicator(*dialog, 1)), QStringLiteral("Cable plugged in: not run"));
        QVERIFY(!done_button(*dialog, 0));
        QCOMPARE(done_button(*dialog, 1)->text(), QStringLiteral("Done"));
        QVERIFY(!done_button(*dialog, 1)->isEnabled());
        QVERIFY(done_button(*dialog, 1)->accessibleName().contains(QStringLiteral("Cable plugged in")));
    }

    void dialog_without_steps_or_title_is_titled_test_and_still_runs()
    {
        const auto dialog = open_dialog<Test>();
        opened.push_back(dialog);
        QStringList changes;
        dialog->on_change = [&changes](const QString& change) { changes << change; };
        QCOMPARE(dialog->root->windowTitle(), QStringLiteral("Test"));
        QCOMPARE(dialog->root->findChild<QLabel*>(QStringLiteral("heading"))->text(), QStringLiteral("Test"));
        QCOMPARE(dialog->root->findChildren<QLabel*>().size(), 1);
        QCOMPARE(dialog->root->findChildren<QPushButton*>().size(), 1);

        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_COMPARE(changes, (QStringList{"start off", "start on"}));
        QVERIFY(start_button(*dialog)->isEnabled());
    }

    // A screen reader learns each step's status: the indicator's name says
    // it, at every change. (That each change is announced, the screen reader
    // test hears through the accessibility bus.)
    void indicators_name_their_step_and_status()
    {
        QStringList spoken;
        const auto dialog = open({{QStringLiteral("One"), [] { return true; }},
                                  {QStringLiteral("Two"), [] { return false; }},
                                  {QStringLiteral("Three"), [] { return true; }}});
        dialog->on_change = [&spoken, shown = dialog.get()](const QString& change) {
            if (change.startsWith(QLatin1String("indicator ")))
                spoken << spoken_name(indicator(*shown, change.section(QLatin1Char(' '), 1, 1).chopped(1).toInt()));
            else if (change == QLatin1String("start on"))
                spoken << change;
        };
        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_COMPARE(spoken, (QStringList{"One: not run", "Two: not run", "Three: not run", "One: Running", "One: Passed",
                                          "Two: Running", "Two: Failed", "Three: Skipped", "start on"}));
    }

    void step_rows_keep_their_spacing()
    {
        const auto dialog = open({{QStringLiteral("One"), [] { return true; }},
                                  {QStringLiteral("Two"), {}},
                                  {QStringLiteral("Three"), [] { return true; }}});
        QWidget* root = dialog->root;
        auto* grid = qobject_cast<QGridLayout*>(root->layout());
        grid->activate();

        const auto bottom = [](QWidget* widget) { return widget->y() + widget->height(); };
        QWidget* heading = root->findChild<QWidget*>(QStringLiteral("heading"));
        QWidget* accent = root->findChild<QWidget*>(QStringLiteral("accent"));
        QCOMPARE(heading->y(), 10);
        QCOMPARE(accent->y() - bottom(heading), 2 + 0);
        QCOMPARE(start_button(*dialog)->y() - bottom(accent), 15 + 0);
        QCOMPARE(tallest(grid, 3)->y() - bottom(start_button(*dialog)), 10);
        QCOMPARE(tallest(grid, 4)->y() - bottom(tallest(grid, 3)), 5);
        QCOMPARE(tallest(grid, 5)->y() - bottom(tallest(grid, 4)), 5);
        QCOMPARE(root->height() - bottom(tallest(grid, 5)), 10);
    }

    // Across: each indicator 20 px from the left edge, its step label 20 px
    // on (the widest label sets its column), a "Done" button 20 px after
    // that and 20 px from the right edge; the heading block and "Start"
    // centred over the three columns; and the look of each widget.
    void columns_keep_their_spacing()
    {
        const auto dialog = open({{QStringLiteral("One"), [] { return true; }},
                                  {QStringLiteral("A much longer step label"), {}},
                                  {QStringLiteral("Three"), {}}});
        QWidget* root = dialog->root;
        root->layout()->activate();
        auto* widest = root->findChild<QLabel*>(QStringLiteral("step_label_1"));
        for (int step = 0; step < 3; ++step)
            QCOMPARE(indicator(*dialog, step)->x(), 20);
        QCOMPARE(widest->x() - (indicator(*dialog, 1)->geometry().right() + 1), 0 + 20);
        for (int step : {1, 2}) {
            QCOMPARE(done_button(*dialog, step)->x() - (widest->geometry().right() + 1), 20 + 0);
            QCOMPARE(root->width() - (done_button(*dialog, step)->geometry().right() + 1), 20);
        }
        for (const char* centred : {"heading", "accent", "start_button"}) {
            const QRect at = root->findChild<QWidget*>(centred)->geometry();
            QVERIFY2(std::abs(at.left() - (root->width() - 1 - at.right())) <= 1, centred);
        }

        auto* heading = root->findChild<QLabel*>(QStringLiteral("heading"));
        QCOMPARE(heading->font().family(), QStringLiteral("Roboto Slab"));
        QCOMPARE(heading->font().pixelSize(), 40);
        QCOMPARE(text_colour(heading), look::TEXT);
        QCOMPARE(root->findChild<QWidget*>(QStringLiteral("accent"))->palette().color(QPalette::Window), look::ACCENT);
        QCOMPARE(root->findChild<QWidget*>(QStringLiteral("accent"))->size(), QSize(200, 5));
        QCOMPARE(widest->font().pixelSize(), 16);
        QCOMPARE(start_button(*dialog)->font().pixelSize(), 16);
        for (QWidget* shown : {static_cast<QWidget*>(root), static_cast<QWidget*>(heading), static_cast<QWidget*>(widest),
                               static_cast<QWidget*>(indicator(*dialog, 0))})
            QCOMPARE(shown->palette().color(QPalette::Window), look::BACKGROUND);
    }

    void run_shows_each_status_in_order_and_skips_after_a_failure_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("errors");

        // One status change per line, in the order the run makes them.
        // clang-format off
        QTest::newRow("two passing steps")
            << QStringList{"pass", "pass"}
            << QStringList{"start off",
                           status(0, "...", look::GREY),
                           status(1, "...", look::GREY),
                           status(0, "Running", look::SUCCESS),
                           "display",
                           status(0, "Passed", look::SUCCESS),
                           status(1, "Running", look::SUCCESS),
                           "display",
                           status(1, "Passed", look::SUCCESS),
                           "start on"}
            << QStringList{};
        QTest::newRow("failing first step")
            << QStringList{"fail", "pass"}
            << QStringList{"start off",
                           status(0, "...", look::GREY),
                           status(1, "...", look::GREY),
                           status(0, "Running", look::SUCCESS),
                           "display",
                           status(0, "Failed", look::ERROR),
                           status(1, "Skipped", look::GREY),
                           "start on"}
            << QStringList{};
        QTest::newRow("failing last step")
            << QStringList{"pass", "fail"}
            << QStringList{"start off",
                           status(0, "...", look::GREY),
                           status(1, "...", look::GREY),
                           status(0, "Running", look::SUCCESS),
                           "display",
                           status(0, "Passed", look::SUCCESS),
                           status(1, "Running", look::SUCCESS),
                           "display",
                           status(1, "Failed", look::ERROR),
                           "start on"}
            << QStringList{};
        QTest::newRow("manual and automatic steps after a failure")
            << QStringList{"fail", "manual", "pass"}
            << QStringList{"start off",
                           status(0, "...", look::GREY),
                           status(1, "...", look::GREY),
                           status(2, "...", look::GREY),
                           status(0, "Running", look::SUCCESS),
                           "display",
                           status(0, "Failed", look::ERROR),
                           status(1, "Skipped", look::GREY),
                           status(2, "Skipped", look::GREY),
                           "start on"}
            << QStringList{};
        const QStringList thrown{"start off",
                                 status(0, "...", look::GREY),
                                 status(1, "...", look::GREY),
                                 status(0, "Running", look::SUCCESS),
                                 "display",
                                 status(0, "Failed", look::ERROR),
                                 status(1, "Skipped", look::GREY),
                                 "start on"};
        QTest::newRow("action throws an exception")
            << QStringList{"throw", "pass"} << thrown << QStringList{"Error: device on fire"};
        QTest::newRow("action throws something else")
            << QStringList{"throw int", "pass"} << thrown
            << QStringList{"Error: an unknown failure"};
        // clang-format on
    }

    void run_shows_each_status_in_order_and_skips_after_a_failure()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, errors);

        ConsoleCapture console;
        std::vector<Step> steps;
        std::vector<std::shared_ptr<Gate>> counters;
        for (const QString& kind : kinds) {
            auto counter = gate(true);
            counters.push_back(counter);
            const QString label = QStringLiteral("Step %1").arg(steps.size());
            if (kind == QLatin1String("manual"))
                steps.push_back({label, {}});
            else if (kind == QLatin1String("throw"))
                steps.push_back({label, [counter]() -> bool {
                                     ++counter->calls;
                                     throw std::runtime_error("device on fire");
                                 }});
            else if (kind == QLatin1String("throw int"))
                steps.push_back({label, [counter]() -> bool {
                                     ++counter->calls;
                                     throw 42;
                                 }});
            else
                steps.push_back(gated(label, counter, kind == QLatin1String("pass")));
        }
        QStringList changes;
        const auto dialog = open(std::move(steps), &changes);

        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_COMPARE(changes, expected);
        QVERIFY(start_button(*dialog)->isEnabled());
        QCOMPARE(console.errors(), errors);
        // An action runs exactly when its step is shown running.
        for (int step = 0; step < kinds.size(); ++step)
            QCOMPARE(counters[step]->calls.load(), changes.contains(status(step, "Running", look::SUCCESS)) ? 1 : 0);
        // A manual step that is skipped never asks for its button.
        for (const auto& [step, button] : dialog->buttons)
            QVERIFY(!button->isEnabled());
    }

    void manual_step_waits_for_a_press_of_its_own_done_button()
    {
        QStringList changes;
        const auto dialog = open({{QStringLiteral("Plug in"), {}}, {QStringLiteral("Switch on"), {}}}, &changes);
        const auto looks = std::make_shared<std::atomic<int>>(0);
        dialog->pause_between_looks = [looks](std::chrono::milliseconds) {
            ++*looks;
            std::this_thread::sleep_for(1ms);
        };
        // Lets the worker look for a press a few more times.
        const auto several_looks_pass = [&looks] {
            const int seen = *looks;
            return QTest::qWaitFor([&] { return *looks >= seen + 3; });
        };
        QPushButton* first = done_button(*dialog, 0);
        QPushButton* second = done_button(*dialog, 1);

        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_VERIFY(first->isEnabled());
        QCOMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Running"));
        QVERIFY(!second->isEnabled());

        // A quick second press lands on a button that is no longer usable and
        // must not confirm the next step.
        QTest::mouseClick(first, Qt::LeftButton);
        QTest::mouseClick(first, Qt::LeftButton);
        QVERIFY(!first->isEnabled());
        QTRY_VERIFY(second->isEnabled());
        QCOMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Passed"));
        // The worker hands nothing over while there is no press: only
        // letting several of its looks pass shows that it takes no press
        // that was not made.
        QVERIFY(several_looks_pass());
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("Running"));
        QVERIFY(!start_button(*dialog)->isEnabled());

        QTest::mouseClick(second, Qt::LeftButton);
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("start on"));
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("Passed"));
        QCOMPARE(changes.filter(QStringLiteral("done")), (QStringList{"done 0 on", "done 1 on"}));

        // A second run waits for the operator again.
        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_VERIFY(first->isEnabled());
        QVERIFY(several_looks_pass());  // as above
        QCOMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Running"));
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("..."));
    }

    // The worker looks for a press of "Done" every 0.1 s, pausing in
    // between: neither a slower look nor a busy one.
    void manual_step_looks_for_a_press_every_tenth_of_a_second()
    {
        const auto dialog = open({{QStringLiteral("Plug in"), {}}});
        struct Pauses {
            std::mutex lock;
            QList<std::chrono::milliseconds> asked;
        };
        const auto pauses = std::make_shared<Pauses>();
        dialog->pause_between_looks = [pauses](std::chrono::milliseconds pause) {
            {
                std::lock_guard<std::mutex> guard(pauses->lock);
                pauses->asked << pause;
            }
            std::this_thread::sleep_for(1ms);
        };
        const auto asked = [&pauses] {
            std::lock_guard<std::mutex> guard(pauses->lock);
            return pauses->asked;
        };
        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_VERIFY(asked().size() >= 3);
        QTest::mouseClick(done_button(*dialog, 0), Qt::LeftButton);
        QTRY_COMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Passed"));
        for (const std::chrono::milliseconds pause : asked())
            QCOMPARE(pause.count(), 100);
    }

    void second_run_starts_afresh()
    {
        const auto first = gate(true), second = gate(true);
        QStringList changes;
        const auto dialog = open({gated(QStringLiteral("One"), first), gated(QStringLiteral("Two"), second)}, &changes);
        QPushButton* start = start_button(*dialog);

        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("start on"));
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("Passed"));

        // Two presses before the worker has taken "Start" away: one run.
        first->open = false;
        changes.clear();
        QTest::mouseClick(start, Qt::LeftButton);
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE(first->calls.load(), 2);
        QVERIFY(!start->isEnabled());
        QCOMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Running"));
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("..."));
        QCOMPARE(text_colour(indicator(*dialog, 1)), look::GREY);

        first->open = true;
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("start on"));
        QCOMPARE(changes.count(QStringLiteral("start off")), 1);
        QCOMPARE(first->calls.load(), 2);
        QCOMPARE(second->calls.load(), 2);
    }

    void closing_during_a_run_changes_the_window_no_more_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("use_destroy");
        QTest::newRow("action running, frame closed") << false << false;
        QTest::newRow("action running, destroy()") << false << true;
        QTest::newRow("waiting for Done, frame closed") << true << false;
        QTest::newRow("waiting for Done, destroy()") << true << true;
    }

    void closing_during_a_run_changes_the_window_no_more()
    {
        QFETCH(bool, manual);
        QFETCH(bool, use_destroy);

        const auto held = gate(), next = gate(true);
        QStringList changes, before_close;
        std::weak_ptr<Test> weak;
        QPointer<QWidget> window;
        {
            Step first = manual ? Step{QStringLiteral("Plug in"), {}} : gated(QStringLiteral("Wait"), held);
            const auto dialog = open({first, gated(QStringLiteral("Next"), next)}, &changes);
            weak = dialog;
            window = dialog->root;
            QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
            if (manual)
                QTRY_VERIFY(done_button(*dialog, 0)->isEnabled());
            else
                QTRY_COMPARE(held->calls.load(), 1);
            before_close = changes;
            if (use_destroy)
                dialog->destroy();
            else
                window->close();
        }
        QTRY_VERIFY(!window);
        held->open = true;
        // The worker lets go of the dialog once the action or the wait ends.
        QTRY_VERIFY(weak.expired());
        QCOMPARE(changes, before_close);
        QCOMPARE(next->calls.load(), 0);
    }

    void dialogs_run_independently_of_each_other()
    {
        const auto gate_a = gate(), gate_b = gate();
        QStringList changes_a, changes_b;
        const auto a = open({gated(QStringLiteral("A"), gate_a)}, &changes_a);
        const auto b = open({gated(QStringLiteral("B"), gate_b, false)}, &changes_b);

        QTest::mouseClick(start_button(*a), Qt::LeftButton);
        QTest::mouseClick(start_button(*b), Qt::LeftButton);
        QTRY_COMPARE(gate_a->calls.load(), 1);
        QTRY_COMPARE(gate_b->calls.load(), 1);

        gate_b->open = true;
        QTRY_COMPARE(changes_b.value(changes_b.size() - 1), QStringLiteral("start on"));
        QCOMPARE(indicator(*b, 0)->text(), QStringLiteral("Failed"));
        QCOMPARE(indicator(*a, 0)->text(), QStringLiteral("Running"));
        QVERIFY(!start_button(*a)->isEnabled());
        QCOMPARE(changes_a.size(), 4);  // start off, "...", "Running", display

        gate_a->open = true;
        QTRY_COMPARE(changes_a.value(changes_a.size() - 1), QStringLiteral("start on"));
        QCOMPARE(indicator(*a, 0)->text(), QStringLiteral("Passed"));
        QCOMPARE(indicator(*b, 0)->text(), QStringLiteral("Failed"));
    }

    // The run's rule "starts no further step" once the dialog is closed, at
    // whichever of the run's hand-overs the operator closes it: the way the
    // fault was found, many times over, since it hangs on an interleaving.
    void no_step_starts_once_closed_data()
    {
        QTest::addColumn<int>("close_at");
        QTest::addColumn<bool>("frame");
        // A run of two steps hands over: 0 "start off", 1 and 2 "...",
        // 3 "Running", 4 display, 5 "Passed", 6 "Running", 7 display, 8 "Passed".
        const std::pair<int, const char*> points[] = {{3, "first step shown running"},
                                                      {4, "first step's display update"},
                                                      {5, "first step shown passed"},
                                                      {6, "second step shown running"},
                                                      {7, "second step's display update"}};
        for (const auto& [close_at, name] : points) {
            QTest::newRow(qPrintable(QStringLiteral("%1, destroy()").arg(QLatin1String(name)))) << close_at << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, window frame").arg(QLatin1String(name)))) << close_at << true;
        }
    }

    void no_step_starts_once_closed()
    {
        QFETCH(int, close_at);
        QFETCH(bool, frame);
        // Step i's action may run only if its display update came before the close.
        const int expected_calls[2] = {close_at > 4 ? 1 : 0, close_at > 7 ? 1 : 0};
        for (int round = 0; round < 50; ++round) {
            const auto first = gate(true), second = gate(true);
            std::weak_ptr<Test> weak;
            QStringList changes;
            std::unique_ptr<QSignalSpy> window_gone;
            {
                const auto dialog = open({gated(QStringLiteral("One"), first), gated(QStringLiteral("Two"), second)});
                weak = dialog;
                // Holds no QPointer: the worker may release the hook, and
                // a QPointer is not to be let go on another thread.
                dialog->on_change = [&changes, close_at, frame, raw = dialog.get()](const QString& change) {
                    changes << change;
                    if (changes.size() != close_at + 1)
                        return;
                    if (frame)
                        raw->root->windowHandle()->close();
                    else
                        raw->destroy();
                };
                window_gone = std::make_unique<QSignalSpy>(dialog->root.data(), &QObject::destroyed);
                QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
            }
            QVERIFY(window_gone->wait());
            // The worker has let go: the run is over.
            QVERIFY(QTest::qWaitFor([&weak] { return weak.expired(); }));
            QCOMPARE(first->calls.load(), expected_calls[0]);
            QCOMPARE(second->calls.load(), expected_calls[1]);
            QCOMPARE(changes.size(), close_at + 1);
        }
    }

    // A dialog that is not shared cannot hand itself to a worker; pressing
    // Start reports that, and the process and the window go on.
    void start_of_a_dialog_not_made_by_open_dialog_is_reported()
    {
        ConsoleCapture console;
        const auto counter = gate(true);
        Test dialog(QStringLiteral("Checks"), {gated(QStringLiteral("One"), counter)});
        QTest::mouseClick(start_button(dialog), Qt::LeftButton);
        QCOMPARE(console.errors(), QStringList{"Error: cannot start the check: bad_weak_ptr"});
        QVERIFY(start_button(dialog)->isEnabled());
        QTest::mouseClick(start_button(dialog), Qt::LeftButton);
        QCOMPARE(console.errors().size(), 2);
        QCOMPARE(counter->calls.load(), 0);
    }

    // A failure on the worker outside any action (here: memory runs out as
    // the run hands over its first change) ends the run with an error
    // report, not the process; the next press runs normally.
    void failure_on_the_worker_outside_an_action_is_reported()
    {
        ConsoleCapture console;
        const auto counter = gate(true);
        QStringList changes;
        const auto dialog = open({gated(QStringLiteral("One"), counter)}, &changes);

        if (!fail_next_allocation_of_a_new_thread())
            QSKIP("allocation failures are made on Linux only");
        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_COMPARE(changes, QStringList{"start on"});
        QCOMPARE(console.errors(), QStringList{"Error: the check stopped: std::bad_alloc"});
        QCOMPARE(counter->calls.load(), 0);
        QVERIFY(start_button(*dialog)->isEnabled());

        changes.clear();
        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("start on"));
        QCOMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Passed"));
        QCOMPARE(counter->calls.load(), 1);
    }

    // A change handed over to the UI thread on the UI thread itself would
    // wait for ever; a debug build stops there at once and says why.
    void handing_a_change_over_on_the_ui_thread_fails_at_once()
    {
#ifdef QT_NO_DEBUG
        QSKIP("a release build carries the change out at once instead");
#endif
        const platform::ProcessResult child = run_child_part(RUN_ON_UI_THREAD);
        QVERIFY(child.started);
        const QString errors = QString::fromStdString(child.err);
        QVERIFY2(!QString::fromStdString(child.out).contains(QLatin1String("the run ended")), qPrintable(errors));
        QVERIFY2(errors.contains(QLatin1String("Test::run_on_ui_thread_and_wait")) &&
                     errors.contains(QLatin1String("called on the UI thread")),
                 qPrintable(errors));
    }

    void dialog_lives_until_its_window_closes()
    {
        std::weak_ptr<Test> weak = open_dialog<Test>(QStringLiteral("Checks"),
                                                     std::vector<Step>{{QStringLiteral("One"), [] { return true; }}});
        opened.push_back(weak);
        QVERIFY(!weak.expired());
        QPointer<QWidget> window = weak.lock()->root;
        QLabel* shown = window->findChild<QLabel*>(QStringLiteral("indicator_0"));

        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("start_button")), Qt::LeftButton);
        QTRY_COMPARE(shown->text(), QStringLiteral("Passed"));
        QTRY_VERIFY(window->findChild<QPushButton*>(QStringLiteral("start_button"))->isEnabled());
        QVERIFY(!weak.expired());

        window->close();
        QTRY_VERIFY(weak.expired());
        QVERIFY(!window);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (child_part() == RUN_ON_UI_THREAD) {
        // Only a hang lasts a minute: it ends the child, which the test sees.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::minutes(1));
            std::fputs("the run on the UI thread hangs\n", stderr);
            std::_Exit(3);
        }).detach();
        WorkDir work;
        const auto dialog = open_dialog<Test>(QStringLiteral("Checks"),
                                              std::vector<Step>{{QStringLiteral("One"), [] { return true; }}});
        dialog->start();
        std::puts("the run ended");
        return 0;
    }
    TestDialogs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_dialogs.moc"
