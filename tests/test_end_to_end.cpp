// The whole flow against a real SSH server on this machine: main window,
// password window, tunnel check with the real ping and the real tunnel
// launcher, then the camera page through the tunnel; the host keys of two
// devices at the same address; and the real launcher alone where a tunnel
// comes up but does not work, where ssh is upgraded under a running tunnel
// and where the disk is full. Needs root (it adds and removes a test
// account, and mounts small file systems in a mount namespace of its own)
// and OpenSSH's server; only 127.0.0.1 is used, in the network namespace of
// its own that ctest gives it.
#include "dialogs.h"
#include "devices.h"
#include "main.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

#include <sys/stat.h>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

const QByteArray CAMERA_BODY = "<html><body>Quorvel camera page, end to end</body></html>";

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void camera_page_reached_through_the_tunnel_the_check_opened();
    void wrong_password_fails_the_tunnel_step();
    void second_device_at_the_same_address_is_refused_until_forgotten();
    void known_hosts_others_could_change_is_refused_before_ssh_starts_data();
    void known_hosts_others_could_change_is_refused_before_ssh_starts();
    void tunnel_that_does_not_reach_the_page_is_ended_data();
    void tunnel_that_does_not_reach_the_page_is_ended();
    void tunnel_of_an_ssh_upgraded_since_is_still_ours();
    void full_disk_ends_the_tunnel_data();
    void full_disk_ends_the_tunnel();

private:
    void save_password(const QString& text);
    // Opens a tunnel check, presses Start and waits for both steps to end.
    void run_tunnel_check(QStringList& statuses);
    // The failure reason of the launcher's last run, from the console.
    QString last_reason() const;
    void close_tunnel();
    // Starts the device's SSH server with the host key `key` (made when new),
    // `forwarding` as its AllowTcpForwarding.
    void start_sshd(const QString& key, const QString& forwarding = QStringLiteral("local"));
    // Runs the real launcher for the device with the test's password, after
    // `wrapper` (a command that runs the rest) and with `environment`; the
    // camera page answers meanwhile.
    LauncherRun launch(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                       const QStringList& wrapper = {});
    QString record() const { return server_dir->path() + QStringLiteral("/data/quorvel-tunnel/tunnel-process.txt"); }
    QString fingerprint(const QString& key) const;
    QString known_hosts() const { return server_dir->path() + QStringLiteral("/data/quorvel-tunnel/known_hosts"); }

    std::unique_ptr<QTemporaryDir> server_dir;
    std::unique_ptr<WorkDir> work;
    std::unique_ptr<ConsoleCapture> console;
    std::unique_ptr<TunnelTool> tool;
    QProcess sshd;
    QTcpServer camera;
    QString user;
    QString password;
    QString device_key;  // the host key the device's sshd has now
    quint16 ssh_port = 0;
    bool user_added = false;
    QByteArray personal_known_hosts;
    QByteArray sshd_log;
};

void TestEndToEnd::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("the Windows build has no OpenSSH server, account tools or POSIX ping to run against; "
          "its tunnel check is tested with stand-ins");
#else
    if (geteuid() != 0)
        return skip_or_fail_on_ci(QStringLiteral("needs root to add a test account"));
