// The program as a whole, started through its entry point: what a start
// from a folder without its resources does, and a normal run on an X server
// of the test's own, closed as from the window's frame.
#include "fixture.h"
#include "x_server.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missing_artwork_ends_start_up_data();
    void missing_artwork_ends_start_up();
    void arguments_are_ignored();
    void shows_and_ends_with_status_0_when_closed_data();
    void shows_and_ends_with_status_0_when_closed();
};

static QString program()
{
    return program_file(QStringLiteral(QTT_RUN_DIR "/quorvel-tunnel-tool"));
}

void TestStartup::missing_artwork_ends_start_up_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("reported");
    QTest::newRow("no resources folder") << QStringList{"icon.ico", "logo.png"} << "icon.ico";
    QTest::newRow("no logo") << QStringList{"logo.png"} << "logo.png";
}

void TestStartup::missing_artwork_ends_start_up()
{
    QFETCH(QStringList, removed);
    QFETCH(QString, reported);
    WorkDir work;
    for (const QString& name : removed)
        work.remove(QStringLiteral("resources/") + name);
    QProcess tool;
    tool.setProcessEnvironment(staged_program_environment());
    tool.start(program(), {});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY(tool.exitCode() != 0);
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(errors.contains(reported), qPrintable(errors));
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

// Qt's own options (-platform, -style ...) must not reach the toolkit either:
// with the icon missing the run still ends at the icon, not elsewhere.
void TestStartup::arguments_are_ignored()
{
    WorkDir work;
    work.remove(QStringLiteral("resources/icon.ico"));
    QProcess tool;
    tool.setProcessEnvironment(staged_program_environment());
    tool.start(program(), {QStringLiteral("-platform"), QStringLiteral("no-such-platform")});
    QVERIFY(tool.waitForFinished(60000));
    QVERIFY(tool.exitCode() != 0);
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("icon.ico")), qPrintable(errors));
}

// Installed, the program reads its named values from its package's data
// folder beside its own folder, and never from the working directory: the
// version in the title shows which one it read.
void TestStartup::shows_and_ends_with_status_0_when_closed_data()
{
    QTest::addColumn<bool>("fonts");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("title");
    QTest::newRow("with its font files") << true << false << "Quorvel Camera Tunnel Tool v2.1.0";
    QTest::newRow("without its font files") << false << false << "Quorvel Camera Tunnel Tool v2.1.0";
    QTest::newRow("installed, started elsewhere") << true << true << "Quorvel Camera Tunnel Tool v9.9.9";
}

void TestStartup::shows_and_ends_with_status_0_when_closed()
{
    QFETCH(bool, fonts);
    QFETCH(bool, installed);
    QFETCH(QString, title);
#ifndef Q_OS_UNIX
    QSKIP("an X11 case");
#endif
    for (const char* needed : {"Xvfb", "xwininfo", "python3"})
        if (QStandardPaths::findExecutable(QLatin1String(needed)).isEmpty())
            return skip_or_fail_on_ci(
                QStringLiteral("%1 is missing; scripts/setup.sh test installs it").arg(QLatin1String(needed)));
    const XServer x;
    QVERIFY2(!x.display().isEmpty(), "Xvfb did not start");
    WorkDir work;
    work.write(QStringLiteral("resources/version"), "2.1.0\n");
    if (!fonts) {
        work.remove(QStringLiteral("resources/Roboto-Regular.ttf"));
        work.remove(QStringLiteral("resources/RobotoSlab-VariableFont_wght.ttf"));
    }

    // As `cmake --install` lays a package out: the program in
    // libexec/quorvel-tunnel-tool/, its data in share/quorvel-tunnel-tool/.
    QString started = program();
    if (installed) {
        started = work.path(QStringLiteral("package/libexec/quorvel-tunnel-tool/quorvel-tunnel-tool"));
        work.write(QStringLiteral("package/share/quorvel-tunnel-tool/resources/version"), "9.9.9\n");
        QVERIFY(QDir().mkpath(work.path(QStringLiteral("package/libexec/quorvel-tunnel-tool"))));
        QVERIFY(QFile::copy(program(), started));
        QVERIFY(QFile::setPermissions(started, QFile::ReadOwner | QFile::ExeOwner));
    }

    QProcess tool;
    tool.setProcessEnvironment(x.environment());
    tool.setWorkingDirectory(work.path());
    tool.start(started, {});
    QString window;
    QVERIFY(QTest::qWaitFor(
        [&] {
            window = x.viewable_window(title);
            return !window.isEmpty() || tool.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY2(!window.isEmpty(), qPrintable(QString::fromUtf8(tool.readAllStandardError())));

    QVERIFY(x.close_window(window));
    QVERIFY(tool.waitForFinished(60000));
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1String("Error:")), qPrintable(errors));
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
