// The real window as an operator first has it, offscreen, on a pseudo-terminal of the
// benchmark's own (never a device it did not make):
//
//   OpenPtyMaster(name)     a new pseudo-terminal: its master, its slave's path in name; -1 if none
//   ShowOnPort(form, port)  the window shown on that port, its Setup dialog answered "Cancel"
#pragma once

#include "link/ComSetup.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QTimer>

#include <pty.h>
#include <unistd.h>

inline int OpenPtyMaster(char (&name)[256])
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) < 0)
        return -1;
    close(slave);
    return master;
}

inline void ShowOnPort(TForm1& form, const char* port)
{
    LinkSettings s = form.ComPort1.Settings();
    s.Port = port;
    form.ComPort1.SetSettings(s);
    // Keep the settings: close the setup dialog as soon as it shows.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto* setup = dynamic_cast<TComSetupFrm*>(QApplication::activeModalWidget()))
            setup->reject();
    });
    cancel.start(5);
    form.show();
    form.activateWindow();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}
