// The step-runner dialog driven through its real widgets: the order in which
// a run changes the window, manual steps, closing during a run and several
// dialogs at once.
#include "colours.h"
#include "dialogs.h"
#include "fixture.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// An action that counts its calls and holds until the test opens it.
struct Gate {
    std::atomic<int> calls{0};
    std::atomic<bool> open{false};
};

QString status(int step, const char* text, const char* colour)
{
    return QStringLiteral("indicator %1: %2 %3").arg(step).arg(QLatin1String(text), QLatin1String(colour));
}

QLabel* indicator(const Test& dialog, int step)
{
    return dialog.root->findChild<QLabel*>(QStringLiteral("indicator_%1").arg(step));
}

QPushButton* done_button(const Test& dialog, int step)
{
    return dialog.root->findChild<QPushButton*>(QStringLiteral("done_button_%1").arg(step));
}

QPushButton* start_button(const Test& dialog)
{
    return dialog.root->findChild<QPushButton*>(QStringLiteral("start_button"));
}

QColor text_colour(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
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
            dialog->on_change = [changes](const QString& change) { changes->append(change); };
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

    void widgets()
    {
        const auto dialog = open({{QStringLiteral("Device answers"), [] { return true; }},
                                  {QStringLiteral("Cable plugged in"), {}}});
        QWidget* root = dialog->root;
        QCOMPARE(root->windowTitle(), QStringLiteral("Checks"));
        QCOMPARE(root->findChild<QLabel*>(QStringLiteral("heading"))->text(), QStringLiteral("Checks"));

        // Created row by row, left to right: also the keyboard order.
        QStringList names;
        for (QObject* child : root->children())
            if (child->isWidgetType())
                names << child->objectName();
        QCOMPARE(names, (QStringList{"heading", "accent", "start_button", "indicator_0", "step_label_0",
                                     "indicator_1", "step_label_1", "done_button_1"}));

        QVERIFY(start_button(*dialog)->isEnabled());
        for (int step : {0, 1}) {
            QLabel* shown = indicator(*dialog, step);
            QCOMPARE(shown->text(), QStringLiteral("..."));
            QCOMPARE(shown->font().family(), QStringLiteral("Roboto"));
            QVERIFY(shown->font().bold());
            QCOMPARE(shown->font().pixelSize(), 16);
            QCOMPARE(text_colour(shown), QColor(GREY));
            auto* label = root->findChild<QLabel*>(QStringLiteral("step_label_%1").arg(step));
            QCOMPARE(label->font().family(), QStringLiteral("Roboto"));
            QCOMPARE(text_colour(label), QColor(TEXT));
            QCOMPARE(shown->accessibleName(), QStringLiteral("Status of ") + label->text());
        }
        QVERIFY(!done_button(*dialog, 0));
        QCOMPARE(done_button(*dialog, 1)->text(), QStringLiteral("Done"));
        QVERIFY(!done_button(*dialog, 1)->isEnabled());
        QVERIFY(done_button(*dialog, 1)->accessibleName().contains(QStringLiteral("Cable plugged in")));
    }

    void without_steps_or_title()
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

    void spacing()
    {
        const auto dialog = open({{QStringLiteral("One"), [] { return true; }},
                                  {QStringLiteral("Two"), {}},
                                  {QStringLiteral("Three"), [] { return true; }}});
        QWidget* root = dialog->root;
        auto* grid = qobject_cast<QGridLayout*>(root->layout());
        grid->activate();

        const auto bottom = [](QWidget* widget) { return widget->y() + widget->height(); };
        QCOMPARE(tallest(grid, 3)->y() - bottom(start_button(*dialog)), 10);
        QCOMPARE(tallest(grid, 4)->y() - bottom(tallest(grid, 3)), 5);
        QCOMPARE(tallest(grid, 5)->y() - bottom(tallest(grid, 4)), 5);
        QCOMPARE(root->height() - bottom(tallest(grid, 5)), 10);
    }

    void run_order_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("errors");

        QTest::newRow("two passing steps")
            << QStringList{"pass", "pass"}
            << QStringList{"start off",
                           status(0, "...", GREY),
                           status(1, "...", GREY),
                           status(0, "Running", SUCCESS),
                           "display",
                           status(0, "Passed", SUCCESS),
                           status(1, "Running", SUCCESS),
                           "display",
                           status(1, "Passed", SUCCESS),
                           "start on"}
            << QStringList{};
        QTest::newRow("failing first step")
            << QStringList{"fail", "pass"}
            << QStringList{"start off",
                           status(0, "...", GREY),
                           status(1, "...", GREY),
                           status(0, "Running", SUCCESS),
                           "display",
                           status(0, "Failed", ERROR),
                           status(1, "Skipped", GREY),
                           "start on"}
            << QStringList{};
        QTest::newRow("failing last step")
            << QStringList{"pass", "fail"}
            << QStringList{"start off",
                           status(0, "...", GREY),
                           status(1, "...", GREY),
                           status(0, "Running", SUCCESS),
                           "display",
                           status(0, "Passed", SUCCESS),
                           status(1, "Running", SUCCESS),
                           "display",
                           status(1, "Failed", ERROR),
                           "start on"}
            << QStringList{};
        QTest::newRow("manual and automatic steps after a failure")
            << QStringList{"fail", "manual", "pass"}
            << QStringList{"start off",
                           status(0, "...", GREY),
                           status(1, "...", GREY),
                           status(2, "...", GREY),
                           status(0, "Running", SUCCESS),
                           "display",
                           status(0, "Failed", ERROR),
                           status(1, "Skipped", GREY),
                           status(2, "Skipped", GREY),
                           "start on"}
            << QStringList{};
        const QStringList thrown{"start off",
                                 status(0, "...", GREY),
                                 status(1, "...", GREY),
                                 status(0, "Running", SUCCESS),
                                 "display",
                                 status(0, "Failed", ERROR),
                                 status(1, "Skipped", GREY),
                                 "start on"};
        QTest::newRow("action throws an exception")
            << QStringList{"throw", "pass"} << thrown << QStringList{"Error: device on fire"};
        QTest::newRow("action throws something else")
            << QStringList{"throw int", "pass"} << thrown
            << QStringList{"Error: the step ended with an unknown failure"};
    }

    void run_order()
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
            QCOMPARE(counters[step]->calls.load(), changes.contains(status(step, "Running", SUCCESS)) ? 1 : 0);
        // A manual step that is skipped never asks for its button.
        for (const auto& [step, button] : dialog->buttons)
            QVERIFY(!button->isEnabled());
    }

    void manual_steps()
    {
        QStringList changes;
        const auto dialog = open({{QStringLiteral("Plug in"), {}}, {QStringLiteral("Switch on"), {}}}, &changes);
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
        QTest::qWait(300);  // several of the worker's looks at the button
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("Running"));
        QVERIFY(!start_button(*dialog)->isEnabled());

        QTest::mouseClick(second, Qt::LeftButton);
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("start on"));
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("Passed"));
        QCOMPARE(changes.filter(QStringLiteral("done")), (QStringList{"done 0 on", "done 1 on"}));

        // A second run waits for the operator again.
        QTest::mouseClick(start_button(*dialog), Qt::LeftButton);
        QTRY_VERIFY(first->isEnabled());
        QTest::qWait(300);
        QCOMPARE(indicator(*dialog, 0)->text(), QStringLiteral("Running"));
        QCOMPARE(indicator(*dialog, 1)->text(), QStringLiteral("..."));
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
        QCOMPARE(text_colour(indicator(*dialog, 1)), QColor(GREY));

        first->open = true;
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("start on"));
        QCOMPARE(changes.count(QStringLiteral("start off")), 1);
        QCOMPARE(first->calls.load(), 2);
        QCOMPARE(second->calls.load(), 2);
    }

    void closing_during_run_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("use_destroy");
        QTest::newRow("action running, frame closed") << false << false;
        QTest::newRow("action running, destroy()") << false << true;
        QTest::newRow("waiting for Done, frame closed") << true << false;
        QTest::newRow("waiting for Done, destroy()") << true << true;
    }

    void closing_during_run()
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

    void two_dialogs_at_once()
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

    void lives_while_window_open()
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

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
