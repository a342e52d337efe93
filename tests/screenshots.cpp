// Renders the program's windows in their typical states to PNG files, for
// reviews and the README: screenshots OUTPUT_DIR [--pause]. The tunnel check
// runs against a stand-in ping and launcher, never a real device. With
// --pause it also writes "shown NAME<tab>WINDOW TITLE" when a window is on
// the screen and waits for a line on standard input before it goes on, so
// that a script can capture the screen meanwhile (scripts/screenshots-wine.sh).
#include "dialogs.h"
#include "fixture.h"
#include "fonts.h"
#include "main.h"
#include "platform.h"

#include <QLabel>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {
QString out_dir;
bool pause = false;

void shoot(QWidget* window, const QString& name)
{
    QTest::qWait(200);
    const QString path = out_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    window->grab().save(path);
    qInfo("%s", qPrintable(path));
    if (pause) {
        window->raise();
        window->activateWindow();
        QTest::qWait(200);
        std::printf("shown %s\t%s\n", qPrintable(name), qPrintable(window->windowTitle()));
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    out_dir = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    pause = argc > 2 && QByteArray(argv[2]) == "--pause";
    QDir().mkpath(out_dir);
    WorkDir work;
    work.write(QStringLiteral("resources/version"), "1.0.0\n");
    StandIn ping_reply;
    ping_reply.out = "Reply from 127.0.0.1: " + QByteArray::fromStdString(platform::ping_reply_markers().front()) +
                     "64 time=0.1 ms\n";
    write_stand_in(work, program_file(QStringLiteral("bin/ping")), ping_reply);
    StandIn tunnel_open;
    tunnel_open.out = QByteArray::fromStdString(contract::tunnel_open_line()) + "\n";
    write_stand_in(work, LAUNCHER, tunnel_open);
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(work.path(QStringLiteral("bin")))) +
                        QDir::listSeparator().toLatin1() + qgetenv("PATH"));
    load_bundled_fonts();
    QApplication app(argc, argv);
    add_bundled_fonts_to_qt();

    TunnelTool tool;
    tool.open_browser = [](const QUrl&) {};
    shoot(tool.root.get(), QStringLiteral("main-window"));

    tool.ip_input->setText(QStringLiteral("127.0.0.300"));
    tool.root->findChild<QPushButton*>(QStringLiteral("open_tunnel_button"))->click();
    shoot(tool.root.get(), QStringLiteral("main-window-error"));

    tool.root->findChild<QMenuBar*>()->actions().first()->trigger();
    shoot(tool.password_menus.back()->root, QStringLiteral("password-window"));

    tool.ip_input->setText(QStringLiteral("127.0.0.1"));
    tool.root->findChild<QPushButton*>(QStringLiteral("open_tunnel_button"))->click();
    std::shared_ptr<TunnelDialog> dialog = tool.security_tester;
    shoot(dialog->root, QStringLiteral("tunnel-before-run"));
    dialog->start_button->click();
    if (!QTest::qWaitFor([&] { return dialog->indicators.back()->text() == QLatin1String("Passed"); }, 10000))
        qWarning("the tunnel check did not pass");
    shoot(dialog->root, QStringLiteral("tunnel-after-run"));
    return 0;
}
