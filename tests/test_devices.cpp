// The real launcher alone against the SSH servers that cameras ship with, on
// loopback: OpenSSH's sshd as current and as old firmware (RSA host keys
// signed with SHA-1, SHA-1 key exchange, CBC ciphers), and Dropbear; each
// device for a login, a wrong password, a refused forward, a changed host key
// and a device that takes key logins only. Needs root (it adds and removes a
// test account), OpenSSH's server and Dropbear; only 127.0.0.1 is used, in
// the network namespace of its own that ctest gives it.
#include "devices.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// How a device is set up for a case.
// The last two with the account's password expired, the device asking PAM
// by password or keyboard-interactive login.
enum class Case { Login, WrongPassword, NoPassword, ForwardRefused, ChangedKey, KeyOnly, ExpiredPassword, ExpiredKeyboard };

}  // namespace

Q_DECLARE_METATYPE(Case)

#ifndef Q_OS_WIN
namespace {

// The processes that listen on the tunnel's end, one for each listening
// socket: their process ids and executables. (In the test's own network
// namespace only its own processes can.)
QList<QPair<qint64, QString>> listeners_on_the_tunnel()
{
    const QString local = QStringLiteral("0100007F:%1").arg(contract::TUNNEL_PORT, 4, 16, QLatin1Char('0')).toUpper();
    QStringList sockets;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (table.open(QIODevice::ReadOnly))
        for (const QByteArray& row : table.readAll().split('\n')) {
            const QList<QByteArray> fields = row.simplified().split(' ');
            if (fields.size() > 9 && fields[1] == local.toLatin1() && fields[3] == "0A")  // listening
                sockets << QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[9]));
        }
    QList<QPair<qint64, QString>> owners;
    for (QDirIterator fds(QStringLiteral("/proc"), {QStringLiteral("[0-9]*")}, QDir::Dirs); fds.hasNext();) {
        const QString process = fds.next();
        for (const QFileInfo& fd : QDir(process + QStringLiteral("/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (sockets.contains(fd.symLinkTarget().section(QLatin1Char('/'), -1)))
                owners.append({process.section(QLatin1Char('/'), -1).toLongLong(),
                               QFile::symLinkTarget(process + QStringLiteral("/exe"))});
    }
    return owners;
}

}  // namespace
#endif

class TestDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void device_data();
    void device();
    void key_recorded_on_port_22_and_the_device_on_another_port();
    void two_launchers_a_moment_apart_data();
    void two_launchers_a_moment_apart();
    // Last: it expires the account's password.
    void password_change_demanded_data();
    void password_change_demanded();

private:
    // Starts the device `kind` on `port` with the host key `key` (made when
    // new), set up for `what`.
    void start(const QString& kind, const QString& key, Case what, quint16 port);
    void stop();
    // Ends the tunnel that the launcher recorded, if any.
    void end_tunnel();
    LauncherRun launch(quint16 port, const QString& password);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<WorkDir> work;
    QProcess server;
    QTcpServer camera;
    QString user, password;
    bool user_added = false;
};

void TestDevices::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("the Windows build has no SSH servers or account tools to run against");
#else
    if (geteuid() != 0)
        return skip_or_fail_on_ci(QStringLiteral("needs root to add a test account"));
