// What a screen reader reads of the program and hears from it, through the
// accessibility bus (AT-SPI) as Linux screen readers use it: the staged
// program runs on an X server and a session bus of the test's own, which
// starts the bus's accessibility services (Debian's at-spi2-core) when the
// program asks for them, and tests/screen_reader.py reads and drives it
// through the bus with Debian's python3-pyatspi. The check runs against
// stand-in ping and launcher. On Windows, Qt's UI Automation provider serves
// the same accessibility interfaces; this test runs on Linux only.
#include "fixture.h"
#include "x_server.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <memory>

namespace {

const QString APP = QStringLiteral("quorvel-tunnel-tool");
// Debian's Python, for which Debian's pyatspi is installed.
const QString PYTHON = QStringLiteral("/usr/bin/python3");
const QString SCREEN_READER = QStringLiteral(QTT_SOURCE_DIR "/tests/screen_reader.py");
// The session bus starts the accessibility bus from this service file.
const QString ACCESSIBILITY_BUS_SERVICE = QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service");
// Only a hang waits this long.
constexpr int HANG_MS = 60000;

// A session bus of the test's own.
class SessionBus {
public:
    explicit SessionBus(const QProcessEnvironment& environment)
    {
        daemon_.setProcessEnvironment(environment);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted() && QTest::qWaitFor([this] { return daemon_.canReadLine(); }, HANG_MS))
            address_ = QString::fromLatin1(daemon_.readLine().trimmed());
    }
    ~SessionBus()
    {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    // Empty when the bus did not come up.
    QString address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

}  // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

    std::unique_ptr<WorkDir> work;
    std::unique_ptr<XServer> x;
    std::unique_ptr<SessionBus> bus;
    QProcessEnvironment session;
    QProcess listener;  // hears what a screen reader hears, all along
    QStringList heard_lines;
    QProcess tool;

    // Runs screen_reader.py with `args`; tells whether it succeeded, and
    // gives its output's lines.
    bool reader(const QStringList& args, QStringList* lines = nullptr)
    {
        QProcess run;
        run.setProcessEnvironment(session);
        run.start(PYTHON, QStringList{SCREEN_READER} + args);
        const bool done = run.waitForFinished(HANG_MS) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
        if (!done)
            qWarning("screen_reader.py %s: %s", qPrintable(args.join(QLatin1Char(' '))),
                     run.readAllStandardError().constData());
        if (lines)
            *lines = QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return done;
    }

    // What a screen reader finds in the program: a line an object.
    QStringList tree()
    {
        QStringList lines;
        reader({QStringLiteral("tree"), APP}, &lines);
        return lines;
    }

    bool press(const QString& name) { return reader({QStringLiteral("press"), APP, name}); }
    bool type(const QString& entry, const QString& text) { return reader({QStringLiteral("type"), APP, entry, text}); }

    // Everything heard so far.
    QStringList heard()
    {
        while (listener.canReadLine())
            heard_lines << QString::fromUtf8(listener.readLine()).chopped(1);
        return heard_lines;
    }

