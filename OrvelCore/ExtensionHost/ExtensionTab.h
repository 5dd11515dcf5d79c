#pragma once

#include "OrvelCore/Platform/WebView.h"
#include "OrvelCore/Platform/Window.h"

namespace orvel {

// A window that the extension runtime addresses as a browser tab.
class ExtensionTab {
public:
    virtual ~ExtensionTab() = default;
    virtual WebView& webView() = 0;
    // The tab's window: tested for visibility, brought to the front, closed.
    virtual Window* window() = 0;
};

} // namespace orvel