#endif
    for (const char* program : {"/usr/sbin/sshd", "/usr/sbin/dropbear", "dropbearkey", "ssh-keygen", "useradd"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() &&
            !QFileInfo(QString::fromLatin1(program)).isExecutable())
            return skip_or_fail_on_ci(QStringLiteral("needs OpenSSH's sshd, Dropbear and useradd"));
    QVERIFY(camera.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    connect(&camera, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = camera.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    user = QStringLiteral("qttdev") + random_text(6);
    password = QStringLiteral("pw ") + user;
    QVERIFY(run(QStringLiteral("useradd"),
                {QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                 QStringLiteral("--shell"), QStringLiteral("/bin/sh"), user}));
    user_added = true;
    QVERIFY(run(QStringLiteral("chpasswd"), {}, (user + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8()));

    dir = std::make_unique<QTemporaryDir>();
    work = std::make_unique<WorkDir>();
    QVERIFY(stage_launcher(*work));
    work->write(QStringLiteral("sshclient/ssh_user"), user.toUtf8());
    work->write(QStringLiteral("sshclient/web_port"), QByteArray::number(camera.serverPort()));
    qputenv("HOME", (dir->path() + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir->path() + QStringLiteral("/data")).toUtf8());
}

void TestDevices::cleanupTestCase()
{
    stop();
    if (user_added) {
        run(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), user});
        run(QStringLiteral("userdel"), {user});
    }
    work.reset();
}

void TestDevices::init()
{
    // Each case starts with no device on record and no tunnel.
    if (dir)
        QFile::remove(dir->path() + QStringLiteral("/data/quorvel-tunnel/known_hosts"));
    QTRY_VERIFY_WITH_TIMEOUT(!port_answers(contract::TUNNEL_PORT), 10000);
}

// Whatever a failed case left on the tunnel's end is ended.
void TestDevices::cleanup()
{
#ifndef Q_OS_WIN
    for (const auto& [pid, exe] : listeners_on_the_tunnel())
        ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
}

void TestDevices::end_tunnel()
{
#ifndef Q_OS_WIN
    QFile record(dir->path() + QStringLiteral("/data/quorvel-tunnel/tunnel-process.txt"));
    if (record.open(QIODevice::ReadOnly)) {
        const qint64 pid = record.readLine().split(' ').value(0).toLongLong();
        if (pid > 1)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
#endif
    QTRY_VERIFY_WITH_TIMEOUT(!port_answers(contract::TUNNEL_PORT), 10000);
}

void TestDevices::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    server.waitForFinished(10000);
}

void TestDevices::start(const QString& kind, const QString& key, Case what, quint16 port)
{
    stop();
    const QString key_file = dir->path() + QLatin1Char('/') + kind + QLatin1Char('-') + key;
    const bool dropbear = kind.startsWith(QStringLiteral("dropbear"));
    const bool rsa = kind.endsWith(QStringLiteral("rsa")) || kind.startsWith(QStringLiteral("openssh-old"));
    const QString type = rsa ? QStringLiteral("rsa") : QStringLiteral("ed25519");
    if (!QFileInfo::exists(key_file)) {
        if (dropbear)
            QVERIFY(run(QStringLiteral("dropbearkey"), {QStringLiteral("-t"), type, QStringLiteral("-f"), key_file}));
        else
            QVERIFY(run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), type,
                                                       QStringLiteral("-N"), QString(), QStringLiteral("-f"), key_file}));
    }
    server.setProcessChannelMode(QProcess::MergedChannels);
    if (dropbear) {
        // In the foreground, logging to standard error; -j: no local port
        // forwarding, -s: no password logins.
        QStringList args{QStringLiteral("-F"), QStringLiteral("-E"),
                         QStringLiteral("-p"), QStringLiteral("127.0.0.1:%1").arg(port),
                         QStringLiteral("-r"), key_file,
                         QStringLiteral("-P"), dir->path() + QStringLiteral("/dropbear.pid")};
        if (what == Case::ForwardRefused)
            args << QStringLiteral("-j");
        if (what == Case::KeyOnly)
            args << QStringLiteral("-s");
        server.start(QStringLiteral("/usr/sbin/dropbear"), args);
    } else {
        QString config = QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3/sshd.pid\n"
                                        "PermitRootLogin no\nAllowUsers %4\nStrictModes no\n")
                             .arg(port)
                             .arg(key_file, dir->path(), user);
        const bool expired = what == Case::ExpiredPassword || what == Case::ExpiredKeyboard;
        config += expired ? QStringLiteral("UsePAM yes\n") : QStringLiteral("UsePAM no\n");
        config += what == Case::KeyOnly ? QStringLiteral("PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                                         "PubkeyAuthentication yes\n")
                  : what == Case::ExpiredKeyboard
                      ? QStringLiteral("PasswordAuthentication no\nKbdInteractiveAuthentication yes\n"
                                       "PubkeyAuthentication no\n")
                      : QStringLiteral("PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                       "PubkeyAuthentication no\n");
        config += what == Case::ForwardRefused ? QStringLiteral("AllowTcpForwarding no\n")
                                               : QStringLiteral("AllowTcpForwarding local\n");
        // As old firmware: an RSA host key signed with SHA-1 only, and SHA-1
        // key exchange (with CBC ciphers in the oldest).
        if (kind.startsWith(QStringLiteral("openssh-old")))
            config += QStringLiteral("HostKeyAlgorithms ssh-rsa\nPubkeyAcceptedAlgorithms ssh-rsa\n");
        if (kind == QStringLiteral("openssh-old-group14"))
            config += QStringLiteral("KexAlgorithms diffie-hellman-group14-sha1\n");
        if (kind == QStringLiteral("openssh-old-group1-cbc"))
            config += QStringLiteral("KexAlgorithms diffie-hellman-group1-sha1\nCiphers aes128-cbc\n");
        QFile file(dir->path() + QStringLiteral("/sshd_config"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config.toUtf8());
        file.close();
        QDir().mkpath(QStringLiteral("/run/sshd"));
        server.start(QStringLiteral("/usr/sbin/sshd"),
                     {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), file.fileName()});
    }
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(port_answers(port), qPrintable(QString::fromUtf8(server.readAll())), 10000);
}

