// The sign-in screen as the main window hosts it: a fresh screen for every
// signed-out spell, opening on the ways to sign in.

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Account/SignInView.h"
#include "OrvelCore/MainWindow/MainWindowViews.h"

#include <gtkmm.h>

namespace orvel {

namespace {

class SignInScreen final : public NativeView {
public:
    explicit SignInScreen(AccountController& account)
        // The terms and privacy links go where the browser sign-in goes. The
        // opener is looked up at each click: tests and the shell may set it
        // after the screen was made.
        : view_(account, [&account](const Url& url) {
              if (account.openInBrowser)
                  account.openInBrowser(url);
          })
    {
        view_.presetWantsEmail(false);
        view_.set_name("signin");
    }

    void* nativeWidget() override { return view_.gobj(); }

    std::string describe() override
    {
        std::string text = view_.describe();
        auto* window = dynamic_cast<Gtk::Window*>(view_.get_root());
        if (window && window->is_active())
            text += " active";
        return text;
    }

private:
    SignInView view_;
};

} // namespace

std::unique_ptr<NativeView> makeGtkSignInScreen(AccountController& account)
{
    return std::make_unique<SignInScreen>(account);
}

} // namespace orvel