#endif
    for (const char* program : {"/usr/sbin/sshd", "ssh", "ssh-keygen", "ping", "useradd"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() &&
            !QFileInfo(QString::fromLatin1(program)).isExecutable())
            return skip_or_fail_on_ci(QStringLiteral("needs OpenSSH (client and server), ping and useradd"));
    // The device side: its web page and its SSH server, both on loopback.
    QVERIFY(camera.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    connect(&camera, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = camera.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              QByteArray::number(CAMERA_BODY.size()) + "\r\nConnection: close\r\n\r\n" + CAMERA_BODY);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    user = QStringLiteral("qtte2e") + random_text(6);
    password = QStringLiteral("pw ") + random_text(16);  // a blank inside, too
    QVERIFY(run(QStringLiteral("useradd"),
                {QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                 QStringLiteral("--shell"), QStringLiteral("/bin/sh"), user}));
    user_added = true;
    QVERIFY(run(QStringLiteral("chpasswd"), {}, (user + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8()));

    server_dir = std::make_unique<QTemporaryDir>();
    ssh_port = free_port();
    start_sshd(QStringLiteral("first_device_key"));

    // The tool's side: a run folder with the real launcher, told which
    // account and web port the device uses. Home and data folders of the
    // test's own: the launcher records host keys in the tool's known_hosts
    // there, and must leave the personal ~/.ssh/known_hosts alone.
    work = std::make_unique<WorkDir>();
    // The launcher as staged: on Linux its entry program and the launcher
    // proper beside it.
    QVERIFY(stage_launcher(*work));
    work->write(QStringLiteral("sshclient/ssh_user"), user.toUtf8());
    work->write(QStringLiteral("sshclient/web_port"), QByteArray::number(camera.serverPort()));
    const QString dir = server_dir->path();
    qputenv("HOME", (dir + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir + QStringLiteral("/data")).toUtf8());
    personal_known_hosts = "[127.0.0.1]:" + QByteArray::number(ssh_port) +
                           " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDecoyDecoyDecoyDecoyDecoyDecoyDecoyDecoyDeco\n";
    QDir().mkpath(dir + QStringLiteral("/home/.ssh"));
    QFile personal(dir + QStringLiteral("/home/.ssh/known_hosts"));
    QVERIFY(personal.open(QIODevice::WriteOnly) && personal.write(personal_known_hosts) > 0);
    personal.close();

    console = std::make_unique<ConsoleCapture>();
    tool = std::make_unique<TunnelTool>();
    tool->open_browser = [](const QUrl&) {};
    tool->ip_input->setText(QStringLiteral("127.0.0.1"));
    tool->port_input->setText(QString::number(ssh_port));
}

void TestEndToEnd::cleanupTestCase()
{
    tool.reset();
    if (server_dir)
        close_tunnel();
    if (sshd.state() != QProcess::NotRunning) {
        sshd.terminate();
        sshd.waitForFinished(5000);
    }
    if (user_added) {
        run(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), user});
        run(QStringLiteral("userdel"), {user});
    }
    if (server_dir) {
        QFile personal(server_dir->path() + QStringLiteral("/home/.ssh/known_hosts"));
        QVERIFY(personal.open(QIODevice::ReadOnly));
        QCOMPARE(personal.readAll(), personal_known_hosts);
        QCOMPARE(QDir(server_dir->path() + QStringLiteral("/home/.ssh")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{QStringLiteral("known_hosts")});
    }
    if (console) {
        const QString everything = console->all();
        QVERIFY2(!everything.contains(password), "the password reached the console");
        QVERIFY2(!everything.contains(QStringLiteral("wrong ") + password), "the password reached the console");
    }
    console.reset();
    work.reset();
    QVERIFY(!port_answers(contract::TUNNEL_PORT));  // no tunnel left behind
}

void TestEndToEnd::close_tunnel()
{
    // The launcher records its tunnel's ssh, first its process id.
    QFile record(this->record());
    if (record.open(QIODevice::ReadOnly)) {
        const qint64 pid = record.readLine().split(' ').value(0).toLongLong();
        if (pid > 1)
            run(QStringLiteral("kill"), {QString::number(pid)});
    }
    QTRY_VERIFY_WITH_TIMEOUT(!port_answers(contract::TUNNEL_PORT), 10000);
}

void TestEndToEnd::start_sshd(const QString& key, const QString& forwarding)
{
    device_key = key;
    if (sshd.state() != QProcess::NotRunning) {
        sshd.terminate();
        QVERIFY(sshd.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!port_answers(ssh_port), 10000);
    }
    const QString dir = server_dir->path();
    if (!QFileInfo::exists(dir + QLatin1Char('/') + key))
        QVERIFY(run(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                     QStringLiteral("-f"), dir + QLatin1Char('/') + key}));
    QFile config(dir + QStringLiteral("/sshd_config"));
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // VERBOSE: each connection is logged, so a test can tell that none came.
    config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/%4\nPidFile %2/sshd.pid\n"
                                "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                "PubkeyAuthentication no\nUsePAM no\nPermitRootLogin no\nAllowUsers %3\n"
                                "AllowTcpForwarding %5\nStrictModes no\nLogLevel VERBOSE\n")
                     .arg(ssh_port)
                     .arg(dir, user, key, forwarding)
                     .toUtf8());
    config.close();
    QDir().mkpath(QStringLiteral("/run/sshd"));  // sshd's privilege separation folder
    sshd.setProcessChannelMode(QProcess::MergedChannels);
    sshd.start(QStringLiteral("/usr/sbin/sshd"),
               {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName()});
    QVERIFY(sshd.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(port_answers(ssh_port), 10000);
}

