#include "dialogs.h"

#include "colours.h"
#include "layout.h"
#include "console.h"
#include "contract.h"
#include "network.h"
#include "platform.h"
#include "text.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace {
// What a screen reader reads out for a status indicator: the step and its
// status, where the window shows "..." in words.
QString spoken_status(const QString& step, const char* status)
{
    const QString word = qstrcmp(status, "...") == 0 ? QStringLiteral("not run") : QString::fromLatin1(status);
    return step + QStringLiteral(": ") + word;
}
}  // namespace

Test::Test(const QString& title, std::vector<Step> step_list)
    : steps(std::move(step_list)),
      pause_between_looks([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); })
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("test_window"));
    QGridLayout* grid = setup_window(window.get(), WindowKind::Secondary, title);
    add_heading(grid, title, 3, 15);

    start_button = make_button(QStringLiteral("start_button"), QStringLiteral("Start"), 20, window.get());
    place(grid, start_button, 2, 0, Spacing().bottom(10), {}, 3);
    QObject::connect(start_button, &QPushButton::clicked, window.get(), [this] { dispatch_start(); });

    const int count = static_cast<int>(steps.size());
    for (int i = 0; i < count; ++i) {
        const int row = 3 + i;
        const int below = i + 1 == count ? 10 : 5;
        const QString& label_text = steps[i].label;

        // Roboto in bold: no font file names a family "Roboto Bold", so asking
        // for that name gave some other family, a different one on each system.
        auto* indicator = make_label(QStringLiteral("indicator_%1").arg(i), QStringLiteral("..."), QStringLiteral("Roboto"),
                                     8, GREY, window.get());
        QFont bold = indicator->font();
        bold.setBold(true);
        indicator->setFont(bold);
        // The name carries the status, so that a screen reader can tell it;
        // each change of it is announced to the reader as a change of name.
        indicator->setAccessibleName(spoken_status(label_text, "..."));
        // Room for every status from the start, so the window keeps its size during a run.
        int widest = 0;
        for (const char* status : {"...", "Running", "Passed", "Failed", "Skipped"})
            widest = std::max(widest, indicator->fontMetrics().horizontalAdvance(QLatin1String(status)));
        indicator->setMinimumWidth(widest);
        indicator->setAlignment(Qt::AlignCenter);
        place(grid, indicator, row, 0, Spacing().left(20).bottom(below));
        indicators.push_back(indicator);

        auto* label = make_label(QStringLiteral("step_label_%1").arg(i), label_text, QStringLiteral("Roboto"), 8, TEXT,
                                 window.get());
        place(grid, label, row, 1, Spacing().left(20).right(20).bottom(below));

        if (steps[i].action)
            continue;
        auto* done = make_button(QStringLiteral("done_button_%1").arg(i), QStringLiteral("Done"), 5, window.get());
        done->setAccessibleName(QStringLiteral("Done: ") + label_text);
        done->setEnabled(false);
        place(grid, done, row, 2, Spacing().right(20).bottom(below));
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
    const bool started = console::guarded([this] { std::thread([self = shared_from_this()] { self->run(); }).detach(); },
                                          QStringLiteral("cannot start the check: "));
    if (!started)
        running = false;
}

void Test::run() noexcept
{
    if (!console::guarded([this] { start(); }, QStringLiteral("the check stopped: ")))
        console::guarded([this] { set_start_usable(true); });
}

template <class Change>
void Test::run_on_ui_thread_and_wait(Change change)
{
    // Called on the UI thread, a blocking hand-over would wait for itself
    // for ever; a release build carries the change out at once instead.
    const bool on_ui_thread = QThread::currentThread() == qApp->thread();
    Q_ASSERT_X(!on_ui_thread, "Test::run_on_ui_thread_and_wait",
               "called on the UI thread, which would wait for itself for ever: only a check's worker may call it");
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
        on_ui_thread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
}

void Test::set_start_usable(bool usable)
{
    run_on_ui_thread_and_wait([this, usable] {
        start_button->setEnabled(usable);
        if (usable)
            running = false;  // together with the button, so a press is never lost
        return usable ? QStringLiteral("start on") : QStringLiteral("start off");
    });
}

