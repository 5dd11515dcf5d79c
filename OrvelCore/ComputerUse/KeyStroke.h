#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// One key stroke named by the step service: a key (by its virtual key code
// on the service's reference layout and the characters it types) with the
// modifier keys held for it, or modifier keys alone. The service speaks the
// reference layout's key codes; each environment turns a stroke into its own
// input with `keysyms()`.
struct KeyStroke {
    // Modifier flags, as the service's reference platform numbers them.
    enum Modifier : uint32_t {
        shift = 0x20000,
        control = 0x40000,
        option = 0x80000,
        command = 0x100000,
    };

    uint16_t keyCode = 0;
    std::string characters;
    uint32_t modifiers = 0;
    bool isModifierOnly = false;

    bool operator==(const KeyStroke&) const = default;

    // One stroke from a list of key names; nothing when a name fits no rule
    // or the list is empty. A later key replaces an earlier one; modifiers
    // collect wherever they stand.
    static std::optional<KeyStroke> parse(const std::vector<std::string>& names);
    // The same from names joined by "+" (empty pieces dropped).
    static std::optional<KeyStroke> parse(std::string_view joined);

    static const std::map<std::string, uint32_t>& modifierNames();
    static const std::map<uint32_t, uint16_t>& modifierCodes();
    struct NamedKey {
        uint16_t keyCode;
        std::u32string characters;
    };
    static const std::map<std::string, NamedKey>& named();
    static const std::map<char32_t, uint16_t>& letters();

    // The X keysyms of the stroke on this desktop: the modifier keys to hold
    // (in a fixed order: Control, Shift, Alt) and the key itself (0 for a
    // stroke of modifiers alone). "command" acts as Control here, since the
    // desktop's shortcuts (copy, paste, select all) live on Control.
    struct Keysyms {
        std::vector<uint32_t> modifiers;
        uint32_t key = 0;
    };
    Keysyms keysyms() const;

    // Whether the stroke would put characters into the focused field: a key
    // that types, with no modifier but Shift, or a paste (Control+V; Insert
    // has no name here, so Shift+Insert never parses).
    bool producesText() const;
    // Whether the stroke activates the focused control the way a click does
    // (Enter, Return or Space without Control, Alt or Super).
    bool activatesControl() const;
};

} // namespace orvel
