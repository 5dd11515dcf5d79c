#pragma once

#include "OrvelCore/Platform/InputPoster.h"
#include "OrvelCore/Platform/StudentInput.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

typedef struct _XDisplay Display;

namespace orvel {

// Synthetic input through the XTest extension, on a connection of its own.
// Each press goes into the ledger before it is posted, and the poster
// remembers what it holds down so that `releaseAll` can let go of it.
class XTestInputPoster final : public InputPoster {
public:
    // Nothing when there is no X display or no XTest extension.
    static std::unique_ptr<XTestInputPoster> open(std::shared_ptr<OwnInputLedger> ledger,
                                                  const std::string& display = {});
    ~XTestInputPoster() override;

    bool motion(int x, int y) override;
    bool button(unsigned button, bool down) override;
    bool key(uint32_t keysym, bool down) override;
    void releaseAll() override;

    // A key by its key code, for keys without a keysym of their own.
    bool keycode(unsigned code, bool down);
    Display* display() const { return display_; }

private:
    XTestInputPoster(Display* display, std::shared_ptr<OwnInputLedger> ledger);
    Display* display_;
    std::shared_ptr<OwnInputLedger> ledger_;
    std::set<unsigned> heldButtons_;
    std::set<unsigned> heldKeys_;
};

// Every key and button press on the desktop, whichever window gets it, from
// the X Input extension's raw events on a connection of its own, read on the
// main loop. A press found in the ledger is ours; one that goes to a window
// of this process (by the window's _NET_WM_PID) is marked so.
class X11StudentInputSource final : public StudentInputSource {
public:
    explicit X11StudentInputSource(std::shared_ptr<OwnInputLedger> ledger, std::string display = {});
    ~X11StudentInputSource() override;

    bool start(std::function<void(const StudentInput&)> handler) override;
    void stop() override;

private:
    void read();
    bool ownsWindow(unsigned long window);
    bool focusIsOurs();
    bool pointerIsOverOurs();

    std::shared_ptr<OwnInputLedger> ledger_;
    std::string displayName_;
    Display* display_ = nullptr;
    int opcode_ = 0;
    unsigned escape_ = 0;
    unsigned source_ = 0;
    std::function<void(const StudentInput&)> handler_;
};

} // namespace orvel
