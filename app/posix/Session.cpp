#include "app/Session.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// The variable's value; empty when it is not set.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Qt drops a window manager's close request for a window that a modal box blocks. One
// that came while the send sequence held the thread is only read once its error box is
// up, so it would be lost: it is seen here first, and kept for when the box is done.
class CloseRequestFilter : public QAbstractNativeEventFilter {
public:
    CloseRequestFilter(QWidget* window, std::function<void()> close, xcb_atom_t protocols, xcb_atom_t deleteWindow)
        : window_(window),
          close_(std::move(close)),
          protocols_(protocols),
          deleteWindow_(deleteWindow)
    {
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format == 32 && client->type == protocols_ && client->data.data32[0] == deleteWindow_ &&
            client->window == window_->winId() && QApplication::activeModalWidget())
            close_();
        return false; // Qt goes on as usual
    }

private:
    QWidget* window_;
    std::function<void()> close_;
    xcb_atom_t protocols_, deleteWindow_;
};

} // namespace

std::string DisplayProblem()
{
    // A platform chosen by hand (offscreen, say) is the user's business.
    if (!Env("QT_QPA_PLATFORM").empty())
        return {};
    if (Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty())
        return "needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return {};
}

namespace {

QtMessageHandler previousHandler = nullptr;
// What the platform plugins said while the application started, in Qt's words.
std::vector<std::string> pluginNews;

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// One line of Qt's text: its paragraphs and line breaks become single spaces.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The display a platform plugin could not reach, from its own complaint; empty when the
// complaint is of something else.
std::string UnreachedDisplay(const std::string& news)
{
    static const std::string x11 = "could not connect to display", wayland = "Failed to create wl_display";
    if (StartsWith(news, x11)) {
        const std::string display = OneLine(news.substr(x11.size()));
        return display.empty() ? "DISPLAY is not set" : "cannot reach the display " + display;
    }
    if (StartsWith(news, wayland)) {
        // libwayland's own choice when the variable is not set
        const std::string display = Env("WAYLAND_DISPLAY").empty() ? "wayland-0" : Env("WAYLAND_DISPLAY");
        const std::string reason = OneLine(news.substr(wayland.size())); // "(the system's error)"
        return "cannot reach the Wayland display " + display + (reason.empty() ? "" : " " + reason);
    }
    return {};
}

// Why Qt gave up: a display the plugin could not reach is named as such; anything else
// (no such plugin, one that would not load or start) in Qt's own words.
std::string StartFailure(const std::vector<std::string>& said, const std::string& fatal)
{
    std::string displays;
    for (const std::string& news : said)
        if (const std::string display = UnreachedDisplay(news); !display.empty())
            displays += (displays.empty() ? "" : "; ") + display;
    if (!displays.empty())
        return "needs a graphical session: " + displays;
    std::string words;
    for (const std::string& news : said)
        if (const std::string line = OneLine(news); !line.empty())
            words += line + (std::strchr(".!?", line.back()) ? " " : ". ");
    return "Qt's platform plugin failed: " + words + OneLine(fatal);
}

// While the application starts: the platform plugins' complaints are kept to word the
// failure, and Qt's fatal error (it would abort, with a core dump) becomes one line and
// status 1. A plugin that starts after another failed leaves nothing to say.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string text = message.toStdString();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "envoi: %s\n", StartFailure(pluginNews, text).c_str());
        std::_Exit(1);
    }
    // The Wayland plugin's complaint comes without a category of its own.
    if ((context.category && std::strncmp(context.category, "qt.qpa.", 7) == 0) || !UnreachedDisplay(text).empty()) {
        pluginNews.push_back(text);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void WatchDisplayStartup(bool watching)
{
    // Reaching the display is the platform plugin's own first step: no second
    // connection to test it beforehand.
    if (watching)
        previousHandler = qInstallMessageHandler(StartupMessages);
    else {
        qInstallMessageHandler(previousHandler);
        pluginNews.clear();
    }
}

void KeepCloseRequests(QWidget* window, std::function<void()> close)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return; // not on X11
    xcb_connection_t* connection = x11->connection();
    static CloseRequestFilter filter(window, std::move(close), Atom(connection, "WM_PROTOCOLS"),
                                     Atom(connection, "WM_DELETE_WINDOW"));
    qApp->installNativeEventFilter(&filter);
}

// The session's end reaches a Linux program as SIGHUP or SIGTERM.
void EndWithSession(const std::function<void()>&) {}

int Ended(int status) { return status; }

void CloseOnTerminationSignal(QObject* owner, std::function<void()> close)
{
    // The handler only writes a byte; the close itself runs in the event loop.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [close = std::move(close)] {
        char drained[16];
        while (read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        close();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    // Started with one of these ignored (nohup, a script's background job), the program is
    // meant to outlive the terminal or its Ctrl+C: it stays ignored.
    for (int signal : {SIGINT, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}
