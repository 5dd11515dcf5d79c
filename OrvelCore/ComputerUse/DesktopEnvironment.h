#pragma once

#include "OrvelCore/ComputerUse/ComputerEnvironment.h"
#include "OrvelCore/Platform/ComputerDesktop.h"
#include "OrvelCore/Platform/InputPoster.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The agent on the whole desktop (the service calls this scope "mac"):
// input through the shared synthetic-input poster, pictures of the monitor
// under the pointer with this program's windows and every off-limits
// window painted out, labels and the password test through accessibility,
// addresses in the default browser and programs opened by desktop entry.
// No input is posted while an off-limits program has the focus or owns the
// window under a click, and none of them is opened.
class DesktopEnvironment final : public ComputerEnvironment {
public:
    struct Services {
        std::shared_ptr<InputPoster> poster; // absent: no input at all
        std::shared_ptr<ComputerDesktop> desktop;
        // The pauses between events; the main loop's timers by default.
        std::function<Task<void>(std::chrono::milliseconds)> sleep;
        int selfPid = 0;
    };

    static constexpr std::chrono::milliseconds kClickPause{40};
    static constexpr int kDragSteps = 15;
    static constexpr std::chrono::milliseconds kDragPause{16};
    static constexpr size_t kTypingRun = 16; // UTF-16 code units
    static constexpr std::chrono::milliseconds kTypingPause{12};
    // How far one wheel click scrolls, in pixels.
    static constexpr double kPixelsPerWheelClick = 50;
    static constexpr int kMaxWheelClicks = 40;

    explicit DesktopEnvironment(Services services);

    std::string kind() const override { return "mac"; }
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
    std::optional<std::string> host() const override { return std::nullopt; }
    // The focused button of the front window, or for a focused field the
    // window's default button when its toolkit marks one.
    Task<ControlInfo> focusedControl() override;
    void releaseAll() override;

    // The programs no input goes to and that are never opened: terminals,
    // settings, secret stores, system tools, launchers and this program,
    // by any of the names the window system gives them (lower case).
    static const std::vector<std::string>& offLimitsNames();
    bool isOffLimits(const AppIdentity& app) const;
    // The runs typed one after the other: at most 16 UTF-16 code units
    // each, never splitting a user-perceived character (one longer than
    // that goes alone).
    static std::vector<std::u32string> typingRuns(const std::string& text);
    // Wheel clicks for a scroll of `pixels` (sign kept): at least one for
    // any movement, none for none.
    static int wheelClicks(double pixels);
    // Whether typing with this focus could go into a password field.
    static bool typesIntoPassword(const FocusedElement& focus);
    // The monitor of the last picture, if any.
    const std::optional<ScreenRect>& display() const { return display_; }

private:
    // Throws, before anything is posted, when no input may go to the
    // focused window.
    void checkFrontApp() const;
    // Throws when the window at a point belongs to a program no input may go to.
    void checkTarget(SurfacePoint at) const;
    std::string refusal(const AppIdentity& app) const;
    InputPoster& poster() const;
    void moveTo(SurfacePoint at);

    Services services_;
    std::optional<ScreenRect> display_;
};

} // namespace orvel
