#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace orvel {

// The program's own 32-bit value (the four characters "ORVL"): it names the
// program's global shortcuts and tags the input events the program posts
// itself, so that its own input can be told from the student's.
inline constexpr uint32_t kProgramSignature = 0x4F52564C;

// Modifier keys of a chord, as flags.
enum HotKeyModifier : uint32_t {
    hotKeyControl = 1u << 0,
    hotKeyAlt = 1u << 1,
    hotKeyShift = 1u << 2,
    hotKeySuper = 1u << 3,
};

// One key (an X keysym, e.g. 0x6c for "l") with modifiers.
struct KeyChord {
    uint32_t keysym = 0;
    uint32_t modifiers = 0;
};

// A held system-wide shortcut; releasing it gives the chord back.
class HotKeyGrab {
public:
    virtual ~HotKeyGrab() = default;
};

// System-wide shortcuts.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Takes the chord for this program: `pressed` then runs on the main
    // thread, from the main loop, on each press in any program. Nothing when
    // another program holds the chord or the desktop has no global
    // shortcuts.
    virtual std::unique_ptr<HotKeyGrab> grab(const KeyChord& chord, std::function<void()> pressed) = 0;
    // False on a desktop without global shortcuts at all (no X11): then no
    // grab is ever tried.
    virtual bool available() const { return true; }
};

} // namespace orvel
