#include "dialogs.h"

#include "colours.h"
#include "console.h"
#include "network.h"
#include "platform.h"
#include "resources.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringBuilder>
#include <QStringDecoder>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

Test::Test(const QString& title, std::vector<Step> step_list) : steps(std::move(step_list))
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("test_window"));
    QGridLayout* grid = setup_window(window.get(), WindowKind::Secondary, title);
    add_heading(grid, title, 3, 15);

    start_button = make_button(QStringLiteral("Start"), 20, window.get());
    start_button->setObjectName(QStringLiteral("start_button"));
    place(grid, start_button, 2, 0, {0, 0, 0, 10}, {}, 3);
    QObject::connect(start_button, &QPushButton::clicked, window.get(), [this] { dispatch_start(); });

    const int count = static_cast<int>(steps.size());
    for (int i = 0; i < count; ++i) {
        const int row = 3 + i;
        const int below = i + 1 == count ? 10 : 5;
        const QString& label_text = steps[i].label;

        // Roboto in bold: no font file names a family "Roboto Bold", so asking
        // for that name gave some other family, a different one on each system.
        auto* indicator = make_label(QStringLiteral("..."), QStringLiteral("Roboto"), 8, GREY, window.get());
        QFont bold = indicator->font();
        bold.setBold(true);
        indicator->setFont(bold);
        indicator->setObjectName(QStringLiteral("indicator_%1").arg(i));
        indicator->setAccessibleName(QStringLiteral("Status of ") + label_text);
        // Room for every status from the start, so the window keeps its size during a run.
        int widest = 0;
        for (const char* status : {"...", "Running", "Passed", "Failed", "Skipped"})
            widest = std::max(widest, indicator->fontMetrics().horizontalAdvance(QLatin1String(status)));
        indicator->setMinimumWidth(widest);
        indicator->setAlignment(Qt::AlignCenter);
        place(grid, indicator, row, 0, {20, 0, 0, below});
        indicators.push_back(indicator);

        auto* label = make_label(label_text, QStringLiteral("Roboto"), 8, TEXT, window.get());
        label->setObjectName(QStringLiteral("step_label_%1").arg(i));
        place(grid, label, row, 1, {20, 20, 0, below});

        if (steps[i].action)
            continue;
        auto* done = make_button(QStringLiteral("Done"), 5, window.get());
        done->setObjectName(QStringLiteral("done_button_%1").arg(i));
        done->setAccessibleName(QStringLiteral("Done: ") + label_text);
        done->setEnabled(false);
        place(grid, done, row, 2, {0, 20, 0, below});
        QObject::connect(done, &QPushButton::clicked, window.get(), [this, i] { register_click(i); });
        buttons[i] = done;
        button_click_states[i].store(false);
    }

    root = window.release();
    root->show();
}

Test::~Test()
{
    // Only a dialog made without open_dialog() can outlive its window's
    // close; it may end on the worker thread, so the window goes later.
    if (root)
        root->deleteLater();
}

void Test::dispatch_start()
{
    if (running.exchange(true))
        return;
    try {
        std::thread([self = shared_from_this()] { self->start(); }).detach();
    } catch (const std::system_error& e) {
        running = false;
        console::report(e, QStringLiteral("cannot start the check: "));
    }
}

template <class Change>
void Test::request(Change change)
{
    if (closed)
        return;
    // Blocking: the worker goes on only once the window shows the change.
    // qApp outlives every window, so the call itself is never lost.
    QMetaObject::invokeMethod(
        qApp,
        [this, change] {
            // A closed window is hidden at once and deleted a little later.
            if (!root || !root->isVisible()) {
                closed = true;
                return;
            }
            const QString done = change();
            if (on_change)
                on_change(done);
        },
        Qt::BlockingQueuedConnection);
}

void Test::set_start_usable(bool usable)
{
    request([this, usable] {
        start_button->setEnabled(usable);
        if (usable)
            running = false;  // together with the button, so a press is never lost
        return usable ? QStringLiteral("start on") : QStringLiteral("start off");
    });
}

void Test::show_status(int step, const char* text, const char* colour)
{
    request([this, step, text, colour] {
        QLabel* indicator = indicators[static_cast<std::size_t>(step)];
        indicator->setText(QString::fromLatin1(text));
        set_label_colour(indicator, colour);
        return QStringLiteral("indicator %1: %2 %3").arg(step).arg(QLatin1String(text), QLatin1String(colour));
    });
}

void Test::start()
{
    set_start_usable(false);
    const int count = static_cast<int>(steps.size());
    for (int i = 0; i < count; ++i)
        show_status(i, "...", GREY);
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        if (closed)
            return;
        if (failed) {
            show_status(i, "Skipped", GREY);
            continue;
        }
        show_status(i, "Running", SUCCESS);
        request([this] {
            root->repaint();
            return QStringLiteral("display");
        });
        const bool passed = run_step(i);
        if (closed)
            return;  // the result of a step that outlived its window is not shown
        failed = !passed;
        show_status(i, passed ? "Passed" : "Failed", passed ? SUCCESS : ERROR);
    }
    set_start_usable(true);
}

