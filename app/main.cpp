// envoi: sets the controller's eight values over a serial line.
#include "app/Session.h"
#include "window/ErrorBox.h"
#include "window/Fonts.h"
#include "window/FrameStyle.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

namespace {

// The program's own pictures of its icon: no icon theme needed.
QIcon BuiltInIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64})
        icon.addFile(QString(":/icons/org.example.envoi-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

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
    QApplication::setStyle(new FrameStyle);
    // One family for the whole program, the window's: the desktop's default (DejaVu Sans)
    // is then never loaded beside it, for a tooltip or the error box.
    QApplication::setFont(FormFont(11));
    QApplication::setDesktopFileName("org.example.envoi"); // the menu entry, for the taskbar
    TForm1 Form1;
    // Ended from outside like a close: the link is released, the exit status is 0.
    CloseOnTerminationSignal(&Form1, [&Form1] { Form1.RequestClose(); });
    // The same for the end of a Windows session, where the link must go before the
    // message is answered: closed at once, an error reported to nobody's box.
    EndWithSession([&Form1] { RunHandler([&Form1] { Form1.FormClose(); }, ErrorReport::Stderr); });
    Form1.show();
    KeepCloseRequests(&Form1, [&Form1] { Form1.close(); }); // kept by the window while a handler runs
    // Our own pictures, not the icon theme's (the menu entry has that one): looking
    // anything up in a theme reads its whole index, some 0.7 MiB for hicolor's. Read
    // after the window shows: reading a picture loads every image plugin Qt has.
    QTimer::singleShot(0, [] { QApplication::setWindowIcon(BuiltInIcon()); });
    return Ended(Application.exec());
}
