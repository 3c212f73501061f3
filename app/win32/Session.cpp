// The Windows side of the desktop session. Windows always has a desktop, and asks a
// program to end through its windows: the close box, which Qt turns into a close, and
// the end of the session (logoff, shutdown, the restart an update asks for). For that
// one Windows first asks every top-level window whether it may end (WM_QUERYENDSESSION),
// then tells them it does (WM_ENDSESSION). Once that second message is answered the
// process may be ended at any moment, so the port is let go inside it, and the program
// ends there, at once.
#include "app/Session.h"
#include "window/ErrorBox.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

#include <cstdio>
#include <string>

std::string DisplayProblem() { return {}; }
void WatchDisplayStartup(bool) {}
void CloseOnTerminationSignal(QObject*, std::function<void()>) {}
void KeepCloseRequests(QWidget*, std::function<void()>) {}

namespace {

constexpr DWORD kUnattendedError = 1; // the event's number under the source "envoi"

// Event Viewer, Windows Logs, Application, source "envoi". The event's text is the line
// alone: message 1 of envoi.exe's message table is "%1", and the installer registers the
// exe as the source's message file (the zip's envoi gets the viewer's "description cannot
// be found" before the line).
void ToEventLog(const QString& line)
{
    const HANDLE source = RegisterEventSourceW(nullptr, L"envoi");
    if (!source)
        return;
    const std::wstring text = line.toStdWString();
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kUnattendedError, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(std::function<void()> release) : release_(std::move(release)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            // Nothing is lost by ending, so the session is never held up; nothing is done
            // yet either, since another program may still refuse (WM_ENDSESSION FALSE).
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION) {
            if (msg->wParam)
                End();
            *result = 0;
            return true;
        }
        return false;
    }

private:
    // Reached only between messages: a send under way has finished before Windows could
    // deliver this, and a dialog or box that is up simply goes with the process.
    //
    // Terminated, not exited: once the port is let go and the output is out, nothing is
    // left to do. ExitProcess would first run every DLL's detach (Qt's global destructors
    // among them, with the application still alive under this window procedure), and the
    // session, which ends whatever is left of a process once it is told, could catch it
    // half-way and end it with a code of its own. Ending here ends it whole, with 0.
    [[noreturn]] void End()
    {
        release_();
        Ended(0);
        ExitProcess(0); // not reached: Ended does not return on Windows
    }

    std::function<void()> release_;
};

} // namespace

void EndWithSession(const std::function<void()>& release)
{
    SetUnattendedLog(ToEventLog);
    static SessionEndFilter filter(release);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

int Ended(int status)
{
    // The window is closed and the port let go: nothing is left that a DLL's detach must do,
    // and ending here gives the status whole, however long the system's own teardown takes.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status; // not reached: TerminateProcess on this process does not return
}
