#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace orvel {

// The presses this program posts itself, so that the input watcher can tell
// them from the student's: the desktop's synthetic-input device is shared
// with every other program that posts input, so only a record of what we
// posted tells our events apart.
class OwnInputLedger {
public:
    enum class Kind { key, button };

    // How long a posted press may take to come back through the watcher.
    static constexpr std::chrono::milliseconds kWindow{500};

    // Records a press about to be posted: a key code or a button number.
    void posted(Kind kind, uint32_t detail);
    // Whether a press the watcher saw is one we posted; a match is used up,
    // so each posted press accounts for one seen press.
    bool consume(Kind kind, uint32_t detail);

private:
    struct Entry {
        Kind kind;
        uint32_t detail;
        std::chrono::steady_clock::time_point when;
    };
    void expire(std::chrono::steady_clock::time_point now);
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

// Synthetic input on the desktop: pointer moves, buttons and keys, each
// press recorded in the ledger before it is posted.
class InputPoster {
public:
    virtual ~InputPoster() = default;
    // Moves the pointer to a point of the whole screen, in pixels.
    virtual bool motion(int x, int y) = 0;
    // Button 1 left, 2 middle, 3 right, 4 to 7 the wheel.
    virtual bool button(unsigned button, bool down) = 0;
    // A key by its keysym; false when the keyboard has no key for it.
    virtual bool key(uint32_t keysym, bool down) = 0;
    // Lets go of every key and button this poster holds down.
    virtual void releaseAll() = 0;
    // Types characters as key presses on the current keyboard layout, each
    // with the level (Shift, AltGr) it needs whatever Caps Lock says; a
    // character the layout lacks goes through a spare key mapped to it for
    // the moment. U+000A presses Return and U+0009 Tab. False when a
    // character could not be typed (those before it were).
    virtual bool typeText(const std::u32string& characters)
    {
        (void)characters;
        return false;
    }
};

} // namespace orvel
