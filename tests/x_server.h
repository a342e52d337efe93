// An X server of the test's own, for tests that start the program on X11.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

// An X server of the test's own (Xvfb), on a display number it picks itself.
// It listens on an abstract socket only: a socket file in /tmp/.X11-unix,
// shared with whatever else runs on the machine, can be removed by another
// X server's clean-up, while an abstract name is ours until we end. And it
// does not reset when its last client leaves, which would refuse the next
// one for a moment.
class XServer {
public:
    XServer()
    {
        // -displayfd 1: the number comes on standard output once it is ready.
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-nolisten"), QStringLiteral("unix"), QStringLiteral("-noreset")});
        if (server_.waitForStarted() && QTest::qWaitFor([this] { return server_.canReadLine(); }, 60000))
            display_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine().trimmed());
    }
    ~XServer()
    {
        server_.terminate();
        server_.waitForFinished();
    }
    // Empty when the server did not come up.
    QString display() const { return display_; }

    // The id of the viewable window titled `title`, or empty.
    QString viewable_window(const QString& title) const
    {
        const QString text = run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
        if (!text.contains(QLatin1String("IsViewable")))
            return {};
        return QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(text).captured(1);
    }

    // Asks the window to close as a window manager's close button does.
    bool close_window(const QString& id) const
    {
        QProcess close;
        close.setProcessEnvironment(environment());
        close.start(QStringLiteral("python3"), {QStringLiteral(QTT_SOURCE_DIR "/tests/close_window.py"), id});
        return close.waitForFinished() && close.exitCode() == 0;
    }

    // Runs `program` on our display and gives its standard output.
    QString run(const QString& program, const QStringList& args) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, args);
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

private:
    QProcess server_;
    QString display_;
};
