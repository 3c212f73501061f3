// envoi: sets the controller's eight values over a serial line.
#include "window/Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication Application(argc, argv);
    QApplication::setDesktopFileName("org.example.envoi"); // the menu entry, for the taskbar
    QApplication::setWindowIcon(QIcon::fromTheme("org.example.envoi"));
    TForm1 Form1;
    Form1.show();
    return Application.exec();
}
