#pragma once

#include "OrvelCore/Platform/FrontApplications.h"
#include "OrvelCore/Platform/ScreenPermissions.h"
#include "OrvelCore/Platform/WindowCapture.h"
#include "OrvelCore/ScreenContext/ScreenReading.h"

#include <optional>
#include <vector>

namespace orvel {

// Reads a window's words from a picture of it, for windows whose
// accessibility tree gives little.
struct WindowTextRecognizer {
    // A window is worth a picture when it is an ordinary window larger than
    // this in both directions.
    static constexpr int smallestSide = 120;

    // The window to take: the first (top-most) eligible one.
    static std::optional<CapturableWindow> pick(const std::vector<CapturableWindow>& windows);

    // Nothing without permission, without an eligible window or on any
    // failure (logged).
    static Task<std::optional<ScreenReading>> read(WindowCapture& capture, TextRecognizer& recognizer,
                                                   ScreenPermissions& permissions, RunningApp app);
};

// How the two readings of a window are put together: enough accessibility
// text (more than 199 characters) needs no picture; otherwise the picture's
// text replaces the accessibility text, keeping the rest of that reading.
struct ScreenReadingCombination {
    static constexpr size_t enoughText = 199;
    static bool needsPicture(const std::optional<ScreenReading>& accessibility);
    static std::optional<ScreenReading> combine(std::optional<ScreenReading> accessibility,
                                                std::optional<ScreenReading> picture);
};

} // namespace orvel
