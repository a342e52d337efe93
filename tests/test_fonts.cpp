// Start-up as the entry point does it (app/main.cpp): the application
// identity, and the bundled fonts registered with the system before the
// application object exists, then handed to Qt. On Windows this test runs
// on Qt's "windows" platform, whose font database is the system's.
#include "dialogs.h"
#include "fixture.h"
#include "fonts.h"
#include "main.h"
#include "platform.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {
QList<int> font_ids;  // what start-up got from Qt for the bundled fonts
}

class TestFonts : public QObject {
    Q_OBJECT

    ConsoleCapture console;
    std::unique_ptr<TunnelTool> tool;
    std::shared_ptr<TunnelDialog> tunnel;

    QWidget* widget(const QString& window, const QString& name) const
    {
        QWidget* root = window == QLatin1String("main") ? tool->root.get() : tunnel->root.data();
        return root->findChild<QWidget*>(name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        tool = std::make_unique<TunnelTool>();
        tunnel = open_dialog<TunnelDialog>(QStringLiteral("127.0.0.1"), QStringLiteral("22"), QString());
    }

    void cleanupTestCase()
    {
        tunnel->destroy();
        tool.reset();
    }

    // Windows lists fonts registered with FR_NOT_ENUM to nobody; there Qt
    // must have the families as fonts of its own. fontconfig lists them to Qt.
    void bundled_families_reach_qt()
    {
        QStringList families;
        for (int id : font_ids)
            families << QFontDatabase::applicationFontFamilies(id);
        if (platform::toolkit_lists_added_fonts())
            families = QFontDatabase::families();
        QVERIFY2(families.contains(QStringLiteral("Roboto Slab")), qPrintable(families.join(", ")));
        QVERIFY2(families.contains(QStringLiteral("Roboto")), qPrintable(families.join(", ")));
    }

    // The identity by which the desktop groups the tool's windows.
    void start_up_gives_the_application_identity()
    {
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("brantwick.quorvel-test-tool.v1"));
    }

    void windows_draw_in_the_bundled_families_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("bold");
        QTest::newRow("main window heading") << "main"
                                             << "heading"
                                             << "Roboto Slab" << false;
        QTest::newRow("main window button") << "main"
                                            << "open_tunnel_button"
                                            << "Roboto" << false;
        QTest::newRow("address entry") << "main"
                                       << "ip_input"
                                       << "Roboto" << false;
        QTest::newRow("dialog heading") << "tunnel"
                                        << "heading"
                                        << "Roboto Slab" << false;
        QTest::newRow("step label") << "tunnel"
                                    << "step_label_0"
                                    << "Roboto" << false;
        // Asked for as the family "Roboto Bold" once, which no font file has.
        QTest::newRow("status indicator") << "tunnel"
                                          << "indicator_0"
                                          << "Roboto" << true;
    }

    void windows_draw_in_the_bundled_families()
    {
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(QString, family);
        QFETCH(bool, bold);
        QWidget* shown = widget(window, name);
        QVERIFY(shown);
        const QFontInfo info(shown->font());
        QCOMPARE(info.family(), family);
        QCOMPARE(info.bold(), bold);
    }
};

int main(int argc, char** argv)
{
    WorkDir work;  // the working directory holds resources/ for the whole run
    start_up_process();
    QApplication app(argc, argv);
    font_ids = start_up_application();
    TestFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fonts.moc"
