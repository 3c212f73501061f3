// What the program needs of the desktop session around it.
//
//   DisplayProblem()            empty when a graphical session can be reached, else why not
//   CloseOnTerminationSignal(f) SIGTERM, SIGINT and SIGHUP call f from the event loop, once
//                               the window's thread is free again (never inside a send)
//   KeepCloseRequests(window, f) a close box pressed while a modal box blocks the window
//                               calls f instead of being dropped (X11)
#pragma once

#include <functional>
#include <string>

class QObject;

std::string DisplayProblem();
void CloseOnTerminationSignal(QObject* owner, std::function<void()> close);

class QWidget;
void KeepCloseRequests(QWidget* window, std::function<void()> close);