LauncherRun TestDevices::launch(quint16 port, const QString& with_password)
{
    QProcess launcher;
    launcher.start(work->path(LAUNCHER), {QStringLiteral("127.0.0.1"), QString::number(port), with_password});
    LauncherRun result;
    // The camera page is served by this event loop meanwhile.
    if (!QTest::qWaitFor([&launcher] { return launcher.state() == QProcess::NotRunning; }, 90000))
        return result;
    result.exit_code = launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -1;
    result.out = QString::fromUtf8(launcher.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(launcher.readAllStandardError()).trimmed();
    return result;
}

void TestDevices::device_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Case>("what");
    // The success lines; or the failure reason's key and the reason up to its
    // next step ("*": any words).
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString old = QStringLiteral("\nOld firmware: the camera offers only old SSH algorithms, so this tunnel uses ");
    const QString removes = QStringLiteral("; updating the camera's firmware removes them");
    // Device | what a login gives
    const QList<QPair<QString, QString>> devices = {
        {QStringLiteral("openssh"), TUNNEL_OPEN},
        {QStringLiteral("openssh-old-group14"),
         TUNNEL_OPEN + old + QStringLiteral("key exchange diffie-hellman-group14-sha1, host key ssh-rsa") + removes},
        {QStringLiteral("openssh-old-group1-cbc"),
         TUNNEL_OPEN + old + QStringLiteral("key exchange diffie-hellman-group1-sha1, host key ssh-rsa, cipher aes128-cbc") +
             removes},
        {QStringLiteral("dropbear"), TUNNEL_OPEN},
        // Dropbear signs with rsa-sha2-256 too, which the client prefers.
        {QStringLiteral("dropbear-rsa"), TUNNEL_OPEN},
    };
    for (const auto& [kind, login] : devices) {
        const auto row = [&kind = kind](const char* name) {
            return &QTest::newRow(qPrintable(kind + QStringLiteral(": ") + QLatin1String(name)));
        };
        *row("login, then again with its key on record") << kind << Case::Login << QString() << login;
        *row("wrong password") << kind << Case::WrongPassword << "wrong_password"
                               << "wrong password for {user}@127.0.0.1 port {port}";
        *row("no password set") << kind << Case::NoPassword << "no_password"
                                << "no password is set, and {user}@127.0.0.1 port {port} asks for one";
        *row("forward refused") << kind << Case::ForwardRefused << "forward_refused"
                                << "the device refused the port forward: {user}@127.0.0.1 port {port} lets no "
                                   "connection through to 127.0.0.1:{web port} (ssh: *)";
        *row("changed host key") << kind << Case::ChangedKey << "host_key_changed"
                                 << "the SSH host key of {user}@127.0.0.1 port {port} is not the one recorded for that "
                                    "address (recorded *, offered *): another device at the same address, or someone "
                                    "posing as it";
        *row("key logins only") << kind << Case::KeyOnly << "key_logins_only"
                                << "the device accepts key logins only: {user}@127.0.0.1 port {port} offers no "
                                   "password login (it offers publickey)";
    }
}

