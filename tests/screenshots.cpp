// Renders the program's windows in their typical states to PNG files, for
// reviews and the README. Run from the run folder: screenshots OUTPUT_DIR.
#include "dialogs.h"
#include "fonts.h"
#include "main.h"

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
    load_font(QStringLiteral("resources/RobotoSlab-VariableFont_wght.ttf"));
    load_font(QStringLiteral("resources/Roboto-Regular.ttf"));
    QApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out_dir);

    TunnelTool tool;
    tool.open_browser = [](const QUrl&) {};
    shoot(tool.root.get(), QStringLiteral("main-window"));

    tool.ip_input->setText(QStringLiteral("172.16.0.300"));
    tool.root->findChild<QPushButton*>(QStringLiteral("open_tunnel_button"))->click();
    shoot(tool.root.get(), QStringLiteral("main-window-error"));

    tool.root->findChild<QMenuBar*>()->actions().first()->trigger();
    shoot(tool.password_menus.back()->root, QStringLiteral("password-window"));
    return 0;
}