QString TestEndToEnd::fingerprint(const QString& key) const
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-f"), server_dir->path() + QLatin1Char('/') + key});
    keygen.waitForFinished(30000);
    return QString::fromUtf8(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
}

QString TestEndToEnd::last_reason() const
{
    const QStringList lines = console->lines();
    const auto reason = std::find_if(lines.rbegin(), lines.rend(), [](const QString& line) {
        return line.startsWith(QStringLiteral("SSH std error: ")) && line.contains(QLatin1String(LAUNCHER_FAILURE));
    });
    return reason == lines.rend() ? QString() : *reason;
}

void TestEndToEnd::save_password(const QString& text)
{
    tool->root->findChild<QMenuBar*>()->actions().first()->trigger();
    PasswordMenu* menu = tool->password_menus.back().get();
    menu->password_entry->clear();
    QTest::keyClicks(menu->password_entry, text);
    QTest::mouseClick(menu->save_button, Qt::LeftButton);
    QCOMPARE(tool->password, text);
}

void TestEndToEnd::run_tunnel_check(QStringList& result)
{
    QTest::mouseClick(tool->root->findChild<QPushButton*>(QStringLiteral("open_tunnel_button")), Qt::LeftButton);
    std::shared_ptr<TunnelDialog> dialog = tool->security_tester;
    QVERIFY(dialog);
    auto statuses = [&dialog] {
        QStringList texts;
        for (QLabel* indicator : dialog->indicators)
            texts << indicator->text();
        return texts;
    };
    QTest::mouseClick(dialog->start_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!statuses().contains(QStringLiteral("Running")) &&
                                 !statuses().contains(QStringLiteral("...")) && dialog->start_button->isEnabled(),
                             60000);
    result = statuses();
    dialog->destroy();
}

