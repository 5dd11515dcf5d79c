/*
 * Bundles references to six services without owning them: each must be bound when the struct is
 * made, cannot be reseated, and has to outlive the bundle.
 */
#pragma once

#include "OrvelCore/Platform/Accessibility.h"
#include "OrvelCore/Platform/FrontApplications.h"
#include "OrvelCore/Platform/HotKeys.h"
#include "OrvelCore/Platform/ScreenPermissions.h"
#include "OrvelCore/Platform/WindowCapture.h"

namespace orvel {

// The desktop services behind reading another program's window.
struct ScreenServices {
    FrontApplications& applications;
    AccessibilityService& accessibility;
    WindowCapture& capture;
    TextRecognizer& recognizer;
    ScreenPermissions& permissions;
    HotKeys& hotKeys;
};

} // namespace orvel
