// The "Tunnel" check: the ping probe and the tunnel launcher step, with a
// stand-in ping put first on PATH and stand-in launchers in the temporary
// working directory, and the check opened from the main window. Nothing here
// sends traffic anywhere but to 127.0.0.1.
#include "cmdline.h"
#include "dialogs.h"
#include "fixture.h"
#include "main.h"
#include "network.h"
#include "platform.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const QString PING = program_file(QStringLiteral("bin/ping"));

// What marks a reply in ping's output: Windows' ping writes "TTL=64",
// iputils' ping "ttl=64".
QByteArray marker()
{
    // The Windows marker has no equals sign, so it also matches a line such as "TTL expired in
    // transit". The comparison is case-sensitive on both systems; the row "marker in other
    // capitals" holds that.
    return ON_WINDOWS ? "TTL" : "ttl=";
}

// ping's arguments after its name, as its command line reads "ping {ip} -n
// {count}" on Windows; iputils' ping takes the count with -c.
QStringList ping_arguments(const QString& ip, int count)
{
    return {ip, ON_WINDOWS ? QStringLiteral("-n") : QStringLiteral("-c"), QString::number(count)};
}

// The files that this process keeps open in `folder`. On Linux Qt makes a
// temporary file without a name (O_TMPFILE), found only through the
// process's descriptors; elsewhere it has one in the folder.
QFileInfoList files_kept_in(const QString& folder)
{
#ifdef Q_OS_LINUX
    // A nameless file's link points to a path that does not exist, and Qt lists such broken links
    // only with QDir::System. The slash added to the folder keeps a sibling such as "tmp2" from
    // matching "tmp". Each entry's file name is the descriptor's number, which
    // long_output_not_kept_whole_is_left_out relies on.
    QFileInfoList kept;
    for (const QFileInfo& open : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (open.symLinkTarget().startsWith(folder + QLatin1Char('/')))
            kept << open;
    return kept;
#else
    // Without /proc this lists the plain files in the folder, whoever has them open, so the folder
    // must hold nothing else; private_temp_folder() gives one of its own.
    return QDir(folder).entryInfoList(QDir::Files);
#endif
}

// Where the system looks for its temporary folder.
const char* const TEMP_VARIABLE = ON_WINDOWS ? "TMP" : "TMPDIR";

// A child part (run_child_part): the ping of 127.0.0.1, in a process of
// its own, whose standard error the test reads.
const QString PING_IN_CHILD = QStringLiteral("ping 127.0.0.1");

// Finds a button by its object name, not by the text it shows, at whatever depth it sits in the
// window. The result is null when there is no such button, and callers use it unchecked.
QPushButton* button(QWidget* window, const QString& name)
{
    return window->findChild<QPushButton*>(name);
}

// Counts windows by title and visibility, so a check that has been closed but not yet deleted is
// left out, and so is the main window.
QList<QWidget*> open_tunnel_windows()
{
    QList<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == QLatin1String("Tunnel"))
            windows << window;
    return windows;
}

}  // namespace

class TestTunnel : public QObject {
    Q_OBJECT

    std::unique_ptr<WorkDir> work;
    // Tests replace it in mid-course with new_console() to drop the lines written so far, chiefly
    // the two that opening a check writes.
    std::unique_ptr<ConsoleCapture> console;
    // PATH as it was before the first test. stand_in_ping() builds on this value rather than on
    // the current one, so repeated calls do not pile up folders.
    QByteArray saved_path;
    // The value of TEMP_VARIABLE before the first test, put back by cleanup() after
    // private_temp_folder() has changed it.
    QByteArray saved_temp;
    // Weak references, so that the list keeps no check alive itself: cleanup() uses it to see when
    // each check has really gone, and a strong one would make that wait endless.
    std::vector<std::weak_ptr<Test>> opened;

    // Starts the console capture afresh.
    void new_console()
    {
        // The old capture has to end before the next begins. A plain assignment would build the
        // new one first, and the two would overlap.
        console.reset();
        console = std::make_unique<ConsoleCapture>();
    }

