#pragma once

#include "OrvelCore/Account/SignInArt.h"
#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

class AccountController;

// One-shot timers on the main loop; tests drive a fake clock instead.
class SignInTimers {
public:
    virtual ~SignInTimers() = default;
    // Runs `fn` once after `delay`; returns an id for `cancel`.
    virtual uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;

    // The GLib main loop's timers.
    static std::unique_ptr<SignInTimers> mainLoop();
};

// Everything the sign-in screen decides, without a display: which panel the
// card shows, the mascot's pose, the back action, the code rule, the resend
// countdown and the three account flows. The screen's widgets only draw it
// and pass the student's input in.
class SignInViewModel {
public:
    enum class Panel { ways, email, code };
    enum class Field { email, code };
    // What the card holds: a panel, or the wait for the browser over it.
    enum class Card { ways, email, code, waiting };

    struct Layout {
        bool wide = false;
        int asks = 2; // marquee rows
        bool operator==(const Layout&) const = default;
    };
    // The arrangement for a screen of W × H: wide from 900 on; a wide
    // screen lower than 820 has one marquee row, lower than 740 none.
    static Layout layoutFor(double width, double height);

    struct Note {
        std::string text;
        bool error = false;
        bool operator==(const Note&) const = default;
    };

    SignInViewModel(AccountController& account, std::unique_ptr<SignInTimers> timers);
    ~SignInViewModel();
    SignInViewModel(const SignInViewModel&) = delete;
    SignInViewModel& operator=(const SignInViewModel&) = delete;

    // Set by the host before the screen is first shown; empty changes nothing.
    void presetWantsEmail(std::optional<bool> wantsEmail);
    // The screen came on screen: the step it opens on gets its focus and,
    // on the code step, its countdown.
    void shown();

    // Fires after any change of what the screen shows (its own state or the
    // account's fields).
    Signal<> changed;

    AccountController& account() { return account_; }
    Panel panel() const;
    Card card() const;
    SignInArt taviLooks() const;
    std::optional<Note> note() const;
    bool busy() const;

    // State, as the widgets show it.
    bool wantsEmail() const { return wantsEmail_; }
    const std::string& email() const { return email_; }
    const std::string& code() const { return code_; }
    int resendIn() const { return resendIn_; }
    int shake() const { return shake_; }
    std::optional<Field> focused() const { return focused_; }

    // Texts of the hero and the panels.
    std::string stepTitle() const;
    // The subtitle, and on the code step the address that ends it (drawn
    // in its own weight and colour).
    std::string stepSubtitle() const;
    std::string stepSubtitleAddress() const;
    static std::string googleTooltip();
    static Url termsURL();
    static Url privacyURL();
    std::string resendLabel() const;

    // Enabled states.
    bool browserEnabled() const { return !busy(); }
    bool sendEnabled() const;
    bool verifyEnabled() const;
    bool resendEnabled() const;
    // The resend control shows a spinner while a new code is on its way.
    bool resendSpinning() const;

    // Input from the widgets.
    void setEmail(const std::string& text);
    // Runs the code rule: only decimal digits (of any script, each mapped to
    // its ASCII digit), at most six; the sixth submits.
    void setCode(const std::string& text);
    // The field that holds the keyboard focus (none when the focus left).
    void setFocused(std::optional<Field> field);

    // Actions.
    void chooseEmail();          // "Continue with email"
    void signInWithBrowser();    // "Continue with Google", "Open the browser again"
    void cancelBrowserSignIn();  // "Cancel"
    void back();                 // the back button, Escape and Ctrl+period
    void sendCode();
    void verify();
    void resend();

    // The code rule's cleaning step, alone.
    static std::string digitsOnly(const std::string& text, size_t limit = 6);

    // How long after a step comes on screen its field takes the focus.
    static constexpr std::chrono::milliseconds focusDelay{260};
    static constexpr int resendSeconds = 30;

private:
    void setResendIn(int value);
    void tick();
    void cardMayHaveChanged();
    void stepShown(Card card);
    void focusLater(Field field);
    void publish();
    Task<void> sendCodeTask(std::weak_ptr<bool> alive);
    Task<void> verifyTask(std::weak_ptr<bool> alive);
    Task<void> resendTask(std::string address, std::weak_ptr<bool> alive);

    AccountController& account_;
    std::unique_ptr<SignInTimers> timers_;
    std::shared_ptr<bool> alive_;
    bool wantsEmail_ = false;
    std::string email_;
    std::string code_;
    int resendIn_ = 0;
    int shake_ = 0;
    std::optional<Field> focused_;
    bool shown_ = false;
    Card lastCard_ = Card::ways;
    uint64_t countdown_ = 0;
    uint64_t focusTimer_ = 0;
    ScopedConnection accountChanged_;
};

} // namespace orvel
