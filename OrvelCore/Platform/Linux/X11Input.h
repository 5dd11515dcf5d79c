#pragma once

#include "OrvelCore/Platform/InputPoster.h"
#include "OrvelCore/Platform/StudentInput.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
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
    bool typeText(const std::u32string& characters) override;

    // A key by its key code, for keys without a keysym of their own.
    bool keycode(unsigned code, bool down);
    Display* display() const { return display_; }

    // Input aimed at one top-level window (an X window id of a client
    // window): under a server grab, so that nothing changes between the
    // check and the events, `post` runs only when the window is viewable
    // and active (the window manager's active window, or holding the input
    // focus), and, when `point` is given (root coordinates), the top-level
    // window at that point is this one. False, with nothing posted,
    // otherwise.
    struct RootPoint {
        int x = 0;
        int y = 0;
    };
    bool aimed(unsigned long window, std::optional<RootPoint> point, const std::function<void()>& post);
    // The root coordinates of a window's origin; nothing when it is gone.
    std::optional<RootPoint> origin(unsigned long window);

    // How long a spare key keeps a character after its last use: programs
    // read the changed keyboard map a moment after they are told of it.
    static constexpr unsigned kRestoreDelayMs = 250;
    // The spare keys that hold characters now (tests).
    size_t remappedKeys() const { return remapped_.size(); }

private:
    XTestInputPoster(Display* display, std::shared_ptr<OwnInputLedger> ledger);
    bool typeCharacter(char32_t c);
    unsigned spareKeycodeFor(uint32_t keysym);
    void scheduleRestore();
    void restoreSpareKeys();
    bool isActive(unsigned long window);
    bool topLevelAtIs(unsigned long window, int x, int y);

    Display* display_;
    std::shared_ptr<OwnInputLedger> ledger_;
    std::set<unsigned> heldButtons_;
    std::set<unsigned> heldKeys_;
    // Spare keycodes (no symbols of their own) and what they hold now.
    std::vector<unsigned> spare_;
    std::map<unsigned, uint32_t> remapped_;
    std::vector<unsigned> recentlyUsed_;
    unsigned restoreSource_ = 0;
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
