/*
 * Turns key names into a KeyStroke, turns a stroke into X keysyms, and tells what a stroke would
 * do to the focused control. The joined form of parse splits its text and hands the pieces to the
 * list form, which looks each one up in the constant tables. The key codes stored there are the
 * reference layout's, so keysyms() translates the named keys through a table of its own and takes
 * other keys from their characters.
 */
#include "OrvelCore/ComputerUse/KeyStroke.h"

#include <glib.h>

namespace orvel {

namespace {

std::string utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        // GLib writes at most six bytes and no terminating zero, so the returned length decides
        // how much is appended.
        char buffer[8];
        const int n = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::u32string utf32(std::string_view text)
{
    std::u32string out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // -1 means invalid bytes and -2 a sequence cut off at the end. Either way one byte becomes
        // U+FFFD and the loop moves on by one, so malformed input still ends and still counts
        // towards the length that parse tests.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        out.push_back(static_cast<char32_t>(c));
        p = g_utf8_next_char(p);
    }
    return out;
}

// Spaces and tabs only: a line end in a key name is part of the name.
std::string_view trimSpacesAndTabs(std::string_view name)
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return name;
}

std::string lower(std::string_view text)
{
    // The length is passed because a string_view need not end in a zero byte. The result is GLib's
    // allocation and is freed after copying.
    gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = folded ? folded : "";
    g_free(folded);
    return out;
}

} // namespace

const std::map<std::string, uint32_t>& KeyStroke::modifierNames()
{
    static const std::map<std::string, uint32_t> table{
        {"control", control}, {"ctrl", control}, {"shift", shift},      {"alt", option},
        {"option", option},   {"meta", command}, {"command", command}, {"cmd", command},
        {"super", command},   {"win", command},  {"windows", command},
    };
    return table;
}

const std::map<uint32_t, uint16_t>& KeyStroke::modifierCodes()
{
    static const std::map<uint32_t, uint16_t> table{{control, 59}, {shift, 56}, {option, 58}, {command, 55}};
    return table;
}

const std::map<std::string, KeyStroke::NamedKey>& KeyStroke::named()
{
    // The arrows and other navigation keys carry private-use characters from U+F700 up, which
    // producesText() relies on to tell them from typed text.
    static const std::map<std::string, NamedKey> table{
        {"enter", {36, U"\r"}},         {"return", {36, U"\r"}},      {"tab", {48, U"\t"}},
        {"space", {49, U" "}},          {"backspace", {51, U"\b"}},   {"delete", {117, U"\uF728"}},
        {"escape", {53, U"\x1b"}},      {"esc", {53, U"\x1b"}},       {"arrowup", {126, U"\uF700"}},
        {"up", {126, U"\uF700"}},       {"arrowdown", {125, U"\uF701"}}, {"down", {125, U"\uF701"}},
        {"arrowleft", {123, U"\uF702"}}, {"left", {123, U"\uF702"}},  {"arrowright", {124, U"\uF703"}},
        {"right", {124, U"\uF703"}},    {"home", {115, U"\uF729"}},   {"end", {119, U"\uF72B"}},
        {"pageup", {116, U"\uF72C"}},   {"pagedown", {121, U"\uF72D"}},
    };
    return table;
}

const std::map<char32_t, uint16_t>& KeyStroke::letters()
{
    // Code 0 is the letter a here, yet parse also stores 0 for characters outside this table, so a
    // code of 0 alone does not identify a key.
    static const std::map<char32_t, uint16_t> table{
        {U'a', 0},  {U's', 1},  {U'd', 2},  {U'f', 3},  {U'h', 4},  {U'g', 5},  {U'z', 6},  {U'x', 7},
        {U'c', 8},  {U'v', 9},  {U'b', 11}, {U'q', 12}, {U'w', 13}, {U'e', 14}, {U'r', 15}, {U'y', 16},
        {U't', 17}, {U'1', 18}, {U'2', 19}, {U'3', 20}, {U'4', 21}, {U'6', 22}, {U'5', 23}, {U'=', 24},
        {U'9', 25}, {U'7', 26}, {U'-', 27}, {U'8', 28}, {U'0', 29}, {U']', 30}, {U'o', 31}, {U'u', 32},
        {U'[', 33}, {U'i', 34}, {U'p', 35}, {U'l', 37}, {U'j', 38}, {U'\'', 39}, {U'k', 40}, {U';', 41},
        {U'\\', 42}, {U',', 43}, {U'/', 44}, {U'n', 45}, {U'm', 46}, {U'.', 47}, {U'`', 50},
    };
    return table;
}

