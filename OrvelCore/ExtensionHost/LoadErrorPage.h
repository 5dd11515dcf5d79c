#pragma once

#include <optional>
#include <string>

namespace orvel {

// The page a window shows in its web view when a page cannot be loaded.
struct LoadErrorPage {
    // `message` is plain text and is escaped here. `retry`, an absolute
    // http(s) address, becomes a "Try again" link; any other address gives
    // no link, since a link on this page must never run script.
    static std::string html(const std::string& message, const std::optional<std::string>& retry);
};

} // namespace orvel
