#pragma once

#include "OrvelCore/ComputerUse/ComputerEnvironment.h"
#include "OrvelCore/Platform/BrowserSurface.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

// The agent inside one Canvas tab: input aimed at the tab's web view,
// scrolling and the safety questions answered by small scripts in a world
// of their own (never the page's, never the extension's), pictures that are
// snapshots of the view, and addresses loaded in the same view. Nothing
// outside the view is touched.
class BrowserEnvironment final : public ComputerEnvironment {
public:
    struct Services {
        std::shared_ptr<BrowserSurface> surface;
        // The pauses of a drag and of waiting for the window to come
        // forward; the main loop's timers by default.
        std::function<Task<void>(std::chrono::milliseconds)> sleep;
    };

    static constexpr int kDragSteps = 12;
    // Between the clicks of a double or triple click.
    static constexpr std::chrono::milliseconds kClickGap{40};
    static constexpr std::chrono::milliseconds kDragPause{16};
    static constexpr std::chrono::seconds kLoadTimeout{60};

    // The page scripts, run as bodies of async functions.
    static const char* const scrollScript;
    static const char* const labelScript;
    static const char* const passwordScript;
    static const char* const controlScript;
    static const char* const focusedControlScript;

    explicit BrowserEnvironment(Services services);

    std::string kind() const override { return "browser"; }
    Where whereNow() const override;
    Task<std::string> screenshot() override;
    SurfacePoint point(int x, int y) const override;
    Task<void> click(SurfacePoint at, ComputerMouseButton button, int count) override;
    Task<void> mouse(SurfacePoint at, bool down) override;
    Task<void> move(SurfacePoint to) override;
    Task<void> drag(SurfacePoint from, SurfacePoint to) override;
    Task<void> scroll(SurfacePoint at, double dx, double dy) override;
    Task<void> type(std::string text) override;
    Task<void> key(KeyStroke stroke, KeyPhase phase) override;
    Task<void> navigate(Url url, NavigationDirection direction) override;
    Task<void> openApp(std::string name) override;
    Task<std::optional<std::string>> label(SurfacePoint at) override;
    Task<bool> typingIntoPassword() override;
    std::optional<std::string> host() const override;
    Task<ControlInfo> control(SurfacePoint at) override;
    Task<ControlInfo> focusedControl() override;
    void releaseAll() override;

    // The modifier keys that earlier key-down strokes hold.
    uint32_t heldModifiers() const { return heldModifiers_; }

private:
    // The window must exist; it is brought forward and made active.
    Task<void> ready();
    void post(BrowserSurface::Pointer action, SurfacePoint at);
    // Runs a page script in the agent's own world; a failure of the web
    // view or of the script is thrown.
    Task<std::optional<Json>> run(const char* body, Json arguments);
    Json pagePoint(SurfacePoint at) const;
    static ControlInfo controlFrom(const std::optional<Json>& value);

    Services services_;
    uint32_t heldModifiers_ = 0;
    std::shared_ptr<int> loadGeneration_ = std::make_shared<int>(0);
};

} // namespace orvel
