// envoi: sets the controller's eight values over a serial line.
#include "app/Session.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Qt would abort with a core dump; one line says it better.
    if (const std::string problem = DisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "envoi: %s\n", problem.c_str());
        return 1;
    }
    WatchDisplayStartup(true);
    QApplication Application(argc, argv);
    WatchDisplayStartup(false);
    QApplication::setDesktopFileName("org.example.envoi"); // the menu entry, for the taskbar
    TForm1 Form1;
    // Ended from outside like a close: the link is released, the exit status is 0.
    CloseOnTerminationSignal(&Form1, [&Form1] { Form1.RequestClose(); });
    Form1.show();
    KeepCloseRequests(&Form1, [&Form1] { Form1.close(); }); // kept by the window while a handler runs
    // Looking the icon up in the theme takes some 10 ms: not before the window shows.
    QTimer::singleShot(0, [] { QApplication::setWindowIcon(QIcon::fromTheme("org.example.envoi")); });
    return Application.exec();
}