bool Test::run_step(int step)
{
    if (const auto& action = steps[static_cast<std::size_t>(step)].action) {
        try {
            return action();
        } catch (const std::exception& e) {
            console::report(e);
        } catch (...) {
            console::write_error(QStringLiteral("Error: the step ended with an unknown failure"));
        }
        return false;
    }
    request([this, step] {
        buttons.at(step)->setEnabled(true);
        return QStringLiteral("done %1 on").arg(step);
    });
    std::atomic<bool>& clicked = button_click_states.at(step);
    while (!clicked.exchange(false) && !closed)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

void Test::register_click(int step)
{
    const auto button = buttons.find(step);
    if (!root || button == buttons.end())
        return;
    button->second->setEnabled(false);
    button_click_states.at(step) = true;
}

void Test::destroy()
{
    if (root)
        root->close();
}

namespace detail {
void keep_alive_while_open(const std::shared_ptr<Test>& dialog)
{
    // By the time `destroyed` arrives the window is beyond use, and the
    // dialog must not touch it again; if a run is going, its worker holds the
    // dialog until it ends.
    QObject::connect(dialog->root, &QObject::destroyed, qApp, [keep = dialog]() mutable {
        keep->closed = true;
        // The window is half torn down here, yet the pointer still reads as
        // set; clear it so a last release on the worker cannot reach it.
        keep->root = nullptr;
        keep.reset();
    });
}
}  // namespace detail

namespace {

// A captured stream as text: decoded in the system's code page (a sequence
// cut off at the end counts as a bad one), line breaks made LF. The bytes are
// released at once; the streams can be large.
QString launcher_text(std::string& bytes)
{
    QStringDecoder decode(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    QString text = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    std::string().swap(bytes);
    return with_lf_line_breaks(std::move(text));
}

// The password never reaches the console, not even when a launcher echoes
// it. A line that holds it is left out whole: masking just the password
// inside a known text would show where, and so what, it is.
QString masked(const QString& text, const QString& password)
{
    if (password.isEmpty() || !text.contains(password))
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.contains(password))
            line = QStringLiteral("(a line that held the password is left out)");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

namespace {
// Writes what the dialog is for before its window is built, and gives its
// title.
QString announce(const QString& ip, const QString& port)
{
    console::write_line(QStringLiteral("SSH host IP Address: ") + ip + QStringLiteral(" \n"));
    console::write_line(QStringLiteral("SSH port: ") + port + QStringLiteral(" \n"));
    return QStringLiteral("Tunnel");
}
}  // namespace

TunnelDialog::TunnelDialog(const QString& ip, const QString& port_text, const QString& password_text)
    : Test(announce(ip, port_text),
           {{QStringLiteral("Device can be contacted"), [this] { return contactable_test(); }},
            {QStringLiteral("Open tunnel"), [this] { return ssh_open_tunnel_test(); }}}),
      ip_address(ip),
      port(port_text),
      password(password_text)
{
}

bool TunnelDialog::contactable_test()
{
    return ping(ip_address);
}

bool TunnelDialog::ssh_open_tunnel_test()
{
    console::write_line(QStringLiteral("SSH Open Tunnel Test  \n"));
    const std::string directory = platform::current_directory();
    const std::string path = directory + platform::launcher_path_suffix();
    console::write_line(QStringLiteral("SSH executable path: ") + QString::fromStdString(path) + QStringLiteral(" \n"));
    // Without a working directory (it was deleted) the path would point at
    // the root folder, where anybody might have put a program.
    if (directory.empty() || !platform::is_regular_file(path))
        return false;
    console::write_line(QStringLiteral("SSH host: ") + ip_address + QStringLiteral(" \n"));
    console::write_line(QStringLiteral("SSH port: ") + port + QStringLiteral(" \n"));

    platform::ProcessResult result = platform::run_program(
        path, {decimal_address(ip_address).toStdString(), port.toStdString(), password.toStdString()}, false, true);
    if (!result.started) {
        console::write_line(QStringLiteral("SSH launcher could not be started \n"));
        return false;
    }
    console::write_line(QStringLiteral("SSH std output: ") % masked(launcher_text(result.out), password) %
                        QStringLiteral(" \n"));
    const QString err = launcher_text(result.err);
    console::write_line(QStringLiteral("SSH std error: ") % masked(err, password) % QStringLiteral(" \n"));
    // The launcher's own wording, misspelt as it is.
    return !err.contains(QLatin1String("Unhandeled exception"));
}