std::optional<KeyStroke> KeyStroke::parse(const std::vector<std::string>& names)
{
    uint32_t modifiers = 0;
    std::optional<std::pair<uint16_t, std::string>> key;
    for (const std::string& original : names) {
        // Ctrl, Shift, T gives 0x40000 | 0x20000 = 0x60000 and the key {17, "t"}: the character
        // stays lower case and Shift lives only in the flags.
        const std::string name = lower(trimSpacesAndTabs(original));
        if (auto m = modifierNames().find(name); m != modifierNames().end()) {
            modifiers |= m->second;
            continue;
        }
        if (auto n = named().find(name); n != named().end()) {
            key = {n->second.keyCode, utf8(n->second.characters)};
            continue;
        }
        const std::u32string lowered = utf32(name);
        if (lowered.size() == 1) {
            if (auto l = letters().find(lowered[0]); l != letters().end()) {
                key = {l->second, name};
                continue;
            }
        }
        // Tests the untrimmed, unfolded name, so a lone space, which trimming emptied above, still
        // counts as a key, and a character outside the letter table keeps its case.
        if (utf32(original).size() == 1) {
            key = {0, original};
            continue;
        }
        return std::nullopt;
    }
    if (key)
        return KeyStroke{key->first, key->second, modifiers, false};
    if (modifiers) {
        // The table holds single flags: Control alone gets code 59, while Control with Shift
        // (0x60000) has no entry and gets 0. keysyms() returns before it looks at the code of such
        // a stroke.
        auto code = modifierCodes().find(modifiers);
        return KeyStroke{code != modifierCodes().end() ? code->second : uint16_t(0), "", modifiers, true};
    }
    return std::nullopt;
}

std::optional<KeyStroke> KeyStroke::parse(std::string_view joined)
{
    std::vector<std::string> names;
    size_t start = 0;
    // With "ctrl+" the start ends up equal to the size; the last search then finds nothing and the
    // loop breaks with the empty piece dropped.
    while (start <= joined.size()) {
        const size_t plus = joined.find('+', start);
        const size_t end = plus == std::string_view::npos ? joined.size() : plus;
        if (end > start)
            names.emplace_back(joined.substr(start, end - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    return parse(names);
}

KeyStroke::Keysyms KeyStroke::keysyms() const
{
    // X keysym values (X11/keysymdef.h).
    constexpr uint32_t ControlL = 0xffe3, ShiftL = 0xffe1, AltL = 0xffe9;
    Keysyms out;
    // One test for both flags, so Control and command together press Control once.
    if (modifiers & (control | command))
        out.modifiers.push_back(ControlL);
    if (modifiers & shift)
        out.modifiers.push_back(ShiftL);
    if (modifiers & option)
        out.modifiers.push_back(AltL);
    if (isModifierOnly)
        return out;

    static const std::map<uint16_t, uint32_t> byCode{
        {36, 0xff0d},  // Return
        {48, 0xff09},  // Tab
        {49, 0x0020},  // space
        {51, 0xff08},  // BackSpace
        {117, 0xffff}, // Delete
        {53, 0xff1b},  // Escape
        {126, 0xff52}, // Up
        {125, 0xff54}, // Down
        {123, 0xff51}, // Left
        {124, 0xff53}, // Right
        {115, 0xff50}, // Home
        {119, 0xff57}, // End
        {116, 0xff55}, // Prior
        {121, 0xff56}, // Next
    };
    // Named keys have codes of their own that no letter shares.
    if (auto n = byCode.find(keyCode); n != byCode.end()) {
        out.key = n->second;
        return out;
    }
    // The code no longer matters from here: "é" gives 0xe9 and "€" (U+20AC) gives 0x010020ac.
    // Characters of any length other than one leave the key at 0.
    const std::u32string chars = utf32(characters);
    if (chars.size() == 1) {
        const char32_t c = chars[0];
        // Latin-1 characters are their own keysyms; others are offset
        // Unicode keysyms.
        out.key = (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) ? static_cast<uint32_t>(c)
                                                                        : 0x01000000u + static_cast<uint32_t>(c);
    }
    return out;
}

bool KeyStroke::producesText() const
{
    if (isModifierOnly)
        return false;
    // Shift is left out because it does not make a shortcut by itself. The paste test has to come
    // before the rejection below, or Control+V would answer false.
    const bool shortcutModifier = modifiers & (control | option | command);
    // Pastes put the clipboard's text into the field.
    if ((modifiers & (control | command)) && !(modifiers & option) && (characters == "v" || characters == "V"))
        return true;
    if (shortcutModifier)
        return false;
    const std::u32string chars = utf32(characters);
    if (chars.size() != 1)
        return false;
    const char32_t c = chars[0];
    // Control characters and the function-key area type nothing (Return and
    // Tab move focus or submit; they are inspected as activations instead).
    if (c < 0x20 || c == 0x7f || (c >= 0xF700 && c <= 0xF8FF))
        return false;
    return true;
}

bool KeyStroke::activatesControl() const
{
    if (isModifierOnly || (modifiers & (control | option | command)))
        return false;
    // A newline given as a bare character has code 0 and is caught by its characters alone. A
    // plain space answers true both here and in producesText().
    return keyCode == 36 || characters == "\r" || characters == "\n" || characters == " ";
}

} // namespace orvel
