#pragma once

#include "OrvelCore/Platform/BrowserSurface.h"

#include <functional>
#include <memory>

namespace orvel {

class XTestInputPoster;

// A WebKitGTK view as the computer-use agent's surface. The toolkit cannot
// deliver made-up events to a widget, so input is posted through XTest at
// the view's place on the screen, and only while the view's window is
// viewable, active and the top level under the point (checked and posted
// under a server grab). The real pointer therefore moves, and every press
// goes into the shared record of the program's own input.
class LinuxBrowserSurface final : public BrowserSurface {
public:
    // `find` gives the view (nullptr once it has gone); `poster` may be
    // null (then no input is posted).
    LinuxBrowserSurface(std::function<WebView*()> find, std::shared_ptr<XTestInputPoster> poster);
    ~LinuxBrowserSurface() override;

    WebView* view() override;
    bool hasWindow() override;
    void makeKey() override;
    bool active() override;
    double width() override;
    double height() override;
    double zoom() override;
    void goBack() override;
    void goForward() override;
    void snapshot(std::function<void(std::optional<WindowPicture>)> done) override;
    bool pointer(Pointer action, double x, double y) override;
    bool key(uint32_t keysym, bool down) override;
    bool typeText(const std::u32string& characters) override;
    void releaseAll() override;

private:
    struct Place;
    std::optional<Place> place();

    std::function<WebView*()> find_;
    std::shared_ptr<XTestInputPoster> poster_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvel
