// The yardstick for envoi's start-up and memory: a bare Qt 6 window with eight line
// edits and a button, and nothing else.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(178, 474);
    for (int n = 0; n < 8; ++n)
        (new QLineEdit("0", &window))->setGeometry(48, 32 + 40 * n, 55, 32);
    (new QPushButton("Envoi", &window))->setGeometry(40, 360, 75, 25);
    window.show();
    return app.exec();
}