void Test::show_status(int step, const char* text, const char* colour)
{
    run_on_ui_thread_and_wait([this, step, text, colour] {
        QLabel* indicator = indicators[static_cast<std::size_t>(step)];
        indicator->setText(QString::fromLatin1(text));
        set_label_colour(indicator, colour);
        indicator->setAccessibleName(spoken_status(steps[static_cast<std::size_t>(step)].label, text));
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
        if (failed) {
            show_status(i, "Skipped", GREY);
            continue;
        }
        show_status(i, "Running", SUCCESS);
        run_on_ui_thread_and_wait([this] {
            root->repaint();
            return QStringLiteral("display");
        });
        // A window closed at any point up to here starts no step. From here
        // on the step runs to its end, and its result is not shown.
        if (closed)
            return;
        const bool passed = run_step(i);
        failed = !passed;
        show_status(i, passed ? "Passed" : "Failed", passed ? SUCCESS : ERROR);
    }
    set_start_usable(true);
}

bool Test::run_step(int step)
{
    if (const auto& action = steps[static_cast<std::size_t>(step)].action) {
        bool passed = false;
        console::guarded([&] { passed = action(); });
        return passed;
    }
    run_on_ui_thread_and_wait([this, step] {
        buttons.at(step)->setEnabled(true);
        return QStringLiteral("done %1 on").arg(step);
    });
    std::atomic<bool>& clicked = button_click_states.at(step);
    while (!clicked.exchange(false) && !closed)
        pause_between_looks(std::chrono::milliseconds(100));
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
    // The mark is set while the close is carried out, before anything else
    // the UI thread does, so a run that sees it clear has not been closed.
    // The dialog outlives its window, so the hook may hold it plainly.
    Test* const raw = dialog.get();
    new EventHook(dialog->root, [raw](QEvent* event) {
        if (event->type() == QEvent::Close)
            raw->closed = true;
        return false;
    });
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

// Shown in place of each occurrence of the password. Always the same, so it
// tells nothing of the password's length.
const QString PASSWORD_MASK = QStringLiteral("********");
const QString LAUNCHER_FAILURE = QString::fromLatin1(contract::LAUNCHER_FAILURE);
// Up to this much text a launcher line waits in memory; a longer one waits
// in a temporary file.
constexpr qsizetype IN_MEMORY_LIMIT = 64 * 1024;
// The pieces in which a line is read back from its file.
constexpr qint64 READ_BACK_PIECE = 1024 * 1024;

// The check's console lines about the tunnel read "SSH {what}: {text} \n":
// a blank and a line break of their own before the console's.
QString ssh_line_start(const QString& what)
{
    return QStringLiteral("SSH ") + what + QStringLiteral(": ");
}
const QString SSH_LINE_END = QStringLiteral(" \n");

void write_ssh_line(const QString& what, const QString& text)
{
    console::write_line(ssh_line_start(what) + text + SSH_LINE_END);
}

// How a program that did not return ended, in words, or nothing when it
// returned.
QString crash_words(const platform::Exit& exit)
{
    switch (exit.how) {
    case platform::Exit::How::Returned:
        break;
    case platform::Exit::How::Signal:
        return QStringLiteral("by signal %1").arg(exit.code);
    case platform::Exit::How::CrashStatus:
        return QStringLiteral("with status 0x") + QString::number(exit.code, 16).toUpper().rightJustified(8, u'0');
    }
    return {};
}

}  // namespace

// One of the two console lines.
class LauncherTranscript::Line {
public:
    Line(const QString& what, const QString& password) : what(what), password(with_lf_line_breaks(password)) {}

    // Keeps what `bytes` make final, or with `last` all that is left, and
    // returns the newly decoded text, before masking (valid until the next
    // call).
    QStringView add(QByteArrayView bytes, bool last)
    {
        const QStringView text = decoder.decode(bytes, last);
        keep(mask(text, last));
        return text;
    }

    // Writes the line, whole. Throws, having written nothing, when its long
    // text could not be kept or cannot be read back whole.
    void write()
    {
        if (!file) {
            write_ssh_line(what, held);
            return;
        }
        if (!trouble.empty())
            throw std::runtime_error(trouble);
        // The file is read through once before the line is begun, so that
        // a line that cannot be read back is never left cut short. Only
        // while the text is copied do other lines wait.
        read_back([](QByteArrayView) {});
        console::LineInPieces line;
        line.write(ssh_line_start(what));
        read_back([&line](QByteArrayView piece) { line.write_utf8(piece); });
        line.write(SSH_LINE_END);
        line.end();
        file.reset();
    }

private:
    // `text` with each occurrence of the password replaced by the mask, left
    // to right as in one pass over the whole stream. Its last characters,
    // which the next piece may make the start of an occurrence, wait.
    QStringView mask(QStringView text, bool last)
    {
        if (password.isEmpty())
            return text;
        all.resize(0);
        all.append(text_waiting);
        all.append(text);
        shown.resize(0);
        qsizetype from = 0;
        for (qsizetype at; (at = find_password(all, from)) >= 0; from = at + password.size()) {
            shown.append(QStringView(all).mid(from, at - from));
            shown.append(PASSWORD_MASK);
        }
        qsizetype keep = last ? all.size() : std::max(from, all.size() - (password.size() - 1));
        if (keep > from && keep < all.size() && all[keep - 1].isHighSurrogate())
            --keep;  // a character in two halves stays whole
        shown.append(QStringView(all).mid(from, keep - from));
        text_waiting = all.mid(keep);
        return shown;
    }

    // The next occurrence of the password in `text` from `from`, or -1.
    // Qt 6.4 finds a short text by a rolling hash, one character at a time;
    // its search for one character is many times faster, and the password's
    // first character is rare enough in launcher output.
    qsizetype find_password(const QString& text, qsizetype from) const
    {
        const QStringView rest = QStringView(password).mid(1);
        for (qsizetype at = from; (at = text.indexOf(password.front(), at)) >= 0; ++at)
            if (QStringView(text).mid(at + 1).startsWith(rest))
                return at;
        return -1;
    }

    // Keeps `text` in memory, or once there is too much of it, in a
    // temporary file, as UTF-8: readable by the user alone, and on Linux
    // without a name, so it goes with the process however that ends. Where
    // no such file can be made, memory has to do.
    void keep(QStringView text)
    {
        if (!file) {
            held += text;
            if (held.size() <= IN_MEMORY_LIMIT || no_file)
                return;
            auto spill = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quorvel-launcher-XXXXXX"));
            if (!spill->open()) {
                no_file = true;
                return;
            }
            file = std::move(spill);
            append(std::exchange(held, QString()));
            return;
        }
        append(text);
    }

    void append(QStringView text)
    {
        if (!trouble.empty())
            return;  // the text is no longer whole
        const QByteArray bytes = to_utf8.encode(text);
        if (file->write(bytes) != bytes.size())
            trouble = cannot("keep", file->errorString());
        else
            kept += bytes.size();
    }

    // Hands the text kept in the file to `take`, in pieces that each end
    // with a whole character, as the console writes it: UTF-8. Throws when
    // the file cannot give back all of it.
    template <class Take>
    void read_back(Take take)
    {
        if (!file->seek(0))
            throw std::runtime_error(cannot("read back", file->errorString()));
        QByteArray piece;
        qint64 read = 0;
        for (QByteArray more; read < kept && !(more = file->read(std::min(READ_BACK_PIECE, kept - read))).isEmpty();) {
            read += more.size();
            piece += more;
            const auto cut = static_cast<qsizetype>(
                platform::utf8_incomplete_tail(piece.constData(), std::size_t(piece.size())));
            take(QByteArrayView(piece).chopped(cut));
            piece.remove(0, piece.size() - cut);
        }
        if (file->error() != QFileDevice::NoError)
            throw std::runtime_error(cannot("read back", file->errorString()));
        if (read < kept)
            throw std::runtime_error(cannot("read back", QStringLiteral("the file holds less than was put in")));
        take(QByteArrayView(piece));
    }

    // Names the folder, not the file: asked for its name, a temporary file
    // without one would get one.
    static std::string cannot(const char* doing, const QString& why)
    {
        return std::string("cannot ") + doing + " the launcher's long output in a temporary file in " +
               QDir::toNativeSeparators(QDir::tempPath()).toStdString() + ": " + why.toStdString();
    }

    const QString what;
    const QString password;
    CodePageDecoder decoder;
    QString text_waiting;
    QString all;
    QString shown;
    QString held;
    std::unique_ptr<QTemporaryFile> file;
    qint64 kept = 0;       // the bytes put in the file
    std::string trouble;   // why the file does not hold the whole text, once it does not
    bool no_file = false;  // none could be made
    QStringEncoder to_utf8{QStringEncoder::Utf8};
};

LauncherTranscript::LauncherTranscript(const QString& password)
    : out(std::make_unique<Line>(QStringLiteral("std output"), password)),
      err(std::make_unique<Line>(QStringLiteral("std error"), password))
{
}

LauncherTranscript::~LauncherTranscript() = default;

void LauncherTranscript::add(platform::Stream stream, const char* data, std::size_t size)
{
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    const bool last = size == 0;
    if (stream == platform::Stream::Output)
        out->add(bytes, last);
    else
        look_for_failure(err->add(bytes, last));
}

bool LauncherTranscript::write()
{
    const bool out_written = console::guarded([this] { out->write(); });
    const bool err_written = console::guarded([this] { err->write(); });
    return out_written && err_written;
}

// The failure text is looked for in the decoded error text as it comes,
// also where it straddles two pieces.
void LauncherTranscript::look_for_failure(QStringView text)
{
    const qsizetype overlap = LAUNCHER_FAILURE.size() - 1;
    QString across = failure_tail;
    across.append(text.left(overlap));
    failure_seen = failure_seen || text.contains(LAUNCHER_FAILURE) || across.contains(LAUNCHER_FAILURE);
    failure_tail.append(text.right(overlap));
    failure_tail = failure_tail.right(overlap);
}

namespace {
// Called before the window is built, so the lines come first whatever
// building it does.
QString write_target_and_return_title(const QString& ip, const QString& port)
{
    write_ssh_line(QStringLiteral("host IP Address"), ip);
    write_ssh_line(QStringLiteral("port"), port);
    return QStringLiteral("Tunnel");
}
}  // namespace

TunnelDialog::TunnelDialog(const QString& ip, const QString& port_text, const QString& password_text)
    : Test(write_target_and_return_title(ip, port_text),
           {{QStringLiteral("Device can be contacted"), [this] { return contactable_test(); }},
            {QStringLiteral("Open tunnel"), [this] { return ssh_open_tunnel_test(); }}}),
      ip_address(ip), port(port_text), password(password_text)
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
    const std::string path = contract::launcher_path(directory);
    write_ssh_line(QStringLiteral("executable path"), QString::fromStdString(path));
    // Without a working directory (it was deleted) the path would point at
    // the root folder, where anybody might have put a program.
    if (directory.empty() || !platform::is_regular_file(path))
        return false;
    write_ssh_line(QStringLiteral("host"), ip_address);
    write_ssh_line(QStringLiteral("port"), port);

    LauncherTranscript transcript(password);
    const std::optional<platform::Exit> exit = platform::run_program(
        path, {decimal_address(ip_address).toStdString(), port.toStdString(), password.toStdString()},
        platform::Lookup::ExactPath, platform::ErrorOutput::Captured,
        [&transcript](platform::Stream stream, const char* data, std::size_t size) { transcript.add(stream, data, size); });
    if (!exit) {
        console::write_line(QStringLiteral("SSH launcher could not be started \n"));
        return false;
    }
    const bool written = transcript.write();
    // A launcher that was ended before it could report fails, whatever it wrote.
    const QString crash = crash_words(*exit);
    if (!crash.isEmpty())
        console::write_line(QStringLiteral("SSH launcher ended ") + crash + SSH_LINE_END);
    return written && crash.isEmpty() && !transcript.failed();
}
