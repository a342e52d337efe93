// Entry point: process set-up, then the main window until it is closed.
#include "console.h"
#include "main.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int, char** argv)
{
    int status = 1;
    try {
        start_up_process();

        // The tool takes no command line: Qt sees only the program name.
        int qt_argc = 1;
        char* qt_argv[] = {argv[0], nullptr};
        QApplication app(qt_argc, qt_argv);
        start_up_application();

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
