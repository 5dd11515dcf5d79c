#pragma once

#include <string>

struct _XDisplay;

namespace orvel::test {

// Key presses through XTest on the session's display (or on `display`, a
// test's own X server), as another X client (the student's keyboard) would
// make them. They go to whichever window has the input focus: tests that use
// it on the session's display carry `// ctest: RESOURCE_LOCK x-input`.
class XKeyboard {
public:
    explicit XKeyboard(const std::string& display = "");
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool ready() const { return display_ != nullptr; }
    // One key (an X key symbol, XK_... of <X11/keysym.h>), with Shift added
    // where the symbol needs it.
    void key(unsigned long sym, bool control = false);
    // Letters, digits and the few marks an e-mail address or a code holds.
    void type(const std::string& text);

private:
    _XDisplay* display_;
};

} // namespace orvel::test
