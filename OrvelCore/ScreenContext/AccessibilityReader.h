#pragma once

#include "OrvelCore/Platform/Accessibility.h"
#include "OrvelCore/Platform/FrontApplications.h"
#include "OrvelCore/ScreenContext/ScreenReading.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// Reads a window's words through the accessibility tree: a bounded
// breadth-first walk that keeps the text of text elements and never enters
// controls, menus, tab strips or password fields.
struct AccessibilityReader {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr size_t maxElements = 6000;
    static constexpr size_t maxCharacters = 16000;
    static constexpr size_t shortestPiece = 2;
    static constexpr std::chrono::milliseconds walkTime{2500};

    // The window to read among a program's top-level elements: the active
    // one, else the first one on screen.
    static AxNode* frontWindow(const std::vector<std::unique_ptr<AxNode>>& windows);

    // Reads one window. Runs where the nodes may be used (the service's
    // worker thread).
    static ScreenReading readWindow(AxNode& window, const RunningApp& app, const Clock& now);

    // Reads the front window of `app`; nothing when it shows no window.
    static Task<std::optional<ScreenReading>> read(AccessibilityService& service, RunningApp app, Clock now);

    static bool isTextRole(AxRole role);
    static bool isSkippedRole(AxRole role);
};

} // namespace orvel
