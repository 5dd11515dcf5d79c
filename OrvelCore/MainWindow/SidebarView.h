#pragma once

#include "OrvelCore/MainWindow/SidebarModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The texts and the account menu that the sidebar view shows, computed from
// the model without any widget.
struct SidebarText {
    // "1 new notification", "2 new notifications"; nothing below 1.
    static std::optional<std::string> unreadLine(int64_t unread);
    // The badge: the count below 100, else "99+"; nothing below 1.
    static std::optional<std::string> badge(int64_t unread);
    // The first character of the name, else of the e-mail, upper-cased.
    static std::string avatarInitial(const std::string& name, const std::string& email);
    static std::string accountTooltip(int64_t unread);
    static std::string accountLabel(int64_t unread);

    // One line of the account menu.
    struct MenuEntry {
        enum class Kind { email, separator, item, settings, signOut } kind;
        std::string title;
        std::string id;    // items: the row id
        std::string glyph; // items: the line icon
        std::optional<int64_t> badge;
    };
    static std::vector<MenuEntry> accountMenu(const SidebarModel& model);
};

} // namespace orvel
