/*
 * Turns key symbols and text into fake X key events, pressing modifiers before the key and
 * releasing them after it, and does nothing when the display could not be opened.
 */
#include "support/XKeyboard.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvel::test {

XKeyboard::XKeyboard(const std::string& display)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str()))
{
}

XKeyboard::~XKeyboard()
{
    if (display_)
        XCloseDisplay(display_);
}

void XKeyboard::key(unsigned long sym, bool control)
{
    if (!display_)
        return;
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (!code)
        return;
    // Shift is needed when the symbol sits on the key's second level: on a US layout '@' is above
    // '2', so level 0 differs and level 1 matches.
    bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != sym && XkbKeycodeToKeysym(display_, code, 0, 1) == sym;
    KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L), controlCode = XKeysymToKeycode(display_, XK_Control_L);
    if (control)
        XTestFakeKeyEvent(display_, controlCode, True, 0);
    if (shift)
        XTestFakeKeyEvent(display_, shiftCode, True, 0);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    if (shift)
        XTestFakeKeyEvent(display_, shiftCode, False, 0);
    if (control)
        XTestFakeKeyEvent(display_, controlCode, False, 0);
    // Xlib queues requests; without the flush the events could stay in this process.
    XFlush(display_);
}

void XKeyboard::type(const std::string& text)
{
    for (char c : text) {
        // For ASCII letters and digits the key symbol equals the character code.
        KeySym sym = c == '@' ? XK_at : c == '.' ? XK_period : c == '-' ? XK_minus : c == ' ' ? XK_space : KeySym(c);
        key(sym);
    }
}

} // namespace orvel::test
