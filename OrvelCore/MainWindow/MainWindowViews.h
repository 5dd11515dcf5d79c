#pragma once

#include "OrvelCore/Platform/MainWindowFrame.h"

#include <memory>

namespace orvel {

class AccountController;
class SidebarModel;

// Makes the main window's native views. The GTK implementation draws them;
// without a display there are none and the window works without them.
class MainWindowViews {
public:
    virtual ~MainWindowViews() = default;
    virtual std::unique_ptr<NativeView> makeSidebar(SidebarModel& model) = 0;
    // The screen that covers the window while no account is signed in.
    virtual std::unique_ptr<NativeView> makeSignIn(AccountController& account) = 0;
    // What shows behind the web view where its page paints nothing.
    virtual std::unique_ptr<NativeView> makeBackdrop() { return nullptr; }
};

// The GTK views (SidebarView and the sign-in screen).
std::unique_ptr<MainWindowViews> makeGtkMainWindowViews();
// The GTK sign-in screen over `account`, on its first panel.
std::unique_ptr<NativeView> makeGtkSignInScreen(AccountController& account);
// The brand tile, 56 points at 0.18 opacity, in the middle of the view.
std::unique_ptr<NativeView> makeGtkBrandBackdrop();

} // namespace orvel
