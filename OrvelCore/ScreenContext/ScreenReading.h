#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Url.h"

#include <optional>
#include <string>

namespace orvel {

// What was read from one window of another program.
struct ScreenReading {
    enum class Source { accessibility, recognizedText };

    // The program's name; "this app" when it has none.
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> windowTitle;
    // The document or page address (accessibility readings only).
    std::optional<Url> url;
    // The focused element's selection, exactly as read; set only when it is
    // not blank.
    std::optional<std::string> selectedText;
    // One collected piece per line, at most `maxText` characters.
    std::string text;
    Source source = Source::accessibility;

    // No words at all: blank text and no selection that is not blank.
    bool isEmpty() const;

    static const char* sourceName(Source source);
    Json toJson() const;

    static constexpr size_t maxText = 16000;
    static constexpr const char* unnamedApp = "this app";
};

} // namespace orvel
