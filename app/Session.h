// What the program needs of the desktop session around it.
//
//   DisplayProblem()            empty when the environment names a graphical session, else why not
//   WatchDisplayStartup(on)     from on to off, a platform plugin that cannot start ends the program
//                               with one line on stderr and status 1, instead of Qt's abort: the
//                               display not named or not answering, else Qt's own words
//   CloseOnTerminationSignal(f) SIGTERM, SIGINT and SIGHUP call f from the event loop, once
//                               the window's thread is free again (never inside a send);
//                               SIGINT or SIGHUP ignored at start stays ignored
//   KeepCloseRequests(window, f) a close box pressed while a modal box blocks the window
//                               calls f instead of being dropped (X11)
//   EndWithSession(release)     Windows: the session's end (logoff, shutdown, an update's restart)
//                               calls release at once, where no box can wait, then ends the
//                               program with status 0; an error met meanwhile goes to the
//                               Application event log. Linux's session ends by signal (above)
//   Ended(status)               what main returns once the event loop is over; Windows ends the
//                               process there with that status, its output flushed, instead of
//                               exiting through every DLL's detach (Linux returns it)
#pragma once

#include <functional>
#include <string>

class QObject;

std::string DisplayProblem();
void WatchDisplayStartup(bool watching);
void CloseOnTerminationSignal(QObject* owner, std::function<void()> close);

class QWidget;
void KeepCloseRequests(QWidget* window, std::function<void()> close);
void EndWithSession(const std::function<void()>& release);
int Ended(int status);
