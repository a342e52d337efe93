// What the tests that run the real launcher against SSH servers on this
// machine share: running a command, loopback ports, the launcher as staged,
// and what a run of it wrote.
#pragma once

#include "fixture.h"
#include "reasons.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

// Letters and digits that cannot be mistaken for each other.
inline QString random_text(int length)
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyz23456789";
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return text;
}

// A port of 127.0.0.1 that nothing listens on.
inline quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

inline bool port_answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

// Runs a command to its end; true when it exited with status 0.
inline bool run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted())
        return false;
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Copies the launcher as staged into `work`'s sshclient/: on Linux its entry
// program and the launcher proper beside it.
inline bool stage_launcher(const WorkDir& work)
{
    const QDir staged(QStringLiteral(QTT_RUN_DIR "/sshclient"));
    for (const QString& name : staged.entryList(QDir::Files))
        if (!QFile::copy(staged.filePath(name), work.path(QStringLiteral("sshclient/") + name)))
            return false;
    return true;
}

// What a run of the launcher wrote and how it ended.
struct LauncherRun {
    int exit_code = -1;
    QString out, err;
};

// The launcher's failure line with the reason `key` of its table
// (launcher/reasons.inc): the failure text, `text` (in which * stands for
// any words), "; " and the reason's next step with `values` in place of its
// {name}s; as a pattern of the whole line.
inline QRegularExpression reason_line(const char* key, const QString& text, const QStringList& values = {})
{
    QString next;
    for (const launcher::ReasonWords& words : launcher::reason_table)
        if (qstrcmp(words.key, key) == 0)
            next = QString::fromUtf8(words.next_step);
    auto value = values.begin();
    static const QRegularExpression name(QStringLiteral("\\{[a-z_' ]+\\}"));
    for (auto found = name.match(next); found.hasMatch() && value != values.end(); found = name.match(next))
        next.replace(found.capturedStart(), found.capturedLength(), *value++);
    QString pattern = QRegularExpression::escape(QLatin1String(LAUNCHER_FAILURE) + QStringLiteral(": ") + text) +
                      QRegularExpression::escape(QStringLiteral("; ") + next);
    pattern.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    return QRegularExpression(QRegularExpression::anchoredPattern(next.isEmpty() ? QStringLiteral("no reason ") + key
                                                                                  : pattern));
}
