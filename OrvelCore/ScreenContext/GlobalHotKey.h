#pragma once

#include "OrvelCore/Platform/HotKeys.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orvel {

// A system-wide shortcut owned by one controller: pressing the chord in any
// program runs the action on the main thread, one main-loop turn later.
// Destroying it gives the chord back; a press still waiting then does
// nothing.
class GlobalHotKey {
public:
    // The chords the program holds.
    static constexpr KeyChord askAboutScreen{0x006c /* l */, hotKeyControl | hotKeyAlt};
    static constexpr KeyChord letOrvelDoIt{0x006b /* k */, hotKeyControl | hotKeyAlt};
    static constexpr const char* takenWarning = "A Orvel shortcut is taken by another app; its command stays in the menu";

    // Nothing when the chord cannot be taken; when another program holds it
    // a warning is logged (a desktop without global shortcuts says nothing).
    static std::unique_ptr<GlobalHotKey> make(HotKeys& hotKeys, KeyChord chord, uint32_t id,
                                              std::function<void()> action);
    ~GlobalHotKey();

    uint32_t id() const { return id_; }
    const KeyChord& chord() const { return chord_; }

private:
    GlobalHotKey(KeyChord chord, uint32_t id, std::function<void()> action);

    KeyChord chord_;
    uint32_t id_;
    std::shared_ptr<std::function<void()>> action_;
    std::unique_ptr<HotKeyGrab> grab_;
};

} // namespace orvel