void TestEndToEnd::camera_page_reached_through_the_tunnel_the_check_opened()
{
    save_password(password);
    QElapsedTimer clock;
    clock.start();
    QStringList statuses;
    run_tunnel_check(statuses);
    QCOMPARE(statuses, (QStringList{"Passed", "Passed"}));
    const qint64 check_ms = clock.elapsed();
    QVERIFY(console->lines().contains(QStringLiteral("127.0.0.1 : Successful Ping")));
    QVERIFY(port_answers(contract::TUNNEL_PORT));  // the tunnel outlives the launcher
    // The device's key is recorded in the tool's own known_hosts.
    QFile recorded(known_hosts());
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QVERIFY(recorded.readAll().startsWith("[127.0.0.1]:" + QByteArray::number(ssh_port) + " ssh-ed25519 "));

    clock.restart();
    QTest::mouseClick(tool->root->findChild<QPushButton*>(QStringLiteral("open_camera_webpage")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(console->lines().contains(QString::fromUtf8(CAMERA_BODY)), 15000);
    const qint64 page_ms = clock.elapsed();

    // Yardstick: a bare ssh login to the same server, password by askpass.
    const QString askpass = server_dir->path() + QStringLiteral("/askpass.sh");
    QFile script(askpass);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$E2E_PASSWORD\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess bare;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
    env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    env.insert(QStringLiteral("E2E_PASSWORD"), password);
    bare.setProcessEnvironment(env);
    clock.restart();
    bare.start(QStringLiteral("ssh"),
               {QStringLiteral("-F"), QStringLiteral("none"), QStringLiteral("-o"),
                QStringLiteral("UserKnownHostsFile=") + known_hosts(), QStringLiteral("-p"), QString::number(ssh_port),
                user + QStringLiteral("@127.0.0.1"), QStringLiteral("exit")});
    QVERIFY(bare.waitForFinished(30000));
    const qint64 bare_ms = clock.elapsed();
    qInfo("figure: Start to both steps Passed %lld ms (ping -c 2 included); Open Camera Webpage to body %lld ms; "
          "bare ssh login %lld ms",
          check_ms, page_ms, bare_ms);
}

void TestEndToEnd::wrong_password_fails_the_tunnel_step()
{
    save_password(QStringLiteral("wrong ") + password);
    QStringList statuses;
    run_tunnel_check(statuses);
    QCOMPARE(statuses, (QStringList{"Passed", "Failed"}));
    QVERIFY2(last_reason().contains(QStringLiteral("wrong password")), qPrintable(last_reason()));
    // The earlier tunnel was closed before this attempt.
    QVERIFY(!port_answers(contract::TUNNEL_PORT));
}

// Another camera at the factory address: its key is not the recorded one, so
// the tunnel is refused, saying both keys and how to accept the new one.
void TestEndToEnd::second_device_at_the_same_address_is_refused_until_forgotten()
{
    save_password(password);
    start_sshd(QStringLiteral("second_device_key"));
    QStringList statuses;
    run_tunnel_check(statuses);
    QCOMPARE(statuses, (QStringList{"Passed", "Failed"}));
    const QString reason = last_reason();
    const QString forget_call = work->path(LAUNCHER) + QStringLiteral(" --forget 127.0.0.1 ") + QString::number(ssh_port);
    for (const QString& part : {QStringLiteral("recorded ED25519 ") + fingerprint(QStringLiteral("first_device_key")),
                                QStringLiteral("offered ED25519 ") + fingerprint(QStringLiteral("second_device_key")),
                                QStringLiteral("127.0.0.1 port ") + QString::number(ssh_port), forget_call})
        QVERIFY2(reason.contains(part), qPrintable(QStringLiteral("no <%1> in: %2").arg(part, reason)));
    QVERIFY(!port_answers(contract::TUNNEL_PORT));

    QProcess forget;
    forget.start(work->path(LAUNCHER),
                 {QStringLiteral("--forget"), QStringLiteral("127.0.0.1"), QString::number(ssh_port)});
    QVERIFY(forget.waitForFinished(30000));
    QCOMPARE(forget.exitCode(), 0);
    QVERIFY(forget.readAllStandardOutput().startsWith("Removed the host key of 127.0.0.1 port "));

    run_tunnel_check(statuses);
    QCOMPARE(statuses, (QStringList{"Passed", "Passed"}));
    QVERIFY(port_answers(contract::TUNNEL_PORT));
    close_tunnel();
}

void TestEndToEnd::known_hosts_others_could_change_is_refused_before_ssh_starts_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("reason");
    QTest::newRow("writable by everyone") << 0666 << "can be changed by other users";
    QTest::newRow("read-only") << 0444 << "is not writable by you";
}

void TestEndToEnd::known_hosts_others_could_change_is_refused_before_ssh_starts()
{
    QFETCH(int, permissions);
    QFETCH(QString, reason);
    QVERIFY(chmod(QFile::encodeName(known_hosts()).constData(), static_cast<mode_t>(permissions)) == 0);
    const auto connections = [this] { return sshd_log.count("Connection from "); };
    sshd_log += sshd.readAll();
    const int before = connections();
    QVERIFY(before > 0);  // the connections of the earlier checks were logged
    QStringList statuses;
    run_tunnel_check(statuses);
    QVERIFY(chmod(QFile::encodeName(known_hosts()).constData(), 0600) == 0);
    QCOMPARE(statuses, (QStringList{"Passed", "Failed"}));
    QVERIFY2(last_reason().contains(reason), qPrintable(last_reason()));
    sshd_log += sshd.readAll();
    QCOMPARE(connections(), before);  // ssh never started
}

LauncherRun TestEndToEnd::launch(const QProcessEnvironment& environment, const QStringList& wrapper)
{
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    QStringList args = wrapper;
    args << work->path(LAUNCHER) << QStringLiteral("127.0.0.1") << QString::number(ssh_port) << password;
    launcher.start(args.takeFirst(), args);
    // Waited for with the event loop running: the camera page is served here.
    LauncherRun run;
    if (!QTest::qWaitFor([&launcher] { return launcher.state() == QProcess::NotRunning; }, 90000))
        return run;
    run.exit_code = launcher.state() == QProcess::NotRunning && launcher.exitStatus() == QProcess::NormalExit
                        ? launcher.exitCode()
                        : -1;
    run.out = QString::fromUtf8(launcher.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(launcher.readAllStandardError()).trimmed();
    return run;
}

// The tunnel comes up, but the page cannot be reached through it: the
// launcher says why, ends that ssh and records nothing.
void TestEndToEnd::tunnel_that_does_not_reach_the_page_is_ended_data()
{
    QTest::addColumn<QString>("forwarding");  // the device's AllowTcpForwarding
    QTest::addColumn<bool>("page_up");
    QTest::addColumn<QString>("key");     // of the reason
    QTest::addColumn<QString>("reason");  // up to its next step, "*" for any words
    QTest::newRow("the device allows no forwarding")
        << "no" << true << "forward_refused"
        << "the device refused the port forward: {user}@127.0.0.1 port {port} lets no connection through to "
           "127.0.0.1:{web port} (ssh: *)";
    QTest::newRow("the camera's web server is down")
        << "local" << false << "web_server_silent"
        << "SSH login worked, but the camera's web server on 127.0.0.1:{web port} does not answer (ssh: *)";
}

void TestEndToEnd::tunnel_that_does_not_reach_the_page_is_ended()
{
    QFETCH(QString, forwarding);
    QFETCH(bool, page_up);
    QFETCH(QString, key);
    QFETCH(QString, reason);
    start_sshd(device_key, forwarding);
    const quint16 web_port = page_up ? camera.serverPort() : free_port();  // nothing listens there
    work->write(QStringLiteral("sshclient/web_port"), QByteArray::number(web_port));
    const LauncherRun run = launch();
    work->write(QStringLiteral("sshclient/web_port"), QByteArray::number(camera.serverPort()));
    start_sshd(device_key);
    QCOMPARE(run.exit_code, 1);
    QVERIFY(run.out.isEmpty());
    reason.replace(QStringLiteral("{user}"), user)
        .replace(QStringLiteral("{port}"), QString::number(ssh_port))
        .replace(QStringLiteral("{web port}"), QString::number(web_port));
    QVERIFY2(reason_line(qPrintable(key), reason, {QStringLiteral("127.0.0.1")}).match(run.err).hasMatch(),
             qPrintable(run.err));
    QVERIFY(!port_answers(contract::TUNNEL_PORT));
    QVERIFY(!QFileInfo::exists(record()));
}

// A package upgrade moves a new ssh over the old one while the tunnel runs:
// the next run still knows the tunnel's ssh as its own, ends it and opens a
// new one.
void TestEndToEnd::tunnel_of_an_ssh_upgraded_since_is_still_ours()
{
    const QString bin = server_dir->path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    QFile::remove(bin + QStringLiteral("/ssh"));
    QVERIFY(QFile::copy(ssh, bin + QStringLiteral("/ssh")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    LauncherRun run = launch(environment);
    QVERIFY2(run.exit_code == 0, qPrintable(run.err));
    QFile record_file(record());
    QVERIFY(record_file.open(QIODevice::ReadOnly));
    const QByteArray first = record_file.readLine().split(' ').value(0).trimmed();
    record_file.close();
    QVERIFY(first.toLongLong() > 1);

    // As dpkg does: the new file beside the old one, then renamed over it.
    QVERIFY(QFile::copy(ssh, bin + QStringLiteral("/ssh.new")));
    QVERIFY(::rename(QFile::encodeName(bin + QStringLiteral("/ssh.new")).constData(),
                     QFile::encodeName(bin + QStringLiteral("/ssh")).constData()) == 0);
#ifndef Q_OS_WIN
    char exe[4096];
    const ssize_t size = readlink(("/proc/" + first + "/exe").constData(), exe, sizeof exe);
    QVERIFY(size > 0 && QByteArray(exe, int(size)).endsWith(" (deleted)"));
#endif

    run = launch(environment);
    QVERIFY2(run.exit_code == 0, qPrintable(run.err));
    QCOMPARE(run.out, TUNNEL_OPEN);
    // Gone, or a zombie that whoever inherited it has not reaped yet.
    QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(first) + QStringLiteral("/stat"));
    QVERIFY2(!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "), "the upgraded tunnel's ssh still runs");
    close_tunnel();
}

// ssh on a full disk neither records a new device's key nor says so; the
// launcher finds that out after the login, and also when it cannot write
// its own record of the tunnel. Each folder lies on a small full tmpfs,
// mounted in a mount namespace of the launcher's own (unshare), so nothing
// of it is seen outside.
void TestEndToEnd::full_disk_ends_the_tunnel_data()
{
    QTest::addColumn<bool>("known_hosts_full");  // else the tool's folder, with the record
    QTest::addColumn<QByteArray>("known_hosts_text");  // before the disk is filled
    QTest::addColumn<QString>("key");                  // of the reason
    QTest::addColumn<QString>("reason");               // up to its next step
    QTest::newRow("known_hosts") << true << QByteArray() << "host_key_unrecorded"
                                 << "ssh could not record the host key of {user}@127.0.0.1 port {port} in {known_hosts} "
                                    "(is its disk full?), and would then accept any device at that address; refused";
    // A whole page of the tmpfs, so that its line break needs another.
#ifdef Q_OS_WIN
    const int page = 4096;
#else
    const int page = int(sysconf(_SC_PAGESIZE));
#endif
    const QByteArray line = "127.0.0.9 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5";
    QTest::newRow("known_hosts whose last line lacks its line break")
        << true << line + QByteArray(page - line.size(), 'A') << "known_hosts_unended"
        << "cannot end the last line of the known_hosts file {known_hosts} (is its disk full?)";
    QTest::newRow("record of the tunnel") << false << QByteArray() << "disk_full"
                                          << "cannot write the record of the tunnel in {tool folder}: No space left on "
                                             "device";
}

void TestEndToEnd::full_disk_ends_the_tunnel()
{
    QFETCH(bool, known_hosts_full);
    QFETCH(QByteArray, known_hosts_text);
    QFETCH(QString, key);
    QFETCH(QString, reason);
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return skip_or_fail_on_ci(QStringLiteral("needs unshare (util-linux) for a mount namespace"));
    const QString full = server_dir->path() + QStringLiteral("/full-") + QString::number(known_hosts_full);
    const QString known_hosts = (known_hosts_full ? full : server_dir->path()) + QStringLiteral("/other_known_hosts");
    const QString tool_folder = full + QStringLiteral("/data/quorvel-tunnel");
    QVERIFY(QDir().mkpath(full));
    QFile::remove(known_hosts);
    work->write(QStringLiteral("sshclient/known_hosts"), known_hosts.toUtf8());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!known_hosts_full)
        environment.insert(QStringLiteral("XDG_DATA_HOME"), full + QStringLiteral("/data"));
    // A 64 KiB tmpfs, its folders (and the known_hosts file) made, then
    // filled up.
    environment.insert(QStringLiteral("QTT_KNOWN_HOSTS_TEXT"), QString::fromLatin1(known_hosts_text));
    const QString fill = QStringLiteral("mount -t tmpfs -o size=64k,mode=700 tmpfs \"$0\" && "
                                        "mkdir -p \"$0/data/quorvel-tunnel\" && chmod 700 \"$0/data/quorvel-tunnel\" && "
                                        "{ [ -z \"$QTT_KNOWN_HOSTS_TEXT\" ] || (umask 077 && printf %s "
                                        "\"$QTT_KNOWN_HOSTS_TEXT\" > \"$0/other_known_hosts\"); } && "
                                        "{ head -c 1048576 /dev/zero > \"$0/fill\" 2>/dev/null; exec \"$@\"; }");
    const LauncherRun run = launch(environment,
                                   {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                    QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("sh"),
                                    QStringLiteral("-c"), fill, full});
    work->remove(QStringLiteral("sshclient/known_hosts"));
    QCOMPARE(run.exit_code, 1);
    reason.replace(QStringLiteral("{user}"), user)
        .replace(QStringLiteral("{port}"), QString::number(ssh_port))
        .replace(QStringLiteral("{known_hosts}"), known_hosts)
        .replace(QStringLiteral("{tool folder}"), tool_folder);
    QVERIFY2(reason_line(qPrintable(key), reason).match(run.err).hasMatch(), qPrintable(run.err));
    QVERIFY(!port_answers(contract::TUNNEL_PORT));
    QVERIFY(!QFileInfo::exists(record()));
    QVERIFY(QDir(full).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());  // the mount stayed inside
}

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
