#pragma once

#include "OrvelCore/Platform/Accessibility.h"
#include "OrvelCore/Platform/ComputerDesktop.h"
#include "OrvelCore/Platform/FrontApplications.h"

#include <functional>
#include <memory>
#include <string>

namespace orvel {

class X11Connection;

// The whole desktop on X11: monitors from RandR, windows and their owners
// from the window manager's hints and the server's client ids, pictures of
// the root window with the pointer drawn from XFixes, the accessibility
// questions over AT-SPI in window coordinates, and programs from their
// desktop entries. Main thread, on a connection of its own.
class X11ComputerDesktop final : public ComputerDesktop {
public:
    // Nothing when the display cannot be opened. `applications` names the
    // programs (may be null); `openAddress` opens web addresses.
    static std::shared_ptr<X11ComputerDesktop> open(AccessibilityService& accessibility,
                                                     FrontApplications* applications,
                                                     std::function<void(const std::string&)> openAddress,
                                                     const std::string& displayName = {});
    ~X11ComputerDesktop() override;

    std::optional<ScreenRect> monitorUnderPointer() override;
    std::optional<ScreenRect> primaryMonitor() override;
    WindowOwner focusOwner() override;
    WindowOwner ownerAt(int x, int y) override;
    std::vector<DesktopWindow> windows() override;
    Task<WindowPicture> capture(ScreenRect area, std::vector<ScreenRect> paintOut) override;
    Task<std::vector<std::string>> accessibleTextAt(int x, int y) override;
    Task<FocusedElement> focusedElement(bool wantPressed) override;
    std::vector<DesktopApp> applications() override;
    Task<void> launch(const DesktopApp& app) override;
    void openAddress(const std::string& url) override;

    // The client window at a point or with the focus (0: none).
    unsigned long clientAt(int x, int y);
    unsigned long focusedClient();
    AppIdentity identify(unsigned long client);

private:
    X11ComputerDesktop(std::unique_ptr<X11Connection> x, AccessibilityService& accessibility,
                       FrontApplications* applications, std::function<void(const std::string&)> openAddress);
    std::vector<ScreenRect> monitors(std::optional<size_t>* primary);
    std::optional<ScreenRect> frameOf(unsigned long client);

    std::unique_ptr<X11Connection> x_;
    AccessibilityService& accessibility_;
    FrontApplications* applications_;
    std::function<void(const std::string&)> openAddress_;
};

} // namespace orvel
