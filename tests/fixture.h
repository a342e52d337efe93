// Shared test scaffolding: a temporary working directory holding the
// resources the windows open, and a capture of every console line.
#pragma once

#include "console.h"
#include "contract.h"
#include "dialogs.h"
#include "platform.h"

#include <QAccessible>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#ifdef Q_OS_WIN
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// The file name of the program `base` on this system.
inline QString program_file(const QString& base)
{
    return ON_WINDOWS ? base + QStringLiteral(".exe") : base;
}

// Where the tool looks for the tunnel launcher, from its working directory.
inline const QString LAUNCHER = QLatin1String(contract::LAUNCHER_FOLDER) + QLatin1Char('/') +
                                QLatin1String(contract::LAUNCHER_FILE);
// What the tool and the technician rely on, spelt out as they see it (see
// docs/testing.md): the text by which the launcher reports a failure, and
// its line of a tunnel that is open.
inline const QByteArray LAUNCHER_FAILURE = "Unhandeled exception";
inline const QString TUNNEL_OPEN = QStringLiteral("Tunnel open: the camera page answers on http://127.0.0.1:8081/");

// What the system's ANSI code page makes of `bytes`, a byte order mark
// included: with a UTF-8 locale bad bytes become U+FFFD; code page 1252
// (wine's default) reads every byte as a letter or sign.
inline QString ansi(const QByteArray& bytes)
{
    return QStringDecoder(QStringDecoder::System, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom)
        .decode(bytes);
}

// The status indicator of `step` in a check dialog.
inline QLabel* indicator(const Test& dialog, int step)
{
    return dialog.root->findChild<QLabel*>(QStringLiteral("indicator_%1").arg(step));
}

// The tool's look as its style guide gives it, written out: the tests
// compare the widgets with these, never with the program's own constants.
namespace look {
inline const QColor BACKGROUND(0xFF, 0xFF, 0xFF);  // #FFFFFF
inline const QColor ACCENT(0xFF, 0xE6, 0x00);      // #FFE600
inline const QColor TEXT(0x4B, 0x37, 0x4C);        // #4B374C
inline const QColor ERROR(0xEE, 0x3A, 0x60);       // #EE3A60
inline const QColor SUCCESS(0x33, 0xAA, 0x00);     // #33AA00
inline const QColor GREY(0x80, 0x80, 0x80);        // #808080
}  // namespace look

// What a screen reader reads as `widget`'s name, through Qt's accessibility
// interface of it.
inline QString spoken_name(QObject* widget)
{
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
    return spoken ? spoken->text(QAccessible::Name) : QString();
}

// Carries out every event posted so far: whatever a step left for later has
// been done once this returns true.
inline bool carry_out_posted_events()
{
    bool marked = false;
    QMetaObject::invokeMethod(
        qApp, [&marked] { marked = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&marked] { return marked; });
}

// Ends a test that cannot run here for want of something (`reason`): as
// skipped, but as failed on CI, whose set-up provides everything. The caller
// returns right after.
inline void skip_or_fail_on_ci(const QString& reason)
{
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        QFAIL(qPrintable(reason));
    QSKIP(qPrintable(reason));
}

// Runs this test program again to carry out only `part` (its main() asks
// child_part() first), and gives what it wrote: for what must happen in a
// process of its own, as a failure that ends it, or output to its own
// standard streams. It is started as the tool starts programs, which
// ThreadSanitizer follows, unlike the fork of QProcess.
inline platform::ProcessResult run_child_part(const QString& part)
{
    qputenv("QTT_CHILD_PART", part.toUtf8());
    qputenv("QT_FORCE_STDERR_LOGGING", "1");  // also where it would go to a debugger
    platform::ProcessResult result = platform::run_program(
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString(), {}, platform::Lookup::ExactPath,
        platform::ErrorOutput::Captured);
    qunsetenv("QTT_CHILD_PART");
    qunsetenv("QT_FORCE_STDERR_LOGGING");
    return result;
}

// The part this program was started to run by run_child_part, or empty.
inline QString child_part()
{
    return qEnvironmentVariable("QTT_CHILD_PART");
}

// The environment the staged program is started in by tests. Its Windows
// run folder holds just the platform plugin the program uses ("windows"), so
// there the tests' own choice of platform is not handed on.
inline QProcessEnvironment staged_program_environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (ON_WINDOWS)
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

// Makes a fresh temporary folder the working directory for the lifetime of
// the object, with a copy of the run folder's resources/ (without the named
// value files, so each test decides those) and an empty sshclient/.
class WorkDir {
public:
    explicit WorkDir(const QString& name_template = QString())
        : dir_(name_template.isEmpty() ? QDir::tempPath() + QStringLiteral("/qtt-XXXXXX") : name_template),
          previous_(QDir::currentPath())
    {
        QDir(dir_.path()).mkpath(QStringLiteral("resources"));
        QDir(dir_.path()).mkpath(QStringLiteral("sshclient"));
        const QDir source(QStringLiteral(QTT_RUN_DIR "/resources"));
        for (const QString& name :
             {QStringLiteral("icon.ico"), QStringLiteral("logo.png"), QStringLiteral("Roboto-Regular.ttf"),
              QStringLiteral("RobotoSlab-VariableFont_wght.ttf")})
            QFile::copy(source.filePath(name), path(QStringLiteral("resources/") + name));
        QDir::setCurrent(dir_.path());
    }
    ~WorkDir() { QDir::setCurrent(previous_); }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    QString path(const QString& relative = QString()) const
    {
        return relative.isEmpty() ? dir_.path() : dir_.path() + QLatin1Char('/') + relative;
    }
    enum class Mode { Plain, Executable };

