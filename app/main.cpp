// Entry point: process set-up, then the main window until it is closed.
#include "console.h"
#include "fonts.h"
#include "main.h"
#include "platform.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

static const char APP_IDENTITY[] = "brantwick.quorvel-test-tool.v1";

int main(int, char** argv)
{
    int status = 1;
    try {
        platform::set_dpi_awareness();
        platform::set_app_identity(APP_IDENTITY);
        load_bundled_fonts();

        // The tool takes no command line: Qt sees only the program name.
        int qt_argc = 1;
        char* qt_argv[] = {argv[0], nullptr};
        QApplication app(qt_argc, qt_argv);
        QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_IDENTITY));
        add_bundled_fonts_to_qt();

        TunnelTool tool;
        status = app.exec();
    } catch (const std::exception& e) {
        console::report(e);
    }
    // Check runs still working and tunnel launchers already started are
    // neither waited for nor stopped: the process ends here.
    std::fflush(nullptr);
    std::_Exit(status);
}