    // A ping first on PATH that records its arguments and prints `reply`,
    // and `complaint` to its standard error.
    void stand_in_ping(const QByteArray& reply, int exit_code = 0, const QByteArray& complaint = {})
    {
        // The exit code and the error output are separate from the reply, so a test can show that
        // neither decides the result. The recorded arguments land in "ping-args", to be read back
        // with recorded().
        StandIn ping;
        ping.record_args = work->path(QStringLiteral("ping-args"));
        ping.out = reply;
        ping.err = complaint;
        ping.exit_code = exit_code;
        write_stand_in(*work, PING, ping);
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(work->path(QStringLiteral("bin")))) +
                            QDir::listSeparator().toLatin1() + saved_path);
    }

    // A launcher that records its arguments, writes `out` and `err` and ends
    // with `exit_code`; `behaviour` adds the rest.
    void stand_in_launcher(const QByteArray& out, const QByteArray& err, int exit_code = 0, StandIn behaviour = {})
    {
        // These four fields are overwritten whatever the caller put in `behaviour`, so set only
        // the others there, such as wait_for, echo_args or crashes. There is one launcher file per
        // working directory: a second call replaces the first.
        behaviour.record_args = work->path(QStringLiteral("launcher-args"));
        behaviour.out = out;
        behaviour.err = err;
        behaviour.exit_code = exit_code;
        write_stand_in(*work, LAUNCHER, behaviour);
    }

    // The arguments a stand-in received, or none when it never ran.
    QStringList recorded(const QString& name) const
    {
        // Each argument ends with a zero byte, so empty ones survive: an address followed by an
        // empty port and password is read back as three entries, not one.
        QFile file(work->path(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Splitting "a\0b\0" gives "a", "b" and an empty rest after the last zero byte; that rest
        // is what the next line takes off. An empty file also gives one empty entry, so the list
        // is never empty there.
        QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
        arguments.removeLast();  // after the last terminator
        return arguments;
    }

    // Makes a fresh folder of the working directory the temporary folder,
    // until cleanup().
    QString private_temp_folder()
    {
        // Call it before the launcher's output starts to arrive, as the folder counts when the
        // temporary file is made. It lies inside the working directory and goes with it.
        const QString folder = work->path(QStringLiteral("tmp"));
        QDir().mkpath(folder);
        qputenv(TEMP_VARIABLE, QFile::encodeName(QDir::toNativeSeparators(folder)));
        return folder;
    }

    // Worked out from the current directory at each call, so it follows the WorkDir in use, also
    // after a test has swapped that for another.
    QString launcher_path() const { return QString::fromStdString(contract::launcher_path(platform::current_directory())); }

    // Opening a check already writes two lines, the host's address and the port. Tests that
    // compare only what a run writes call new_console() after this. Tests open their checks here,
    // or add them to `opened` by hand, so that cleanup() waits for them.
    std::shared_ptr<TunnelDialog> open_tunnel(const QString& ip, const QString& port, const QString& password)
    {
        auto dialog = open_dialog<TunnelDialog>(ip, port, password);
        opened.push_back(dialog);
        return dialog;
    }

    // What ssh_open_tunnel_test writes up to and including the port.
    QStringList launcher_preamble(const QString& ip, const QString& port) const
    {
        // The address stands here as it was typed, although the launcher receives it in decimal.
        // The order matters: when there is no launcher file, the step stops after the first two of
        // these lines.
        return {QStringLiteral("SSH Open Tunnel Test  \n"),
                QStringLiteral("SSH executable path: ") + launcher_path() + " \n",
                QStringLiteral("SSH host: ") + ip + " \n", QStringLiteral("SSH port: ") + port + " \n"};
    }

private Q_SLOTS:
    void initTestCase()
    {
        saved_path = qgetenv("PATH");
        saved_temp = qgetenv(TEMP_VARIABLE);
    }

    void init()
    {
        work = std::make_unique<WorkDir>();
        new_console();
    }

    // The order is part of the contract: release the launchers, close the windows, wait for the
    // checks to go, and only then take away the environment, the capture and the folder they use.
    void cleanup()
    {
        work->write(QStringLiteral("release"), "");  // a stand-in still waiting ends
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        // A run holds its check until its launcher has ended, so an expired reference means that
        // no run is left to write to the console or to look for its files. The wait also keeps the
        // event loop turning, which the closing windows need.
        for (const auto& weak : opened)
            QTRY_VERIFY(weak.expired());
        opened.clear();
        qputenv("PATH", saved_path);
        qputenv(TEMP_VARIABLE, saved_temp);
        console.reset();
        work.reset();
    }

    void address_groups_with_leading_zeros_are_not_read_as_octal_data()
    {
        // The rows cover what is rewritten, namely four groups of digits, and what must come back
        // exactly as typed, such as host names, IPv6 and incomplete addresses.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("decimal");
        QTest::newRow("leading zeros") << "01.002.3.4"
                                       << "1.2.3.4";
        // Read as octal, 0177 is 127, which would turn this address into loopback. The decimal
        // reading keeps 177.
        QTest::newRow("would be octal") << "0177.0.0.1"
                                        << "177.0.0.1";
        // A group of zeros shrinks to a single 0 and never to nothing, and 010 becomes 10, where
        // an octal reading would give 8.
        QTest::newRow("all zeros") << "000.00.0.010"
                                   << "0.0.0.10";
        QTest::newRow("trailing zeros stay") << "127.100.0.200"
                                             << "127.100.0.200";
        QTest::newRow("already decimal") << "127.0.0.1"
                                         << "127.0.0.1";
        QTest::newRow("host name") << "cam01.local"
                                   << "cam01.local";
        // One empty group leaves the whole text alone: even the leading 01 keeps its zero.
        QTest::newRow("empty group") << "01..2.3"
                                     << "01..2.3";
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "::1";
        QTest::newRow("empty") << ""
                               << "";
    }

    void address_groups_with_leading_zeros_are_not_read_as_octal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, decimal);
        // Called without the ping or the launcher, since both steps depend on this conversion and
        // their tests look at only a few addresses.
        QCOMPARE(::decimal_address(typed), decimal);
    }

    void ping_passes_only_on_a_reply_marker_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("replied");
        const QByteArray m = marker();
        // Swaps the marker's capitals whichever way round it is: "TTL" becomes "ttl" on Windows,
        // and "ttl=" becomes "TTL=" elsewhere.
        const QByteArray other_case = m == m.toLower() ? m.toUpper() : m.toLower();
        QTest::newRow("reply line") << "64 bytes from 127.0.0.1: icmp_seq=1 " + m + "64 time=0.03 ms\n" << 0 << true;
        QTest::newRow("time to live ran out on the way")
            << (ON_WINDOWS ? QByteArray("Reply from 127.0.0.2: TTL expired in transit.\n")
                           : QByteArray("From 127.0.0.2 icmp_seq=1 Time to live exceeded\n"))
            << 1 << true;
        // The marker counts wherever it stands. Neither a word boundary nor a finished line is
        // asked for.
        QTest::newRow("marker inside a word, no line break") << "xx" + m + "yy" << 0 << true;
        // The exit code 1 does not outweigh a reply that has been printed.
        QTest::newRow("reply though ping reports an error") << "partial " + m + "64\n" << 1 << true;
        QTest::newRow("marker in other capitals") << "64 bytes: " + other_case + "64\n" << 0 << false;
        // Puts a line break after the marker's second character, as in "tt" and "l=" on two lines.
        // The lines must not be joined before the search.
        QTest::newRow("marker broken by a line break") << m.left(2) + "\n" + m.mid(2) << 0 << false;
        QTest::newRow("no reply") << QByteArray("Request timeout for icmp_seq 0\n") << 1 << false;
        QTest::newRow("no output") << QByteArray() << 1 << false;
        // The last two bad bytes begin a three-byte character that never finishes, right in front
        // of the marker. A decoder that took the marker's first byte as the missing third would
        // lose the reply.
        QTest::newRow("invalid UTF-8 beside a reply") << "\xff\xfe\xe2\x82" + m + "64\n" << 0 << true;
    }

    void ping_passes_only_on_a_reply_marker()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, exit_code);
        QFETCH(bool, replied);
        stand_in_ping(reply, exit_code);
        // Checked before the probe runs, so that a mistake in the PATH set-up fails here instead
        // of quietly testing the system's ping.
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("ping")), work->path(PING));

        QCOMPARE(ping(QStringLiteral("127.0.0.1")), replied);
        // No count was given in the call, so this also pins the default of 2 echo requests.
        QCOMPARE(recorded(QStringLiteral("ping-args")), ping_arguments(QStringLiteral("127.0.0.1"), 2));
        QCOMPARE(console->lines(), QStringList{replied ? QStringLiteral("127.0.0.1 : Successful Ping")
                                                       : QStringLiteral("127.0.0.1 : Failed Ping")});
    }

    void ping_gets_decimal_address_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("decimal");
        // Loopback either way, read as octal or as decimal.
        QTest::newRow("leading zeros") << "0127.000.000.01" << 2 << "127.0.0.1";
        // The last group would be 8 if read as octal and is 10 in decimal, so the recorded
        // argument tells which reading took place.
        QTest::newRow("would be octal") << "127.0.0.010" << 2 << "127.0.0.10";
        QTest::newRow("another count") << "127.0.0.1" << 5 << "127.0.0.1";
    }

    void ping_gets_decimal_address()
    {
        QFETCH(QString, typed);
        QFETCH(int, count);
        QFETCH(QString, decimal);
        // The bare marker is reply enough, as these rows are about the arguments and not about the
        // answer.
        stand_in_ping(marker());
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("ping")), work->path(PING));

        QVERIFY(ping(typed, count));
        QCOMPARE(recorded(QStringLiteral("ping-args")), ping_arguments(decimal, count));
        // The console names the address as the user typed it, while the recorded argument above is
        // the decimal form.
        QCOMPARE(console->lines(), QStringList{typed + QStringLiteral(" : Successful Ping")});
    }

    // What ping writes to its standard error is the program's own, on its
    // console, not taken for ping's answer.
    void ping_error_output_shows_on_the_console()
    {
        stand_in_ping("64 bytes from 127.0.0.1: " + marker() + "64\n", 0, "ping: warning: the network is slow\n");
        // ping inherits the standard error of the process that starts it, so the check runs in a
        // child whose streams can be read from outside. main() recognises the part's name and
        // calls ping() there. The child takes over the PATH that stand_in_ping() has just set.
        const platform::ProcessResult child = run_child_part(PING_IN_CHILD);
        QVERIFY(child.started);
        QVERIFY2(child.err.find("ping: warning: the network is slow\n") != std::string::npos, child.err.c_str());
        // The child's standard output holds the result line alone, which shows that the warning
        // was not mixed into it.
        QCOMPARE(QByteArray::fromStdString(child.out).trimmed(), QByteArray("127.0.0.1 : Successful Ping"));
    }

    void ping_that_cannot_start_counts_as_no_reply_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("no ping on PATH") << false;
        QTest::newRow("ping not a program it can run") << true;
    }

    void ping_that_cannot_start_counts_as_no_reply()
    {
        QFETCH(bool, present);
        // The folder exists in both rows, so the first tests a folder without a ping and not a
        // PATH entry that leads nowhere.
        QDir().mkpath(work->path(QStringLiteral("bin")));
        if (present)
            work->write(PING, "#!/bin/sh\necho " + marker() + "\n");  // on Windows: text in an .exe
        // PATH holds this one folder and not the saved value, or the system's ping would be found
        // and would answer.
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(work->path(QStringLiteral("bin")))));

        QVERIFY(!ping(QStringLiteral("127.0.0.1")));
        QCOMPARE(console->lines(), QStringList{QStringLiteral("127.0.0.1 : Failed Ping")});
    }

    // An empty or relative PATH entry names the working directory, where
    // anybody may have left a program called ping.
    void ping_only_from_absolute_path_entries_data()
    {
        // In the rows a colon stands for the system's list separator, and {bin} and {nowhere} for
        // folders that are known only once the working directory exists.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("replied");
        QTest::newRow("empty entry first") << ":{bin}" << true;
        QTest::newRow("dot entry first") << ".:{bin}" << true;
        QTest::newRow("relative folder first") << "planted:{bin}" << true;
        // The trailing colon makes an empty last entry. The folder before it does not exist, so
        // only the ping planted in the working directory could answer, and no reply is the right
        // result.
        QTest::newRow("trailing colon") << "{nowhere}:" << false;
        QTest::newRow("only empty and relative entries") << "::.:planted" << false;
    }

    void ping_only_from_absolute_path_entries()
    {
        QFETCH(QString, path);
        QFETCH(bool, replied);
        stand_in_ping("64 bytes from 127.0.0.1: " + marker() + "64\n");
        StandIn planted;
        planted.record_args = work->path(QStringLiteral("planted-ran"));
        planted.out = marker() + "\n";
        // One planted ping lies in the working directory itself, for the empty and dot entries,
        // and one in "planted", for the relative folder. Both would give a passing reply and leave
        // the same trace, so a single file tells whether either ran.
        write_stand_in(*work, program_file(QStringLiteral("ping")), planted);
        write_stand_in(*work, program_file(QStringLiteral("planted/ping")), planted);
        // The separators are replaced before the folders are filled in: a Windows path has a colon
        // after its drive letter, which would otherwise be changed as well.
        path.replace(QLatin1Char(':'), QDir::listSeparator())
            .replace(QStringLiteral("{bin}"), QDir::toNativeSeparators(work->path(QStringLiteral("bin"))))
            .replace(QStringLiteral("{nowhere}"), QDir::toNativeSeparators(work->path(QStringLiteral("nowhere"))));
        qputenv("PATH", QFile::encodeName(path));

        QCOMPARE(ping(QStringLiteral("127.0.0.1")), replied);
        QVERIFY(!QFile::exists(work->path(QStringLiteral("planted-ran"))));
        // In the rows that pass, the relative entries come first, so this shows that they were
        // skipped and the search went on to bin.
        QCOMPARE(QFile::exists(work->path(QStringLiteral("ping-args"))), replied);
    }

    // A descriptor that some library opened without close-on-exec must not
    // live on in ping or in the launcher (and in the tunnel it leaves behind).
    void started_programs_inherit_no_other_descriptor_data()
    {
        // Both ways of finding a program are covered, as each check uses a different one of them.
        QTest::addColumn<bool>("search_path");
        QTest::newRow("looked up on PATH, as ping") << true;
        QTest::newRow("started by its path, as the launcher") << false;
    }

    void started_programs_inherit_no_other_descriptor()
    {
#ifndef Q_OS_UNIX
        QSKIP("a Unix case: platform_win_test checks the Windows starter's explicit handle list");
#else
        QFETCH(bool, search_path);
        // F_DUPFD gives the lowest free number from 100 up, well clear of the streams and of the
        // low numbers the script probes. Unlike F_DUPFD_CLOEXEC, it leaves the copy open across
        // exec, as a careless library would.
        const int leaked = fcntl(STDIN_FILENO, F_DUPFD, 100);  // without FD_CLOEXEC
        QVERIFY(leaked >= 100);
        // The script asks about chosen numbers instead of listing all, since the shell may hold
        // its own script open under another one. The closing "checked" tells a clean run from a
        // script that printed nothing because it never ran.
        work->write(QStringLiteral("bin/fds"),
                    "#!/bin/sh\nfor fd in 3 4 5 " + QByteArray::number(leaked) +
                        "; do [ -e /proc/$$/fd/$fd ] && echo \"$fd open\"; done; echo checked\n",
                    WorkDir::Mode::Executable);
        qputenv("PATH", QFile::encodeName(work->path(QStringLiteral("bin"))) + ':' + saved_path);
        const auto result = search_path
                                ? platform::run_program("fds", {}, platform::Lookup::OnPath,
                                                        platform::ErrorOutput::Captured)
                                : platform::run_program(work->path(QStringLiteral("bin/fds")).toStdString(), {},
                                                        platform::Lookup::ExactPath, platform::ErrorOutput::Captured);
        ::close(leaked);
        QVERIFY(result.started);
        QCOMPARE(QByteArray::fromStdString(result.out), QByteArray("checked\n"));
#endif
    }

    // Both pipes are read at once: a program that fills one while the tool
    // waits on the other would otherwise wait for ever, and so would the check.
    void both_streams_drained_at_once_data()
    {
        // Each stream carries 1048576 bytes, 16 times the 65536 that a Linux pipe holds by
        // default, so the script blocks until somebody reads. The first two rows catch a reader
        // that drains one stream to its end before turning to the other; in the third, both fill
        // together.
        QTest::addColumn<QByteArray>("script");
        const QByteArray out = "head -c 1048576 /dev/zero | tr '\\0' o\n";
        const QByteArray err = "head -c 1048576 /dev/zero | tr '\\0' e >&2\n";
        QTest::newRow("error output first") << err + out;
        QTest::newRow("standard output first") << out + err;
        QTest::newRow("both at once") << "(" + out.trimmed() + ") & (" + err.trimmed() + ") & wait\n";
    }

    void both_streams_drained_at_once()
    {
        QFETCH(QByteArray, script);
        if (ON_WINDOWS)
            QSKIP("a shell script floods here; platform_win_test floods both streams of the Windows starter");
        // The script sets a PATH of its own, so head and tr are found whatever PATH the test runs
        // with.
        work->write(QStringLiteral("bin/flood"), "#!/bin/sh\nPATH=/usr/bin:/bin\n" + script, WorkDir::Mode::Executable);
        struct Outcome {
            platform::ProcessResult result;
            std::atomic<bool> done{false};
        };
        // Shared by the test and the detached thread: if the wait below gives up, the test returns
        // while the thread goes on, and the thread's copy of the pointer keeps the memory it
        // writes to.
        const auto outcome = std::make_shared<Outcome>();
        const std::string program = work->path(QStringLiteral("bin/flood")).toStdString();
        std::thread([outcome, program] {
            outcome->result = platform::run_program(program, {}, platform::Lookup::ExactPath,
                                                    platform::ErrorOutput::Captured);
            // Set after the result is stored. The flag is atomic, so once the test sees it true,
            // it may read the result without a lock.
            outcome->done = true;
        }).detach();
        // A generous bound that only a hang can reach.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 120000);
        QVERIFY(outcome->result.started);
        // 1 << 20 is 1048576, the script's byte count. Comparing the whole content also catches
        // bytes lost, doubled or taken from the other stream.
        QVERIFY(outcome->result.out == std::string(1 << 20, 'o'));
        QVERIFY(outcome->result.err == std::string(1 << 20, 'e'));
    }

    void real_ping_of_loopback_replies()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty())
            QSKIP("no ping installed");
        // The one test that runs the system's ping. A single echo request keeps it short, and it
        // shows that the marker and the argument order hold for a real one.
        QVERIFY(ping(QStringLiteral("127.0.0.1"), 1));
        QCOMPARE(console->lines(), QStringList{QStringLiteral("127.0.0.1 : Successful Ping")});
    }

    void only_the_failure_text_in_error_output_fails_the_launcher_data()
    {
        // `out` and `err` are the raw bytes the launcher writes; `shown_out` and `shown_err` are
        // what the console makes of them, with line breaks as LF and bytes decoded.
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("shown_out");
        QTest::addColumn<QString>("shown_err");

        QTest::newRow("quiet") << QByteArray() << QByteArray() << 0 << true << ""
                               << "";
        QTest::newRow("output on both streams")
            << QByteArray("Tunnel up on 127.0.0.1:8081\n") << QByteArray("Warning: host key added\n") << 0 << true
            << "Tunnel up on 127.0.0.1:8081\n"
            << "Warning: host key added\n";
        // The exit code 255 does not fail the step: a launcher that returns is judged by the
        // failure text alone.
        QTest::newRow("non-zero exit without the failure text")
            << QByteArray() << QByteArray("ssh: connect to host refused\n") << 255 << true << ""
            << "ssh: connect to host refused\n";
        QTest::newRow("failure text") << QByteArray() << LAUNCHER_FAILURE << 0 << false << "" << QString(LAUNCHER_FAILURE);
        QTest::newRow("failure text inside a longer line")
            << QByteArray("starting\n") << "12:00 fatal: " + LAUNCHER_FAILURE + ": socket closed\n"
            << 1 << false << "starting\n"
            << QString("12:00 fatal: " + LAUNCHER_FAILURE + ": socket closed\n");
        QTest::newRow("failure text after bad bytes") << QByteArray() << "\xff\xfe" + LAUNCHER_FAILURE + "\n"
                                                      << 0 << false << "" << ansi("\xff\xfe" + LAUNCHER_FAILURE + "\n");
        // The same words on standard output pass, so the search must be kept to the error stream.
        QTest::newRow("failure words only on standard output")
            << LAUNCHER_FAILURE + "\n"
            << QByteArray() << 0 << true << QString(LAUNCHER_FAILURE + "\n") << "";
        const QByteArray other_capitals = LAUNCHER_FAILURE.toLower() + "\n" + LAUNCHER_FAILURE.toUpper() + "\n";
        QTest::newRow("failure words in other capitals")
            << QByteArray() << other_capitals << 0 << true << "" << QString(other_capitals);
        QTest::newRow("failure words spelt right") << QByteArray() << QByteArray("Unhandled exception\n") << 0 << true << ""
                                                   << "Unhandled exception\n";
        // A space in the failure text is turned into CR LF, and the text no longer counts. The
        // shown form has a bare LF in the same place.
        QTest::newRow("failure words split by a line break")
            << QByteArray() << QByteArray(LAUNCHER_FAILURE).replace(' ', "\r\n") + "\n"
            << 0 << true << "" << QString(LAUNCHER_FAILURE).replace(' ', '\n') + "\n";
        // In "three\r\r\n" the first CR stands alone and the second belongs to the LF, so two line
        // breaks are shown, not three and not one.
        QTest::newRow("CR LF and lone CR")
            << QByteArray("one\r\ntwo\rthree\r\r\n") << QByteArray("a\rb\r\n") << 0 << true << "one\ntwo\nthree\n\n"
            << "a\nb\n";
        QTest::newRow("bad bytes") << QByteArray("caf\xc3\xa9 \xff!\n") << QByteArray("cut \xe2") << 0 << true
                                   << ansi("caf\xc3\xa9 \xff!\n") << ansi("cut \xe2");
    }

    void only_the_failure_text_in_error_output_fails_the_launcher()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exit_code);
        QFETCH(bool, passed);
        QFETCH(QString, shown_out);
        QFETCH(QString, shown_err);
        stand_in_launcher(out, err, exit_code);
        const auto dialog = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        // Drops the two lines that opening the check has written, so that the comparison below
        // starts at the step's own first line.
        new_console();

        // Calls the launcher step directly on this thread, with no ping before it and no Start
        // button, so the console is complete when the call returns.
        QCOMPARE(dialog->ssh_open_tunnel_test(), passed);
        QCOMPARE(console->lines(), launcher_preamble(QStringLiteral("127.0.0.1"), QStringLiteral("22"))
                                       << QStringLiteral("SSH std output: ") + shown_out + " \n"
                                       << QStringLiteral("SSH std error: ") + shown_err + " \n");
    }

    // A launcher that was ended before it could report fails, and the
    // console says how it ended; one that returns is judged by its error
    // output alone, whatever its exit status.
    void launcher_ended_without_returning_fails_the_step_data()
    {
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<bool>("crashes");
        QTest::addColumn<int>("signal");      // Linux: the signal that ends it
        QTest::addColumn<quint32>("status");  // Windows: the status it ends with
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("said");  // the line after its two lines, if any

        QTest::newRow("killed / access violation")
            << QByteArray("Warning: host key added\n") << true << 9 << 0xC0000005u << false
            << (ON_WINDOWS ? "SSH launcher ended with status 0xC0000005 \n" : "SSH launcher ended by signal 9 \n");
        QTest::newRow("terminated / ended by Ctrl+C")
            << QByteArray() << true << 15 << 0xC000013Au << false
            << (ON_WINDOWS ? "SSH launcher ended with status 0xC000013A \n" : "SSH launcher ended by signal 15 \n");
        // The failure text and the signal come together here: the step fails once, the text is
        // still shown, and the line about the launcher's end follows it.
        QTest::newRow("failure text, then interrupted / stack overflow")
            << LAUNCHER_FAILURE + ": timeout\n"
            << true << 2 << 0xC00000FDu << false
            << (ON_WINDOWS ? "SSH launcher ended with status 0xC00000FD \n" : "SSH launcher ended by signal 2 \n");
        // 0xBFFFFFFF is one less than 0xC0000000, and the statuses in the rows above all lie
        // beyond that. The launcher returns by itself here, so the step passes and no extra line
        // is written.
        QTest::newRow("exit status just below the crash statuses")
            << QByteArray("Warning: host key added\n") << false << 0 << 0xBFFFFFFFu << true << "";
    }

    void launcher_ended_without_returning_fails_the_step()
    {
        QFETCH(QByteArray, err);
        QFETCH(bool, crashes);
        QFETCH(int, signal);
        QFETCH(quint32, status);
        QFETCH(bool, passed);
        QFETCH(QString, said);
        StandIn ends;
        ends.crashes = crashes;
        ends.crash_signal = signal;
        ends.crash_status = status;
        // The status goes in as the ordinary exit code too, which is what the last row uses; the
        // crash fields count only where `crashes` is set.
        stand_in_launcher("Tunnel open\n", err, static_cast<int>(status), ends);
        const auto dialog = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        new_console();

        QCOMPARE(dialog->ssh_open_tunnel_test(), passed);
        QStringList expected = launcher_preamble(QStringLiteral("127.0.0.1"), QStringLiteral("22"))
                               << QStringLiteral("SSH std output: Tunnel open\n \n")
                               << QStringLiteral("SSH std error: ") + QString::fromLatin1(err) + " \n";
        if (!said.isEmpty())
            expected << said;
        QCOMPARE(console->lines(), expected);
        // The line on how the launcher ended is part of the transcript on standard output. It is
        // not reported as an error of the program.
        QCOMPARE(console->errors(), QStringList());
    }

    void launcher_that_cannot_start_fails_the_step_data()
    {
        // `reached_start` says how far the step gets: a missing file or a folder is noticed before
        // the host and port are written, a file that does not run only when it is started.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("reached_start");
        QTest::newRow("missing") << QByteArray() << false << false << false;
        QTest::newRow("a folder") << QByteArray() << false << true << false;
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\necho up\n") << false << false << true;
        QTest::newRow("not a program") << QByteArray("this is not a program\n") << true << false << true;
    }

    void launcher_that_cannot_start_fails_the_step()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(bool, folder);
        QFETCH(bool, reached_start);
        // Among the rows only "not executable" has content without the execute permission, so this
        // skips that row alone.
        if (ON_WINDOWS && !content.isEmpty() && !executable)
            QSKIP("Windows has no execute permission to take away; \"not a program\" covers a file it cannot start");
        if (folder)
            QDir().mkpath(work->path(LAUNCHER));
        else if (!content.isEmpty())
            work->write(LAUNCHER, content, executable ? WorkDir::Mode::Executable : WorkDir::Mode::Plain);
        const auto dialog = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        new_console();

        QVERIFY(!dialog->ssh_open_tunnel_test());
        QStringList expected = launcher_preamble(QStringLiteral("127.0.0.1"), QStringLiteral("22"));
        if (reached_start)
            expected << QStringLiteral("SSH launcher could not be started \n");
        else
            expected = expected.mid(0, 2);
        QCOMPARE(console->lines(), expected);
    }

    void launcher_receives_each_argument_whole_data()
    {
        // `decimal_ip` is what the launcher must receive. The port and the password have no such
        // column, as they have to arrive unchanged.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("decimal_ip");
        QTest::newRow("plain") << "127.0.0.1"
                               << "22"
                               << "secret"
                               << "127.0.0.1";
        QTest::newRow("leading zeros in the address") << "0127.000.0.01"
                                                      << "22"
                                                      << "secret"
                                                      << "127.0.0.1";
        QTest::newRow("blanks and tabs") << "127.0.0.1"
                                         << " 2 2 "
                                         << "pass word\twith tab"
                                         << "127.0.0.1";
        // Quotes, backslashes before a quote, doubled backslashes and one at the very end are the
        // cases in which a Windows command line is easily split in the wrong places.
        QTest::newRow("quotes and backslashes") << "127.0.0.1"
                                                << "\"22\""
                                                << "a\"b\\\"c\\\\ d'e\\"
                                                << "127.0.0.1";
        QTest::newRow("empty port and password") << "127.0.0.1"
                                                 << ""
                                                 << ""
                                                 << "127.0.0.1";
        // Values that begin with a dash stay plain arguments in their own places; nothing is
        // dropped, reordered or split at the blank.
        QTest::newRow("looks like an option") << "127.0.0.1"
                                              << "-p"
                                              << "-oProxyCommand=touch x"
                                              << "127.0.0.1";
        // If a shell took part, $HOME and the backquoted command would be replaced. They arrive as
        // typed, as do the letters that need more than one byte.
        QTest::newRow("beyond ASCII, shell characters") << "127.0.0.1"
                                                        << "22"
                                                        << "pässwörd€ $HOME `id` *;|&"
                                                        << "127.0.0.1";
    }

    void launcher_receives_each_argument_whole()
    {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QString, decimal_ip);
        stand_in_launcher("up\n", "");
        const auto dialog = open_tunnel(ip, port, password);

        QVERIFY(dialog->ssh_open_tunnel_test());
        // The whole list is compared, so an argument too many, for instance from splitting at a
        // blank, fails as well.
        QCOMPARE(recorded(QStringLiteral("launcher-args")), (QStringList{decimal_ip, port, password}));
        QVERIFY(console->lines().contains(QStringLiteral("SSH host: ") + ip + " \n"));
        // The guard is needed because each text contains the empty string. The capture dates from
        // init(), so the lines written when the check was opened are searched too.
        if (!password.isEmpty())
            QVERIFY(!console->all().contains(password));
    }

    // The launcher's own reason must reach the operator even when it holds
    // the password; only the password itself is masked, wherever it stands.
    void launcher_output_masks_only_the_password_data()
    {
        // `reason` is written to both streams, and `shown_reason` is what must be left of it on
        // each. The mask has eight asterisks whatever the password's length, so it does not give
        // the length away.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QString>("shown_reason");
        QTest::newRow("password echoed") << "Hunter2!" << QByteArray("bad password: Hunter2!\n")
                                         << "bad password: ********\n";
        QTest::newRow("common password in the launcher's reason")
            << "password" << QByteArray("Permission denied: wrong password for root@127.0.0.1\n")
            << "Permission denied: wrong ******** for root@127.0.0.1\n";
        // The password has a bare LF and the echo a CR LF. They match because line breaks are made
        // LF before the password is looked for; the next row has it the other way round.
        QTest::newRow("password with a line break, echoed with CR LF")
            << "first\nsecond" << QByteArray("echo: first\r\nsecond.\n") << "echo: ********.\n";
        QTest::newRow("password with a CR LF")
            << "first\r\nsecond" << QByteArray("echo: first\nsecond.\n") << "echo: ********.\n";
        QTest::newRow("password inside a word")
            << "root" << QByteArray("rooted: no, root!\n") << "********ed: no, ********!\n";
        // The rule for very short passwords: every occurrence is masked,
        // whatever the length, even where that garbles the rest.
        QTest::newRow("one-character password") << "x" << QByteArray("exit: x marks\n") << "e********it: ******** marks\n";
        // The search goes on after each match: the first four letters of "ababab" are masked, and
        // the "ab" left over is no whole password and stays.
        QTest::newRow("occurrences overlapping, left to right") << "abab" << QByteArray("ababab.\n") << "********ab.\n";
        // Replacing an empty text would put a mask between all the letters, so an empty password
        // has to be treated apart.
        QTest::newRow("empty password masks nothing") << "" << QByteArray("no password given\n") << "no password given\n";
    }

    void launcher_output_masks_only_the_password()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, reason);
        QFETCH(QString, shown_reason);
        StandIn echoes;
        echoes.echo_args = true;  // ip, port and password, a line each, on standard error
        stand_in_launcher(reason, reason, 0, echoes);
        const auto dialog = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), password);
        new_console();

        QVERIFY(dialog->ssh_open_tunnel_test());
        const QString shown_password = password.isEmpty() ? QString() : QStringLiteral("********");
        // The first four lines are the preamble, which holds no launcher output. It is left out
        // here and below, as a word such as "executable" contains the one-letter password "x". On
        // standard error the echoed arguments come before the reason.
        QCOMPARE(console->lines().mid(4),
                 (QStringList{"SSH std output: " + shown_reason + " \n",
                              "SSH std error: 127.0.0.1\n22\n" + shown_password + "\n" + shown_reason + " \n"}));
        // The console shows LF only, so a password with CR LF is looked for in its LF form; in its
        // own form it could not be found even if it were shown.
        if (!password.isEmpty())
            QVERIFY(!console->lines().mid(4).join(QString()).contains(
                QString(password).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
    }

    // However the launcher's output is cut into pieces on its way in, the
    // console shows what reading each stream whole shows: decoded in the
    // system's code page, line breaks made LF, the password masked, and the
    // failure text found.
    void launcher_output_alike_in_any_pieces_data()
    {
        // The rows put something at each place where a cut does harm: between CR and LF, inside a
        // character, inside the failure text and inside the password.
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("failed");
        // The error bytes hold CR LF, a lone CR, CR LF, a letter and a final CR, which makes three
        // line breaks, "d" and one more. A CR at the end of a piece cannot be settled until the
        // next byte or the end of the stream is known.
        QTest::newRow("CR LF and lone CR") << QByteArray("a\r\nb\rc\r") << QByteArray("\r\n\r\r\nd\r") << "pw" << false;
        QTest::newRow("multi-byte characters, cut-off ones and bad bytes")
            << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xff\xfe \xc3") << QByteArray("cut \xe2\x82") << "pw"
            << false;
        QTest::newRow("failure text") << QByteArray("up\n") << "x: " + LAUNCHER_FAILURE + ": y\r\n"
                                      << "pw" << true;
        QTest::newRow("failure text after a line break and bad bytes")
            << QByteArray() << "\xff\r\n" + LAUNCHER_FAILURE << "pw" << true;
        QTest::newRow("failure words broken by a line break")
            << QByteArray() << QByteArray(LAUNCHER_FAILURE).replace(' ', "\r\n") << "pw" << false;
        // The error output ends in "s3cre", the beginning of a password that never finishes. It
        // has to be held back while more may come, and shown as it is once the stream has ended.
        QTest::newRow("password in both streams")
            << QByteArray("got s3cret, s3cret\n") << QByteArray("s3crets3cret s3cre") << "s3cret" << false;
        QTest::newRow("password with a line break")
            << QByteArray("[a\r\nb] [a\rb] [a\nb]") << QByteArray("a\r\n\r\nb a\r\nb") << "a\r\nb" << false;
        // The character takes four bytes in UTF-8 and two units in a QString. In the output its
        // second copy looks like the start of a password and is not; the third copy is. The result
        // is a mask, the character, a mask and "!".
        QTest::newRow("password beyond the basic plane")
            << QByteArray("\xf0\x9f\x98\x80k\xf0\x9f\x98\x80\xf0\x9f\x98\x80k!")
            << QByteArray("k\xf0\x9f\x98\x80 \xf0\x9f\x98\x80\xf0\x9f\x98\x80") << QStringLiteral("\U0001F600k") << false;
        // The failure must be found although the console shows only the mask, so masking may not
        // come before the search.
        QTest::newRow("password is the failure text")
            << QByteArray() << LAUNCHER_FAILURE + "!" << QString(LAUNCHER_FAILURE) << true;
        QTest::newRow("empty password") << QByteArray("a\r\nb") << QByteArray("c\rd") << "" << false;
    }

    void launcher_output_alike_in_any_pieces()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QString, password);
        QFETCH(bool, failed);
        // Each stream read whole, as the tool once did.
        const auto whole = [&password](const QByteArray& bytes) {
            // The plain way to the expected text, with the whole stream in hand. Stateless makes
            // the decoder treat a character cut off at the end as bad instead of waiting for more.
            QString text = QStringDecoder(QStringDecoder::System, QStringDecoder::Flag::Stateless)(bytes);
            // CR LF has to go first: replacing the lone CR first would make two line breaks out of
            // each pair.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            QString lf_password = password;
            lf_password.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            return lf_password.isEmpty() ? text : text.replace(lf_password, QStringLiteral("********"));
        };
        const QStringList expected{"SSH std output: " + whole(out) + " \n", "SSH std error: " + whole(err) + " \n"};

        using platform::Stream;
        enum Order { OutputFirst, ErrorFirst, Alternating };
        // Size 1 cuts at all possible places, 2, 3 and 5 fall differently into characters and line
        // breaks, and 1000 is longer than the rows' streams and hands each over in one piece.
        for (const qsizetype size : {1, 2, 3, 5, 1000}) {
            for (const Order order : {OutputFirst, ErrorFirst, Alternating}) {
                // A capture for each round, inside the one from init(), so that the lines of one
                // combination do not show up in the next.
                ConsoleCapture capture;
                LauncherTranscript transcript(password);
                qsizetype at[2] = {0, 0};
                const QByteArray* bytes[2] = {&out, &err};
                const Stream streams[2] = {Stream::Output, Stream::Error};
                // Hands over the next piece of stream i; false once it has ended.
                auto next = [&](int i) {
                    // The position runs one past the size to mark a stream whose end has been
                    // handed over. With 5 bytes in pieces of 2, the pieces are 2, 2, 1 and 0
                    // bytes, and the position goes 2, 4, 5, 6; the next call returns false.
                    if (at[i] > bytes[i]->size())
                        return false;
                    const qsizetype n = std::min(size, bytes[i]->size() - at[i]);
                    transcript.add(streams[i], bytes[i]->constData() + at[i], std::size_t(n));
                    at[i] += n > 0 ? n : 1;  // a piece of 0 bytes is the end
                    return true;
                };
                if (order == Alternating) {
                    // The single bar is meant: both calls are made in each round. With a double
                    // bar the second stream would wait until the first had ended, and nothing
                    // would alternate.
                    while (next(0) | next(1)) {
                    }
                } else {
                    const int first = order == OutputFirst ? 0 : 1;
                    while (next(first)) {
                    }
                    while (next(1 - first)) {
                    }
                }
                const QString where = QStringLiteral("pieces of %1, order %2").arg(size).arg(int(order));
                // Ended streams are not yet an exited launcher.
                QVERIFY2(capture.lines().isEmpty(), qPrintable(where + ": " + capture.lines().join(QStringLiteral("|"))));
                // write() stands for the launcher's exit. It puts out both lines, output first,
                // and must have them whole to return true.
                QVERIFY2(transcript.write(), qPrintable(where));
                QVERIFY2(capture.lines() == expected, qPrintable(where + ": " + capture.lines().join(QStringLiteral("|"))));
                QVERIFY2(transcript.failed() == failed, qPrintable(where));
            }
        }
    }

    // A long output waits in a temporary file of the user's own, neither
    // in memory nor on the console: nothing of it is written while it
    // comes, a line written meanwhile goes out at once, and the output
    // follows whole once the launcher has exited, the password masked also
    // where it straddles the move into the file. The file goes with it.
    void long_launcher_output_waits_in_a_private_file()
    {
        const QString folder = private_temp_folder();
        // The first password begins 4 bytes before the 64 KiB mark, at byte 65532, and ends behind
        // it at 65540, so it lies across the mark.
        QByteArray out(64 * 1024 - 4, 'a');
        while (out.size() < 1024 * 1024)
            out += "pw-secret debug1: a line of a verbose launcher\r\n";
        // Worked out from the whole output at once: each line's CR LF becomes LF and each password
        // the mask. This is compared with what came in through the pieces.
        const QString text = QString::fromLatin1(out)
                                 .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                 .replace(QStringLiteral("pw-secret"), QStringLiteral("********"));
        LauncherTranscript transcript(QStringLiteral("pw-secret"));
        const int chunk = 4093;  // cuts the password here and there
        for (qsizetype at = 0; at < out.size(); at += chunk)
            transcript.add(platform::Stream::Output, out.constData() + at,
                           std::size_t(std::min<qsizetype>(chunk, out.size() - at)));
        // Nothing at all has been written so far, not even the beginning of the line. That leaves
        // the console free for the other checks.
        QCOMPARE(console->pieces(), 0);
        const QFileInfoList kept = files_kept_in(folder);
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept.first().size() > 0);
        // Qt reports a file's rights for its owner and again for the current user. The user's bits
        // are masked out, so what is left must be read and write for the owner and nothing for
        // group or others.
        if (!ON_WINDOWS)  // there the user's own temporary folder keeps others out
            QCOMPARE(kept.first().permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);

        console::write_line(QStringLiteral("a line of another check"));
        QCOMPARE(console->lines(), QStringList{"a line of another check"});
        transcript.add(platform::Stream::Error, "no error\n", 9);
        // A piece of 0 bytes marks the end of a stream, as when the pipe is closed. Both ends
        // together still write nothing.
        transcript.add(platform::Stream::Output, nullptr, 0);
        transcript.add(platform::Stream::Error, nullptr, 0);
        QCOMPARE(console->lines(), QStringList{"a line of another check"});  // until the launcher has exited
        QVERIFY(transcript.write());
        QCOMPARE(console->lines(), (QStringList{"a line of another check", "SSH std output: " + text + " \n",
                                                "SSH std error: no error\n \n"}));
        QVERIFY(!transcript.failed());
        QVERIFY(files_kept_in(folder).isEmpty());
        // files_kept_in() goes by open descriptors on Linux, so this looks into the folder as
        // well, for a file left behind under a name.
        QVERIFY(QDir(folder).isEmpty());
    }

    void quoted_command_line_splits_back_into_the_same_arguments_data()
    {
        // `line` is the exact quoting expected. A part is put in quotes when it is empty or holds
        // a blank or a tab, and otherwise stays bare.
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringList{"C:\\Tool\\LaunchLocalSSHTunnel.exe", "127.0.0.1", "22", "secret"}
                               << "C:\\Tool\\LaunchLocalSSHTunnel.exe 127.0.0.1 22 secret";
        QTest::newRow("program in a folder with blanks")
            << QStringList{"C:\\Program Files\\Tool\\L.exe", "a"} << "\"C:\\Program Files\\Tool\\L.exe\" a";
        QTest::newRow("empty parts") << QStringList{"p", "", ""} << "p \"\" \"\"";
        QTest::newRow("blank and tab") << QStringList{"p", "a b", "c\td"} << "p \"a b\" \"c\td\"";
        QTest::newRow("inner quote") << QStringList{"p", "a\"b"} << "p a\\\"b";
        // The backslash in front of the quote is doubled and the quote gets one of its own, so
        // three backslashes stand before it. Elsewhere backslashes are left alone, as the next row
        // shows.
        QTest::newRow("backslash before a quote") << QStringList{"p", "a\\\"b"} << "p a\\\\\\\"b";
        QTest::newRow("backslashes elsewhere stay") << QStringList{"p", "a\\\\b\\"} << "p a\\\\b\\";
        // The last backslash is doubled because the closing quote follows it; a single one would
        // turn that quote into part of the argument.
        QTest::newRow("trailing backslash in quotes") << QStringList{"p", "a b\\"} << "p \"a b\\\\\"";
        QTest::newRow("only a quote") << QStringList{"p", "\""} << "p \\\"";
        QTest::newRow("password mix") << QStringList{"p", "127.0.0.1", "", "a\"b\\\"c\\\\ d'e\\"}
                                      << "p 127.0.0.1 \"\" \"a\\\"b\\\\\\\"c\\\\ d'e\\\\\"";
    }

    void quoted_command_line_splits_back_into_the_same_arguments()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, line);
        std::vector<std::string> list;
        for (const QString& part : parts)
            list.push_back(part.toStdString());
        QCOMPARE(QString::fromStdString(::quote_command_line(list)), line);
        // Checked apart from the text above: the line could be as expected and still be read
        // differently by the program that receives it.
        QCOMPARE(split_command_line(line.toStdString()), list);
    }

    void launcher_found_from_a_working_directory_with_blanks()
    {
        work.reset();  // back to the first working directory before the next
        // The name has two blanks in a row, so the test also fails when a run of blanks is
        // shortened to one on the way.
        work = std::make_unique<WorkDir>(QDir::tempPath() + QStringLiteral("/qtt with  blanks-XXXXXX"));
        stand_in_launcher("up\n", "");
        const auto dialog = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        new_console();

        QVERIFY(dialog->ssh_open_tunnel_test());
        QVERIFY(launcher_path().contains(QStringLiteral("qtt with  blanks-")));
        QCOMPARE(console->lines().value(1), QStringLiteral("SSH executable path: ") + launcher_path() + " \n");
        QCOMPARE(recorded(QStringLiteral("launcher-args")), (QStringList{"127.0.0.1", "22", "pw"}));
    }

    void tunnel_check_writes_its_transcript_without_the_password_data()
    {
        // `statuses` gives both steps in order. A failed ping must leave the second step as
        // "Skipped", with the launcher not started.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("ping_replies");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("passing") << "127.0.0.1" << true << QByteArray() << QStringList{"Passed", "Passed"};
        QTest::newRow("address with leading zeros")
            << "127.000.000.001" << true << QByteArray() << QStringList{"Passed", "Passed"};
        QTest::newRow("no ping reply") << "127.0.0.1" << false << QByteArray() << QStringList{"Failed", "Skipped"};
        QTest::newRow("launcher fails") << "127.0.0.1" << true << LAUNCHER_FAILURE + ": timeout\r\n"
                                        << QStringList{"Passed", "Failed"};
    }

    void tunnel_check_writes_its_transcript_without_the_password()
    {
        QFETCH(QString, ip);
        QFETCH(bool, ping_replies);
        QFETCH(QByteArray, err);
        QFETCH(QStringList, statuses);
        const QString password = QStringLiteral("s3cret pass");
        stand_in_ping(ping_replies ? "64 bytes from 127.0.0.1: " + marker() + "64\n" : QByteArray("timeout\n"));
        stand_in_launcher("Tunnel open\n", err);
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("ping")), work->path(PING));

        const auto dialog = open_tunnel(ip, QStringLiteral("22"), password);
        QCOMPARE(dialog->root->windowTitle(), QStringLiteral("Tunnel"));
        QCOMPARE(dialog->root->findChild<QLabel*>(QStringLiteral("step_label_0"))->text(),
                 QStringLiteral("Device can be contacted"));
        QCOMPARE(dialog->root->findChild<QLabel*>(QStringLiteral("step_label_1"))->text(), QStringLiteral("Open tunnel"));
        QTest::mouseClick(button(dialog->root, QStringLiteral("start_button")), Qt::LeftButton);
        // The second step is settled last, also when it is skipped, so after this wait the first
        // one's text can be compared at once.
        QTRY_COMPARE(indicator(*dialog, 1)->text(), statuses[1]);
        QCOMPARE(indicator(*dialog, 0)->text(), statuses[0]);

        // There is no new_console() in this test, so the transcript begins with the two lines
        // written when the check was opened. Without a reply it ends after the ping's line.
        QStringList expected{"SSH host IP Address: " + ip + " \n", "SSH port: 22 \n",
                             ip + (ping_replies ? " : Successful Ping" : " : Failed Ping")};
        if (ping_replies)
            expected << launcher_preamble(ip, QStringLiteral("22")) << "SSH std output: Tunnel open\n \n"
                     << "SSH std error: " + QString::fromUtf8(err).replace("\r\n", "\n") + " \n";
        QCOMPARE(console->lines(), expected);
        QCOMPARE(console->errors(), QStringList());
        QVERIFY(!console->all().contains(password));
        if (ping_replies) {
            QCOMPARE(recorded(QStringLiteral("ping-args")), ping_arguments(QStringLiteral("127.0.0.1"), 2));
            QCOMPARE(recorded(QStringLiteral("launcher-args")), (QStringList{"127.0.0.1", "22", password}));
        } else {
            // No recorded arguments means that the launcher never ran, which the missing console
            // lines alone would not prove.
            QVERIFY(!QFile::exists(work->path(QStringLiteral("launcher-args"))));
        }
    }

    // The launcher is held until the file "release" appears, so the step surely is running while
    // the other check is used. Were the step run on the window's thread, the waits below could not
    // even be reached.
    void hanging_launcher_keeps_windows_usable()
    {
        stand_in_ping(marker());
        StandIn waits;
        waits.wait_for = work->path(QStringLiteral("release"));
        stand_in_launcher("up\n", "", 0, waits);
        const auto tunnel = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        QTest::mouseClick(button(tunnel->root, QStringLiteral("start_button")), Qt::LeftButton);
        // The launcher records its arguments when it starts, so this file shows that it is running
        // and not merely about to be started.
        QTRY_VERIFY(QFile::exists(work->path(QStringLiteral("launcher-args"))));
        QCOMPARE(indicator(*tunnel, 1)->text(), QStringLiteral("Running"));

        // Another check runs to its end meanwhile.
        const auto other = open_dialog<Test>(QStringLiteral("Other"), std::vector<Step>{{"Quick", [] { return true; }}});
        opened.push_back(other);
        QTest::mouseClick(button(other->root, QStringLiteral("start_button")), Qt::LeftButton);
        QTRY_COMPARE(indicator(*other, 0)->text(), QStringLiteral("Passed"));
        QCOMPARE(indicator(*tunnel, 1)->text(), QStringLiteral("Running"));
        // Start stays disabled during the run, so one check cannot have two runs at the same time.
        QVERIFY(!button(tunnel->root, QStringLiteral("start_button"))->isEnabled());

        work->write(QStringLiteral("release"), "");
        QTRY_COMPARE(indicator(*tunnel, 1)->text(), QStringLiteral("Passed"));
        QTRY_VERIFY(button(tunnel->root, QStringLiteral("start_button"))->isEnabled());
    }

    // A launcher that writes a long line and keeps running holds nothing of
    // another check back: a check opened meanwhile writes its lines at once,
    // and a second launcher in the same state has its output read all the
    // same. Each output follows whole, the password masked, once its
    // launcher ends.
    void checks_stay_independent_while_a_launcher_is_stuck_mid_line()
    {
        const QString folder = private_temp_folder();
        stand_in_ping(marker());
        // More than a Linux pipe holds on top of what waits in memory: once a
        // launcher has written it all, the check has taken in past that. (A
        // pipe under wine may hold more.)
        const QByteArray line = QByteArray(64 * 1024 - 3, 'a') + "pw-secret" + QByteArray(300 * 1000, 'b') + "pw-secret";
        // Unlike wait_for in the test above, then_wait_for holds the launcher after its output:
        // the note it leaves in between shows that everything has gone into the pipe.
        StandIn stuck;  // then notes that it has written it all, and waits
        stuck.note = work->path(QStringLiteral("written"));
        stuck.then_wait_for = work->path(QStringLiteral("release"));
        stand_in_launcher(line, "", 0, stuck);
        // Both launchers add a line to the same file, so the count tells how many have got their
        // whole output rid. It is 0 while the file does not exist.
        const auto written = [this] {
            QFile notes(work->path(QStringLiteral("written")));
            return notes.open(QIODevice::ReadOnly) ? notes.readAll().count('\n') : 0;
        };
        constexpr int HANG_MS = 60000;  // only a hang waits this long

        const auto first = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw-secret"));
        QTest::mouseClick(button(first->root, QStringLiteral("start_button")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(written() == 1, HANG_MS);

        const auto second = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("2222"), QStringLiteral("pw-secret"));
        // The second check's lines are the latest on the console although the first launcher has
        // an unfinished line waiting.
        QCOMPARE(console->lines().mid(console->lines().size() - 2),
                 (QStringList{"SSH host IP Address: 127.0.0.1 \n", "SSH port: 2222 \n"}));
        QTest::mouseClick(button(second->root, QStringLiteral("start_button")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(written() == 2, HANG_MS);
        // Both launchers have written everything, yet nothing of it is shown, as neither has
        // exited.
        QCOMPARE(console->lines().filter(QStringLiteral("SSH std")), QStringList());
        if (!ON_WINDOWS)
            QCOMPARE(files_kept_in(folder).size(), 2);

        // Both launchers wait for the same file, so this one write ends them together and their
        // results may overlap.
        work->write(QStringLiteral("release"), "");
        QTRY_COMPARE(indicator(*first, 1)->text(), QStringLiteral("Passed"));
        QTRY_COMPARE(indicator(*second, 1)->text(), QStringLiteral("Passed"));
        const QString shown = QString(64 * 1024 - 3, QLatin1Char('a')) + QStringLiteral("********") +
                              QString(300 * 1000, QLatin1Char('b')) + QStringLiteral("********");
        const QString output = QStringLiteral("SSH std output: ") + shown + QStringLiteral(" \n");
        const QString error = QStringLiteral("SSH std error:  \n");
        // The two checks' lines may come in either order, each check's
        // error line after its output line.
        QStringList lines = console->lines().filter(QStringLiteral("SSH std"));
        // With the sorted comparison below, first an output and last an error leave just two
        // orders: both outputs then both errors, or the pairs one after the other. In each, a
        // check's error line can follow its output. value() gives an empty text instead of failing
        // when a line is missing.
        QCOMPARE(lines.value(0), output);
        QCOMPARE(lines.value(3), error);
        lines.sort();
        QCOMPARE(lines, (QStringList{error, error, output, output}));
        QVERIFY(files_kept_in(folder).isEmpty());
    }

    // Closing the check while its launcher runs stops neither: the launcher
    // is still waited for and its two lines come when it ends, and the
    // closed window is not touched again.
    void closing_the_check_while_its_launcher_runs()
    {
        stand_in_ping(marker());
        StandIn waits;
        waits.wait_for = work->path(QStringLiteral("release"));
        stand_in_launcher("up\n", "bye\n", 0, waits);
        // Declared outside the block below, because on_change keeps a reference to it and the
        // check outlives that block.
        QStringList changes;
        std::weak_ptr<Test> weak;
        QPointer<QWidget> window;
        {
            // The strong reference ends with this block. From then on only the program itself
            // keeps the check, so `weak` shows how long it does so.
            const auto tunnel = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
            weak = tunnel;
            window = tunnel->root;
            tunnel->on_change = [&changes](const QString& change) { changes << change; };
            QTest::mouseClick(button(window, QStringLiteral("start_button")), Qt::LeftButton);
        }
        QTRY_VERIFY(QFile::exists(work->path(QStringLiteral("launcher-args"))));
        // Waits for the change that belongs to the running step. The copy taken next is then
        // complete, and no late change can be mistaken for one made after the closing.
        QTRY_COMPARE(changes.value(changes.size() - 1), QStringLiteral("display"));  // "Open tunnel" running
        const QStringList before_close = changes;
        window->close();
        // The pointer turns null when the window is deleted, so the rest of the test runs with the
        // widgets truly gone and not just hidden.
        QTRY_VERIFY(!window);
        QVERIFY(!weak.expired());  // the run holds the check while it waits
        QVERIFY(console->lines().filter(QStringLiteral("SSH std")).isEmpty());

        work->write(QStringLiteral("release"), "");
        QTRY_COMPARE(console->lines().filter(QStringLiteral("SSH std")),
                     (QStringList{"SSH std output: up\n \n", "SSH std error: bye\n \n"}));
        QTRY_VERIFY(weak.expired());
        // No change was reported after the closing, although the step did finish and its lines
        // were written.
        QCOMPARE(changes, before_close);
    }

    // The launcher's two lines come once it has exited, not when its
    // streams end: a launcher that closes them and runs on shows nothing
    // more while its step is running.
    void launcher_lines_come_once_it_has_exited_data()
    {
        // `at_the_end` holds what is added once the launcher has exited, and `status` what the
        // step then shows.
        QTest::addColumn<bool>("closes_streams");
        QTest::addColumn<bool>("crashes");
        QTest::addColumn<QStringList>("at_the_end");
        QTest::addColumn<QString>("status");
        const QStringList lines{"SSH std output: up\n \n", "SSH std error: bye\n \n"};
        QTest::newRow("streams open until it returns") << false << false << lines << "Passed";
        QTest::newRow("streams closed, then it returns") << true << false << lines << "Passed";
        QTest::newRow("streams closed, then it is killed")
            << true << true
            << lines + QStringList{ON_WINDOWS ? "SSH launcher ended with status 0xC0000005 \n"
                                              : "SSH launcher ended by signal 9 \n"}
            << "Failed";
    }

    void launcher_lines_come_once_it_has_exited()
    {
        QFETCH(bool, closes_streams);
        QFETCH(bool, crashes);
        QFETCH(QStringList, at_the_end);
        QFETCH(QString, status);
        stand_in_ping(marker());
        StandIn runs_on;
        runs_on.close_streams = closes_streams;
        // The note comes after the output and, where asked for, after the closing of the streams.
        // Once it exists, the launcher has nothing left to say but is still running.
        runs_on.note = work->path(QStringLiteral("written"));
        runs_on.then_wait_for = work->path(QStringLiteral("release"));
        runs_on.crashes = crashes;
        runs_on.crash_signal = 9;
        runs_on.crash_status = 0xC0000005u;
        stand_in_launcher("up\n", "bye\n", 0, runs_on);
        const auto tunnel = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        new_console();
        QTest::mouseClick(button(tunnel->root, QStringLiteral("start_button")), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(work->path(QStringLiteral("written"))));

        const QStringList before = QStringList{"127.0.0.1 : Successful Ping"}
                                   << launcher_preamble(QStringLiteral("127.0.0.1"), QStringLiteral("22"));
        // No launcher output yet, even in the rows where both streams have already ended.
        QCOMPARE(console->lines(), before);
        QCOMPARE(indicator(*tunnel, 1)->text(), QStringLiteral("Running"));

        work->write(QStringLiteral("release"), "");
        QTRY_COMPARE(indicator(*tunnel, 1)->text(), status);
        // Compared without waiting: the lines have to be out by the time the step shows its final
        // status.
        QCOMPARE(console->lines(), before + at_the_end);
    }

    // A long output that its temporary file cannot give back whole is left
    // out, so no line stands cut short: the error stands in its place, and
    // the error line follows all the same. The file is made to fail while
    // the launcher runs, through its descriptor.
    void long_output_not_kept_whole_is_left_out_data()
    {
        // `meanwhile` picks how the file is broken, and `reported` is the start of the error
        // expected for it: a failed write is told apart from content that cannot be read back
        // whole.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("reported");
        QTest::newRow("file cannot be read") << "unreadable"
                                             << "cannot read back";
        QTest::newRow("file holds only a part") << "cut short"
                                                << "cannot read back";
        QTest::newRow("file takes no more") << "unwritable"
                                            << "cannot keep";
    }

    void long_output_not_kept_whole_is_left_out()
    {
#ifndef Q_OS_LINUX
        QSKIP("a Linux case: it reaches the file through /proc/self/fd");
#else
        QFETCH(QString, meanwhile);
        QFETCH(QString, reported);
        const QString folder = private_temp_folder();
        stand_in_ping(marker());
        StandIn runs_on;
        runs_on.note = work->path(QStringLiteral("written"));
        runs_on.then_wait_for = work->path(QStringLiteral("release"));
        // Written after the release, when the file has already been exchanged. The "unwritable"
        // row depends on it, since there it is a later write that has to fail.
        runs_on.then_out = QByteArray(100 * 1000, 'c');
        // More than a pipe holds on top of what waits in memory: once the
        // launcher has written it, the output waits in its file.
        stand_in_launcher(QByteArray(400 * 1000, 'a'), "bye\n", 0, runs_on);
        const auto tunnel = open_tunnel(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QStringLiteral("pw"));
        new_console();
        QTest::mouseClick(button(tunnel->root, QStringLiteral("start_button")), Qt::LeftButton);
        constexpr int HANG_MS = 60000;  // only a hang waits this long
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work->path(QStringLiteral("written"))), HANG_MS);

        const QFileInfoList kept = files_kept_in(folder);
        QCOMPARE(kept.size(), 1);
        int replacement = -1;
        // /dev/null opened for writing only takes all that is written and refuses to be read.
        // Opened for reading only, in the next branch, it refuses the writes instead.
        if (meanwhile == QLatin1String("unreadable")) {
            replacement = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        } else if (meanwhile == QLatin1String("unwritable")) {
            replacement = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        } else {
            // This file can be read and written, but holds 1000 of the 400000 bytes already taken
            // in. The loss shows only when the length read back is compared with what was put in.
            work->write(QStringLiteral("part"), QByteArray(1000, 'a'));
            replacement = ::open(QFile::encodeName(work->path(QStringLiteral("part"))).constData(),
                                 O_RDWR | O_APPEND | O_CLOEXEC);
        }
        QVERIFY(replacement >= 0);
        // The entries come from /proc/self/fd, where the file name is the descriptor's number.
        const int descriptor = kept.first().fileName().toInt();
        // dup2 closes the temporary file and puts the replacement under the same number, so the
        // transcript goes on using its descriptor without noticing the change.
        QCOMPARE(::dup2(replacement, descriptor), descriptor);
        ::close(replacement);

        work->write(QStringLiteral("release"), "");
        QTRY_COMPARE_WITH_TIMEOUT(indicator(*tunnel, 1)->text(), QStringLiteral("Failed"), HANG_MS);
        // The order across both streams of the console matters here, as the error has to stand
        // exactly where the output line would have been.
        const QStringList lines = console->in_order();
        QCOMPARE(lines.mid(0, 5), QStringList{"127.0.0.1 : Successful Ping"}
                                      << launcher_preamble(QStringLiteral("127.0.0.1"), QStringLiteral("22")));
        QVERIFY2(lines.value(5).startsWith("Error: " + reported + " the launcher's long output in a temporary file in " +
                                           folder + ": "),
                 qPrintable(lines.value(5)));
        // The error output is short and was kept whole, so its line comes as usual and is the last
        // one.
        QCOMPARE(lines.mid(6), QStringList{"SSH std error: bye\n \n"});
        QCOMPARE(console->errors().size(), 1);
        QVERIFY(files_kept_in(folder).isEmpty());
#endif
    }

    void open_tunnel_hands_a_valid_address_to_a_new_check_data()
    {
        // Only the address decides whether a check opens. An empty port or one that is no number
        // is handed on as typed.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("valid");
        QTest::newRow("invalid address") << "127.0.0.256"
                                         << "22" << false;
        QTest::newRow("valid address") << "127.0.0.1"
                                       << "22" << true;
        QTest::newRow("leading zeros kept as typed") << "127.000.0.01"
                                                     << "22" << true;
        QTest::newRow("empty port") << "127.0.0.1"
                                    << "" << true;
        QTest::newRow("port not a number") << "127.0.0.1"
                                           << "abc" << true;
    }

    void open_tunnel_hands_a_valid_address_to_a_new_check()
    {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(bool, valid);
        // The file ends in a line break, which must not become part of the password, while the
        // blank inside it must stay. The checks opened below are compared with "pass word".
        work->write(QStringLiteral("resources/default_password"), "pass word\n");
        auto tool = std::make_unique<TunnelTool>();
        tool->ip_input->setText(ip);
        tool->port_input->setText(port);
        new_console();
        QPushButton* open_tunnel = button(tool->root.get(), QStringLiteral("open_tunnel_button"));

        QTest::mouseClick(open_tunnel, Qt::LeftButton);
        if (!valid) {
            // An invalid address leaves no trace but the error line: no check, no window, nothing
            // on the console.
            QVERIFY(!tool->security_tester);
            QVERIFY(tool->error->isVisible());
            QCOMPARE(tool->error->text(), QStringLiteral("Invalid IP Address"));
            QVERIFY(open_tunnel_windows().isEmpty());
            QCOMPARE(console->lines(), QStringList());
            return;
        }
        QVERIFY(tool->security_tester);
        // The second click replaces `security_tester`, so the first check is held here to be
        // compared afterwards.
        const std::shared_ptr<TunnelDialog> first = tool->security_tester;
        opened.push_back(first);
        QTest::mouseClick(open_tunnel, Qt::LeftButton);
        opened.push_back(tool->security_tester);

        QVERIFY(tool->security_tester != first);
        QCOMPARE(open_tunnel_windows().size(), 2);
        for (const auto& dialog : {first, tool->security_tester}) {
            QCOMPARE(dialog->ip_address, ip);
            QCOMPARE(dialog->port, port);
            QCOMPARE(dialog->password, QStringLiteral("pass word"));
            QCOMPARE(dialog->root->windowTitle(), QStringLiteral("Tunnel"));
        }
        const QStringList lines{"SSH host IP Address: " + ip + " \n", "SSH port: " + port + " \n"};
        // Each opening writes the same two lines once, and the second check adds its own without
        // touching the first.
        QCOMPARE(console->lines(), lines + lines);
        // Typing on changes nothing in an open check.
        tool->port_input->setText(QStringLiteral("2222"));
        // A check keeps the port it was opened with; it does not look at the input field again.
        QCOMPARE(first->port, port);
    }
};

// A main of its own instead of Qt Test's macro, because the same program also serves as the child
// that ping_error_output_shows_on_the_console() starts.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Decided before Qt Test begins, so that the child's standard output holds ping's result line
    // and no test report.
    if (child_part() == PING_IN_CHILD) {
        ping(QStringLiteral("127.0.0.1"));
        return 0;
    }
    TestTunnel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_tunnel.moc"