    // Waits until `what` has been heard since line `from`.
    bool hears(const QString& what, qsizetype from)
    {
        return QTest::qWaitFor([&] { return heard().mid(from).contains(what); }, HANG_MS);
    }

private Q_SLOTS:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("the accessibility bus is Linux's; Windows screen readers use UI Automation");
#endif
        for (const char* needed : {"Xvfb", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QLatin1String(needed)).isEmpty())
                return skip_or_fail_on_ci(
                    QStringLiteral("%1 is missing; scripts/setup.sh test installs it").arg(QLatin1String(needed)));
        if (!QFile::exists(ACCESSIBILITY_BUS_SERVICE))
            return skip_or_fail_on_ci(QStringLiteral("the accessibility bus (at-spi2-core) is missing; scripts/setup.sh "
                                                     "test installs it"));
        if (QProcess::execute(PYTHON, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
            return skip_or_fail_on_ci(
                QStringLiteral("%1 cannot import pyatspi; scripts/setup.sh test installs python3-pyatspi").arg(PYTHON));

        work = std::make_unique<WorkDir>();
        work->write(QStringLiteral("resources/version"), "2.1.0\n");
        StandIn ping;
        ping.out = "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.03 ms\n";
        write_stand_in(*work, QStringLiteral("bin/ping"), ping);
        StandIn launcher;
        launcher.out = "Tunnel open\n";
        write_stand_in(*work, LAUNCHER, launcher);

        x = std::make_unique<XServer>();
        QVERIFY2(!x->display().isEmpty(), "Xvfb did not start");
        session = x->environment();
        bus = std::make_unique<SessionBus>(session);
        QVERIFY2(!bus->address().isEmpty(), "the session bus did not start");
        session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        session.insert(QStringLiteral("PATH"),
                       work->path(QStringLiteral("bin")) + QLatin1Char(':') + session.value(QStringLiteral("PATH")));

        // A screen reader starts first and says so on the bus, as one does.
        QVERIFY(reader({QStringLiteral("enable")}));
        listener.setProcessEnvironment(session);
        listener.start(PYTHON, {SCREEN_READER, QStringLiteral("listen"), APP});
        QVERIFY(hears(QStringLiteral("listening"), 0));

        tool.setProcessEnvironment(session);
        tool.setWorkingDirectory(work->path());
        tool.start(program_file(QStringLiteral(QTT_RUN_DIR "/quorvel-tunnel-tool")), {});
        QVERIFY(tool.waitForStarted(HANG_MS));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return tree().contains(QStringLiteral("push button: Open Tunnel")) || tool.state() == QProcess::NotRunning;
            },
            HANG_MS));
        QVERIFY2(tool.state() == QProcess::Running, tool.readAllStandardError().constData());
    }

    void cleanupTestCase()
    {
        tool.terminate();
        tool.waitForFinished();
        listener.terminate();
        listener.waitForFinished();
        bus.reset();
        x.reset();
        work.reset();
    }

    // Every control a screen reader user can operate says what it is.
    void every_control_has_a_name()
    {
        const QStringList controls = tree().filter(QRegularExpression(QStringLiteral("^(push button|text|menu item): ")));
        QCOMPARE(controls, (QStringList{"text: Device IP Address", "text: Device Port", "push button: Open Tunnel",
                                        "push button: Open Camera Webpage", "menu item: Password"}));

        QVERIFY(press(QStringLiteral("Password")));
        QVERIFY(QTest::qWaitFor([&] { return tree().contains(QStringLiteral("password text: Password")); }, HANG_MS));
        QCOMPARE(tree().filter(QStringLiteral("push button: ")),
                 (QStringList{"push button: Open Tunnel", "push button: Open Camera Webpage", "push button: Save",
                              "push button: Cancel"}));
        QVERIFY(press(QStringLiteral("Cancel")));
        QVERIFY(QTest::qWaitFor([&] { return !tree().contains(QStringLiteral("push button: Cancel")); }, HANG_MS));
    }

    // The error line is announced as it appears, and gone from what a
    // screen reader finds once it is hidden.
    void error_line_is_announced_and_gone_when_hidden()
    {
        const qsizetype from = heard().size();
        QVERIFY(type(QStringLiteral("Device IP Address"), QStringLiteral("1.2.3")));
        QVERIFY(press(QStringLiteral("Open Tunnel")));
        QVERIFY2(hears(QStringLiteral("shown notification: Invalid IP Address"), from),
                 qPrintable(heard().mid(from).join(QLatin1Char('\n'))));
        QVERIFY(tree().contains(QStringLiteral("notification: Invalid IP Address")));

        QVERIFY(type(QStringLiteral("Device IP Address"), QStringLiteral("127.0.0.1")));
        QVERIFY(hears(QStringLiteral("hidden notification: Invalid IP Address"), from));
        QVERIFY2(!tree().join(QLatin1Char('\n')).contains(QLatin1String("Invalid IP Address")),
                 qPrintable(tree().join(QLatin1Char('\n'))));
    }

    // Each step's status is heard as it changes, and read in the window
    // after the run.
    void each_step_status_is_heard_and_read()
    {
        QVERIFY(type(QStringLiteral("Device IP Address"), QStringLiteral("127.0.0.1")));
        QVERIFY(press(QStringLiteral("Open Tunnel")));
        QVERIFY(QTest::qWaitFor([&] { return tree().contains(QStringLiteral("push button: Start")); }, HANG_MS));
        QVERIFY(tree().contains(QStringLiteral("label: Device can be contacted: not run")));

        const qsizetype from = heard().size();
        QVERIFY(press(QStringLiteral("Start")));
        // A change is read from the window when it is heard, so an earlier
        // status may already have made way for the last.
        QVERIFY2(hears(QStringLiteral("name label: Open tunnel: Passed"), from),
                 qPrintable(heard().mid(from).join(QLatin1Char('\n'))));
        QVERIFY(heard().mid(from).contains(QStringLiteral("name label: Device can be contacted: Passed")));
        const QStringList window = tree();
        QVERIFY(window.contains(QStringLiteral("label: Device can be contacted: Passed")));
        QVERIFY(window.contains(QStringLiteral("label: Open tunnel: Passed")));
    }
};

QTEST_GUILESS_MAIN(TestScreenReader)
#include "test_screen_reader.moc"