void TestDevices::device()
{
    QFETCH(QString, kind);
    QFETCH(Case, what);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const quint16 port = free_port();
    start(kind, QStringLiteral("key"), what, port);
    if (what == Case::ChangedKey) {
        const LauncherRun first = launch(port, password);
        QVERIFY2(first.exit_code == 0, qPrintable(first.err + QString::fromUtf8(server.readAll())));
        start(kind, QStringLiteral("other-key"), what, port);
    }
    const LauncherRun run = launch(port, what == Case::WrongPassword ? QStringLiteral("wrong ") + password
                                         : what == Case::NoPassword  ? QString()
                                                                     : password);
    const QString said = QString::fromUtf8(server.readAll());
    if (what == Case::Login) {
        QVERIFY2(run.exit_code == 0, qPrintable(run.err + QLatin1Char('\n') + said));
        QCOMPARE(run.out, expected);
        QVERIFY(run.err.isEmpty());
        // Its key on record now, the same device again.
        const LauncherRun again = launch(port, password);
        QVERIFY2(again.exit_code == 0, qPrintable(again.err));
        QCOMPARE(again.out, expected);
    } else {
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.out.isEmpty());
        const QString reason = expected.replace(QStringLiteral("{user}"), user)
                                   .replace(QStringLiteral("{port}"), QString::number(port))
                                   .replace(QStringLiteral("{web port}"), QString::number(camera.serverPort()));
        // The call that forgets the key; the camera's own settings page.
        const QString next = what == Case::ChangedKey
                                 ? work->path(LAUNCHER) + QStringLiteral(" --forget 127.0.0.1 ") + QString::number(port)
                                 : QStringLiteral("127.0.0.1");
        QVERIFY2(reason_line(qPrintable(key), reason, {next}).match(run.err).hasMatch(),
                 qPrintable(run.err + QLatin1Char('\n') + said));
    }
    QVERIFY(!port_answers(contract::TUNNEL_PORT) || what == Case::Login);
    end_tunnel();
}

// The device's key recorded for port 22; the same device on another port is
// recorded under that port as its own entry, and both work.
void TestDevices::key_recorded_on_port_22_and_the_device_on_another_port()
{
    start(QStringLiteral("openssh"), QStringLiteral("key"), Case::Login, 22);
    LauncherRun run = launch(22, password);
    QVERIFY2(run.exit_code == 0, qPrintable(run.err));
    const quint16 port = free_port();
    start(QStringLiteral("openssh"), QStringLiteral("key"), Case::Login, port);
    run = launch(port, password);
    QVERIFY2(run.exit_code == 0, qPrintable(run.err));
    QCOMPARE(run.out, TUNNEL_OPEN);
    QFile known_hosts(dir->path() + QStringLiteral("/data/quorvel-tunnel/known_hosts"));
    QVERIFY(known_hosts.open(QIODevice::ReadOnly));
    QStringList names;
    for (const QByteArray& line : known_hosts.readAll().split('\n'))
        if (!line.isEmpty())
            names << QString::fromUtf8(line.split(' ').value(0));
    QCOMPARE(names, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("[127.0.0.1]:%1").arg(port)}));
    // And back on port 22, its entry there still counts.
    start(QStringLiteral("openssh"), QStringLiteral("key"), Case::Login, 22);
    run = launch(22, password);
    QVERIFY2(run.exit_code == 0, qPrintable(run.err));
    end_tunnel();
}

