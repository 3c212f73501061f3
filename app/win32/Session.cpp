#include "app/Session.h"

// Windows always has a desktop, and asks a program to end through its windows, which Qt
// turns into a close.
std::string DisplayProblem() { return {}; }
void WatchDisplayStartup(bool) {}
void CloseOnTerminationSignal(QObject*, std::function<void()>) {}
void KeepCloseRequests(QWidget*, std::function<void()>) {}