    // Writes `bytes` to the file `relative`, making folders as needed.
    void write(const QString& relative, const QByteArray& bytes, Mode mode = Mode::Plain) const
    {
        const QString file_path = path(relative);
        QDir().mkpath(QFileInfo(file_path).path());
        QFile file(file_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        if (mode == Mode::Executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
    void remove(const QString& relative) const { QFile::remove(path(relative)); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// What a stand-in for a program that the tool starts (ping, the tunnel
// launcher) does, in this order.
struct StandIn {
    QString record_args;         // when set: writes its arguments there, each ended by a NUL
    QString wait_for;            // when set: waits until that file exists
    bool echo_args = false;      // writes each argument on a line of its own to standard error
    QByteArray out;              // written to standard output
    QByteArray err;              // then written to standard error
    bool close_streams = false;  // then closes its standard output and standard error
    QString note;                // when set: then appends its arguments to that file, a line
    QString then_wait_for;       // when set: then waits until that file exists
    QByteArray then_out;         // then written to standard output
    int exit_code = 0;
    // When crashes is set, it ends without returning instead: by the signal
    // crash_signal on Linux, with the status crash_status on Windows.
    bool crashes = false;
    int crash_signal = 0;
    quint32 crash_status = 0;
};

// Puts a stand-in program (tests/stand_in.cpp, built for this system) at
// `relative` in `work`, a program file name (see program_file), with its
// instructions and output in files beside it.
inline void write_stand_in(const WorkDir& work, const QString& relative, const StandIn& behaviour)
{
    const QString out = work.path(relative + QStringLiteral(".out"));
    const QString err = work.path(relative + QStringLiteral(".err"));
    const QString then_out = work.path(relative + QStringLiteral(".then-out"));
    work.write(relative + QStringLiteral(".out"), behaviour.out);
    work.write(relative + QStringLiteral(".err"), behaviour.err);
    work.write(relative + QStringLiteral(".then-out"), behaviour.then_out);
    QByteArray script;
    if (!behaviour.record_args.isEmpty())
        script += "args " + behaviour.record_args.toUtf8() + "\n";
    if (!behaviour.wait_for.isEmpty())
        script += "wait " + behaviour.wait_for.toUtf8() + "\n";
    if (behaviour.echo_args)
        script += "echo-args\n";
    script += "cat out " + out.toUtf8() + "\ncat err " + err.toUtf8() + "\n";
    if (behaviour.close_streams)
        script += "close\n";
    if (!behaviour.note.isEmpty())
        script += "note " + behaviour.note.toUtf8() + "\n";
    if (!behaviour.then_wait_for.isEmpty())
        script += "wait " + behaviour.then_wait_for.toUtf8() + "\n";
    if (!behaviour.then_out.isEmpty())
        script += "cat out " + then_out.toUtf8() + "\n";
    if (behaviour.crashes)
        script += "crash " + QByteArray::number(behaviour.crash_signal) + ' ' + QByteArray::number(behaviour.crash_status) +
                  "\n";
    script += "exit " + QByteArray::number(behaviour.exit_code) + "\n";
    work.write(relative + QStringLiteral(".script"), script);
    work.remove(relative);
    QVERIFY(QFile::copy(QStringLiteral(QTT_STAND_IN), work.path(relative)));
    QFile::setPermissions(work.path(relative), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Collects every console line (standard output and errors) while it lives;
// a line written in pieces counts once it has ended.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        console::set_sink([this](const QString& text, platform::Stream stream, bool line_ends) {
            QMutexLocker guard(&lock_);
            const bool is_error = stream == platform::Stream::Error;
            QString& partial = partial_[is_error];
            partial += text;
            if (line_ends) {
                in_order_.append(partial);
                (is_error ? errors_ : lines_).append(std::exchange(partial, QString()));
            }
            ++pieces_;
        });
    }
    ~ConsoleCapture() { console::set_sink({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // How many pieces were written, line ends included.
    int pieces() const
    {
        QMutexLocker guard(&lock_);
        return pieces_;
    }
    QStringList lines() const
    {
        QMutexLocker guard(&lock_);
        return lines_;
    }
    QStringList errors() const
    {
        QMutexLocker guard(&lock_);
        return errors_;
    }
    // The lines of both streams, in the order in which they were written.
    QStringList in_order() const
    {
        QMutexLocker guard(&lock_);
        return in_order_;
    }
    // Everything written, both streams, as one text.
    QString all() const
    {
        QMutexLocker guard(&lock_);
        return (lines_ + errors_).join(QLatin1Char('\n'));
    }

private:
    mutable QMutex lock_;
    QString partial_[2];
    QStringList lines_;
    QStringList errors_;
    QStringList in_order_;
    int pieces_ = 0;
};