// Two Tunnel windows started a moment apart against one device: the
// launchers take turns, both end, one ssh is left on the tunnel's end and
// the camera page answers through it; a launcher that fails names the other
// check.
void TestDevices::two_launchers_a_moment_apart_data()
{
    QTest::addColumn<int>("apart_ms");
    for (int apart : {100, 250, 400, 550, 700})
        QTest::newRow(qPrintable(QStringLiteral("%1 ms apart").arg(apart))) << apart;
}

void TestDevices::two_launchers_a_moment_apart()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only");
#else
    QFETCH(int, apart_ms);
    const quint16 port = free_port();
    start(QStringLiteral("openssh"), QStringLiteral("key"), Case::Login, port);
    const QStringList args{QStringLiteral("127.0.0.1"), QString::number(port), password};
    QProcess first, second;
    bool second_started = false;
    first.start(work->path(LAUNCHER), args);
    QTimer::singleShot(apart_ms, this, [&] {
        second.start(work->path(LAUNCHER), args);
        second_started = true;
    });
    // The camera page is served by this event loop meanwhile.
    QVERIFY(QTest::qWaitFor(
        [&] { return second_started && first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning; },
        240000));
    const QString other_check = QStringLiteral("another tunnel check to %1@127.0.0.1 port %2 is still running*").arg(user).arg(port);
    for (QProcess* launcher : {&first, &second}) {
        const QString out = QString::fromUtf8(launcher->readAllStandardOutput()).trimmed();
        const QString err = QString::fromUtf8(launcher->readAllStandardError()).trimmed();
        if (launcher->exitCode() == 0)
            QCOMPARE(out, TUNNEL_OPEN);
        else
            QVERIFY2(reason_line("another_check_running", other_check).match(err).hasMatch(), qPrintable(err));
    }
    QVERIFY(first.exitCode() == 0 || second.exitCode() == 0);
    const auto listeners = listeners_on_the_tunnel();
    QCOMPARE(listeners.size(), 1);
    QVERIFY2(listeners.front().second.endsWith(QStringLiteral("/ssh")), qPrintable(listeners.front().second));
    QTcpSocket page;
    page.connectToHost(QStringLiteral("127.0.0.1"), contract::TUNNEL_PORT);
    QVERIFY(page.waitForConnected(5000));
    page.write("GET / HTTP/1.0\r\n\r\n");
    QByteArray answer;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     answer += page.readAll();
                     return answer.endsWith("ok");
                 },
                 10000),
             answer.constData());
    end_tunnel();
#endif
}

void TestDevices::password_change_demanded_data()
{
    QTest::addColumn<Case>("what");
    // The device lets the login through and forwards nothing, or asks for
    // the current password a second time.
    QTest::newRow("password login") << Case::ExpiredPassword;
    QTest::newRow("keyboard-interactive login") << Case::ExpiredKeyboard;
}

void TestDevices::password_change_demanded()
{
    QFETCH(Case, what);
    QVERIFY(run(QStringLiteral("chage"), {QStringLiteral("-d"), QStringLiteral("0"), user}));
    const quint16 port = free_port();
    start(QStringLiteral("openssh"), QStringLiteral("key"), what, port);
    const LauncherRun run = launch(port, password);
    QCOMPARE(run.exit_code, 1);
    const QString reason =
        QStringLiteral("the device %1@127.0.0.1 port %2 demands a password change at login (ssh: *)").arg(user).arg(port);
    QVERIFY2(reason_line("password_change_demanded", reason, {QStringLiteral("127.0.0.1")}).match(run.err).hasMatch(),
             qPrintable(run.err + QLatin1Char('\n') + QString::fromUtf8(server.readAll())));
    QVERIFY(!port_answers(contract::TUNNEL_PORT));
}

QTEST_GUILESS_MAIN(TestDevices)
#include "test_devices.moc"
