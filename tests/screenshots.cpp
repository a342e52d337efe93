// Renders the program's windows in their typical states to PNG files, for
// reviews and the README: screenshots OUTPUT_DIR. The tunnel check runs
// against a stand-in ping and launcher, never a real device.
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

namespace {
QString out_dir;

void shoot(QWidget* window, const QString& name)
{
    QTest::qWait(200);
    const QString path = out_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    window->grab().save(path);
    qInfo("%s", qPrintable(path));
}
}  // namespace

int main(int argc, char** argv)
{
    out_dir = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out_dir);
    WorkDir work;
    work.write(QStringLiteral("resources/version"), "1.0.0\n");
    work.stand_in(program_file(QStringLiteral("bin/ping")),
                  "print out Reply from 127.0.0.1: " + QByteArray::fromStdString(platform::ping_reply_markers().front()) +
                      "64 time=0.1 ms\n");
    work.stand_in(program_file(QStringLiteral("sshclient/LaunchLocalSSHTunnel")),
                  "print out Tunnel open: the camera page answers on http://127.0.0.1:8081/\n");
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(work.path(QStringLiteral("bin")))) +
                        QDir::listSeparator().toLatin1() + qgetenv("PATH"));
    load_font(QStringLiteral("resources/RobotoSlab-VariableFont_wght.ttf"));
    load_font(QStringLiteral("resources/Roboto-Regular.ttf"));
    QApplication app(argc, argv);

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
