#pragma once

#include "OrvelCore/Platform/HotKeys.h"

#include <memory>
#include <string>
#include <vector>

namespace orvel {

// Every combination of `base` with the lock modifiers (Caps Lock, Num Lock,
// Scroll Lock), so that a shortcut still works while a lock is on. A lock
// whose mask is 0 (not on this keyboard) adds nothing; no combination
// appears twice.
std::vector<unsigned> lockMaskCombinations(unsigned base, unsigned capsLock, unsigned numLock, unsigned scrollLock);

// Global shortcuts on an X11 desktop: the chord is grabbed on the root
// window, on a connection of our own whose events the main loop reads. A
// chord another client holds fails the grab (BadAccess), which is caught.
class X11HotKeys final : public HotKeys {
public:
    // Nothing when the display cannot be opened.
    static std::unique_ptr<X11HotKeys> open(const std::string& displayName = {});
    ~X11HotKeys() override;

    std::unique_ptr<HotKeyGrab> grab(const KeyChord& chord, std::function<void()> pressed) override;

    struct State;

private:
    explicit X11HotKeys(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace orvel
