#include "window/Keyboard.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

const AltGr SystemAltGr = AltGr::OwnKey;

// X11 and Wayland hand on the keymap's own text.
bool TextOfLayout(const QKeyEvent&) { return true; }

namespace {

// On X11 the program reads the server's key events before Qt hands them to the input
// method. Alt and Meta are the first and fourth modifiers, as xkb lays out every keymap;
// AltGr is a level switch of its own (the fifth), so it is no shortcut here.
class X11Keys : public QAbstractNativeEventFilter {
public:
    explicit X11Keys(void (*coming)(Qt::KeyboardModifiers)) : coming_(coming) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        const uint16_t state = static_cast<const xcb_key_press_event_t*>(message)->state;
        Qt::KeyboardModifiers modifiers;
        modifiers.setFlag(Qt::ShiftModifier, state & XCB_MOD_MASK_SHIFT);
        modifiers.setFlag(Qt::ControlModifier, state & XCB_MOD_MASK_CONTROL);
        modifiers.setFlag(Qt::AltModifier, state & XCB_MOD_MASK_1);
        modifiers.setFlag(Qt::MetaModifier, state & XCB_MOD_MASK_4);
        modifiers.setFlag(Qt::GroupSwitchModifier, state & XCB_MOD_MASK_5);
        coming_(modifiers);
        return false; // the key goes on as ever
    }

private:
    void (*coming_)(Qt::KeyboardModifiers);
};

} // namespace

void WatchKeysBeforeInputMethod(void (*coming)(Qt::KeyboardModifiers))
{
    // Wayland's keys reach the input method with no such look before it; offscreen has none.
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return;
    static X11Keys keys(coming); // for the whole run
    qGuiApp->installNativeEventFilter(&keys);
}
