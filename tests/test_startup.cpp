// The program as a whole: what a start from a folder without its resources
// does.
#include "fixture.h"

#include <QProcess>

class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missing_artwork_ends_start_up_data();
    void missing_artwork_ends_start_up();
    void arguments_are_ignored();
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

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
