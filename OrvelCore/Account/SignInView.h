#pragma once

#include "OrvelCore/Account/AskMarquee.h"
#include "OrvelCore/Account/SignInArtViews.h"
#include "OrvelCore/Account/SignInControls.h"
#include "OrvelCore/Account/SignInViewModel.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Shell/BrandSky.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class AccountController;

// The headline "Let's put Orvel to work." with the name in the brand's
// gradient.
class SignInHeadline : public Gtk::DrawingArea {
public:
    explicit SignInHeadline(double size);
    void setSize(double size);

private:
    void measure();
    double size_ = 0;
    AppearanceFollower follower_{[this] { queue_draw(); }};
};

// The brand lockup of the top bar.
class SignInLockup : public Gtk::DrawingArea {
public:
    explicit SignInLockup(double height);

private:
    double height_;
    AppearanceFollower follower_{[this] { queue_draw(); }};
};

// The native sign-in screen that covers the main window while the account
// is signed out: the sky, the top bar, the hero and the card with the
// current step. Everything it decides is in its view model; the widgets
// draw it and pass the student's input in.
class SignInView : public Gtk::Overlay {
public:
    // `openURL` opens the terms and privacy links in the default browser.
    SignInView(AccountController& account, std::function<void(const Url&)> openURL,
               std::unique_ptr<SignInTimers> timers = SignInTimers::mainLoop());
    ~SignInView() override;

    SignInViewModel& model() { return *model_; }
    // The host's preset, before the screen is first shown.
    void presetWantsEmail(std::optional<bool> wantsEmail) { model_->presetWantsEmail(wantsEmail); }

    // What the screen shows now, for the developer probe and tests: the
    // card, the arrangement, the digits typed, whether the account is busy,
    // the field or button holding the focus and the note.
    std::string describe();
    const SignInViewModel::Layout& layout() const { return layout_; }

    // Widgets that tests and snapshots reach.
    Gtk::Entry& emailEntry() { return emailEntry_; }
    Gtk::Entry& codeEntry() { return codeBoxes_.field(); }
    CodeBoxes& codeBoxes() { return codeBoxes_; }
    // True when the keyboard focus is in the widget or inside it (an entry's
    // focus lies on its text child).
    static bool containsFocus(Gtk::Widget& widget);
    // Holds the moving parts still, for pictures that can be compared.
    void holdMotion();
    // Whether the crew, the mascot and the marquee move now.
    bool crewMoving() const { return crew_.bob().moving(); }
    bool taviMoving() const { return tavi_.bob().moving(); }
    bool marqueeStill() const { return marqueeStill_; }

private:
    void build();
    void buildWays();
    void buildEmail();
    void buildCode();
    void buildWaiting();
    // Tells the model while `widget` holds the keyboard's focus.
    void reportFocus(Gtk::Widget& widget, SignInViewModel::Field field);
    void relayout(int width, int height);
    void refresh();
    void applyFocus();

    std::unique_ptr<SignInViewModel> model_;
    std::function<void(const Url&)> openURL_;
    SignInViewModel::Layout layout_{};
    int width_ = 0, height_ = 0;
    int pendingWidth_ = 0, pendingHeight_ = 0;
    guint relayoutTick_ = 0;
    bool refreshing_ = false;
    bool held_ = false;
    bool marqueeStill_ = false;
    gulong animationsHandler_ = 0;
    void followReduceMotion();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    BrandSkyView sky_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL, 0};
    // Top bar.
    Gtk::CenterBox topBar_;
    Gtk::Box backSlot_, endSlot_;
    RoundBackButton back_;
    SignInLockup lockup_{30};
    // Arrangements.
    Gtk::Box wide_{Gtk::Orientation::HORIZONTAL, 48};
    Gtk::ScrolledWindow narrowScroll_;
    Gtk::Box narrow_{Gtk::Orientation::VERTICAL, 26};
    bool inWide_ = false, placed_ = false;
    // Hero.
    Gtk::Stack hero_;
    Gtk::Box welcome_{Gtk::Orientation::VERTICAL, 0};
    CrewHero crew_{460};
    SignInHeadline headline_{54};
    Gtk::Label tagline_;
    AskMarqueeView marquee_{2};
    Gtk::Box step_{Gtk::Orientation::VERTICAL, 0};
    Tavi tavi_{SignInArt::taviListening, 132, false};
    Gtk::Label stepTitle_;
    Gtk::Label stepSubtitle_;
    // Card.
    Gtk::Box card_{Gtk::Orientation::VERTICAL, 12};
    Note note_;
    Gtk::Stack cardStack_;
    Gtk::Box waysPanel_{Gtk::Orientation::VERTICAL, 12};
    Gtk::DrawingArea googleIcon_;
    std::unique_ptr<PillButton> google_;
    std::unique_ptr<LineIcon> mailIcon_;
    std::unique_ptr<PillButton> withEmail_;
    Gtk::Label terms_;
    Gtk::Box emailPanel_{Gtk::Orientation::VERTICAL, 12};
    PillField emailField_;
    LineIcon emailFieldIcon_{"mail", 19, 1.8, Brand::textMuted};
    Gtk::Entry emailEntry_;
    std::unique_ptr<PillButton> send_;
    Gtk::Box codePanel_{Gtk::Orientation::VERTICAL, 12};
    CodeBoxes codeBoxes_{6};
    std::unique_ptr<PillButton> verify_;
    Gtk::Button resend_;
    Gtk::Stack resendContent_;
    Gtk::Label resendLabel_;
    Gtk::Spinner resendSpinner_;
    Gtk::Box waitingPanel_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Spinner waitingSpinner_;
    Gtk::Label waitingTitle_, waitingText_;
    std::unique_ptr<PillButton> again_;
    Gtk::Button cancel_;
    Gtk::Label cancelLabel_;
};

} // namespace orvel
