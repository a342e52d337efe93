// Check dialogs: a window that runs a list of steps in order on a worker
// thread with a status per step, and the "Tunnel" check built on it.
#pragma once

#include "platform.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;
class Test;

namespace detail {
// Holds `dialog` until its window has been closed.
void keep_alive_while_open(const std::shared_ptr<Test>& dialog);
}  // namespace detail

// One entry of a step list. A step without an action is a manual step: it
// passes when the operator presses its "Done" button.
struct Step {
    QString label;
    std::function<bool()> action;
};

// `Test` is the step-runner dialog, not a test: the check dialog that runs a
// list of steps. Create it with open_dialog(): while its window is open, and
// while a run is in progress, the dialog keeps itself alive.
class Test : public std::enable_shared_from_this<Test> {
public:
    explicit Test(const QString& title = QStringLiteral("Test"), std::vector<Step> steps = {});
    virtual ~Test();
    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;

    // Command of "Start": starts one run on a new background thread unless a
    // run of this dialog is in progress. Returns at once.
    void dispatch_start();
    // The run itself, on the worker thread.
    void start();
    // Command of the "Done" button of manual step `step`.
    void register_click(int step);
    // Closes the window; a run in progress ends without touching it again.
    void destroy();

    QPointer<QWidget> root;
    QPushButton* start_button = nullptr;
    std::vector<Step> steps;
    std::vector<QLabel*> indicators;
    std::map<int, QPushButton*> buttons;
    std::map<int, std::atomic<bool>> button_click_states;

    // For tests: called on the UI thread after each change a run has made to
    // the window, with what it did ("start off", "indicator 0: Running
    // #33AA00", "display", "done 1 on", "start on").
    std::function<void(const QString& change)> on_change;
    // For tests: how the worker waits between two looks at a manual step's
    // click flag, with the time to wait; by default it sleeps that long.
    std::function<void(std::chrono::milliseconds)> pause_between_looks;

private:
    friend void detail::keep_alive_while_open(const std::shared_ptr<Test>& dialog);

    // The worker thread's body: the run, and a failure outside the actions
    // reported and the run ended rather than the process.
    void run() noexcept;
    // From the worker: has the UI thread carry out `change` and waits for it.
    template <class Change>
    void run_on_ui_thread_and_wait(Change change);
    void set_start_usable(bool usable);
    void show_status(int step, const char* text, const char* colour);
    bool run_step(int step);

    std::atomic<bool> running{false};
    // Set on the UI thread the moment the window closes: the run hands over
    // no further change and starts no further step.
    std::atomic<bool> closed{false};
};

// Creates a dialog of type D and shows it.
template <class D, class... Args>
std::shared_ptr<D> open_dialog(Args&&... args)
{
    auto dialog = std::make_shared<D>(std::forward<Args>(args)...);
    detail::keep_alive_while_open(dialog);
    return dialog;
}

// The console lines of the tunnel launcher's output, "SSH std output:
// {text} \n" and then "SSH std error: {text} \n", made from the pieces in
// which the output arrives: decoded in the system's code page, line breaks
// made LF and the password masked, exactly as if each stream had been read
// whole. Nothing is written until write(), once the launcher has exited, so
// the console is never held while a launcher runs; a text too long to keep
// in memory waits in a temporary file of the user's own until then.
class LauncherTranscript {
public:
    explicit LauncherTranscript(const QString& password);
    ~LauncherTranscript();
    LauncherTranscript(const LauncherTranscript&) = delete;
    LauncherTranscript& operator=(const LauncherTranscript&) = delete;

    // A piece of `stream`; `size` 0 ends the stream.
    void add(platform::Stream stream, const char* data, std::size_t size);
    // Writes the two lines, once both streams have ended. A line whose long
    // text cannot be kept or read back whole is not written at all: an error
    // report stands in its place, and the other line is written all the
    // same. Returns whether both lines were written.
    bool write();
    // Whether the error text holds "Unhandeled exception", the launcher's
    // failure report; final once both streams have ended.
    bool failed() const { return failure_seen; }

private:
    class Line;
    void look_for_failure(QStringView text);

    std::unique_ptr<Line> out, err;
    bool failure_seen = false;
    QString failure_tail;  // the error text's end, where the failure text may begin
};

// The "Tunnel" check: can the device be reached, and does the tunnel
// launcher open a tunnel to it.
class TunnelDialog : public Test {
public:
    TunnelDialog(const QString& ip_address, const QString& port, const QString& password);

    bool contactable_test();
    bool ssh_open_tunnel_test();

    const QString ip_address;
    const QString port;
    const QString password;
};
