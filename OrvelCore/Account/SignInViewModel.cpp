/*
 * Decides what the sign-in screen shows by deriving it on demand from the account's state plus a
 * few local fields. Input and actions change those fields or start an account task, then go
 * through publish(), which first runs the entry work of a newly shown card and then fires changed.
 * The account's own signal takes the same two steps. Timers and coroutines can come due after the
 * screen is gone, so the destructor cancels the timers, and each task checks a weak pointer to
 * alive_ before it touches the object again.
 */
#include "OrvelCore/Account/SignInViewModel.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <glib.h>

#include <map>

namespace orvel {

namespace {

class MainLoopTimers final : public SignInTimers {
public:
    ~MainLoopTimers() override
    {
        // Removing a source runs its destroy callback, which frees the Job but leaves sources_
        // alone, so the map does not change under this loop.
        for (auto& [id, source] : sources_)
            g_source_remove(source);
    }

    uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        uint64_t id = next_++;
        struct Job {
            MainLoopTimers* owner;
            uint64_t id;
            std::function<void()> fn;
        };
        auto* job = new Job{this, id, std::move(fn)};
        guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                // The entry goes before fn runs, since fn may cancel this id or destroy the owner,
                // and neither should then reach for this source.
                job->owner->sources_.erase(job->id);
                // Moved to a local so that the callable stays alive even if the Job is freed while
                // it runs.
                auto fn = std::move(job->fn);
                fn();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
        sources_[id] = source;
        return id;
    }

    void cancel(uint64_t id) override
    {
        auto found = sources_.find(id);
        if (found == sources_.end())
            return;
        g_source_remove(found->second);
        sources_.erase(found);
    }

private:
    // Ids start at 1, which leaves 0 free to mean "no timer" in countdown_ and focusTimer_.
    uint64_t next_ = 1;
    std::map<uint64_t, guint> sources_;
};

} // namespace

std::unique_ptr<SignInTimers> SignInTimers::mainLoop() { return std::make_unique<MainLoopTimers>(); }

SignInViewModel::Layout SignInViewModel::layoutFor(double width, double height)
{
    Layout layout;
    layout.wide = width >= 900;
    layout.asks = 2;
    // Only a wide screen loses rows to its height: 800 × 600 keeps 2, 1000 × 780 gets 1 and 1000 ×
    // 739 gets 0.
    if (layout.wide && height < 820)
        layout.asks = height >= 740 ? 1 : 0;
    return layout;
}

SignInViewModel::SignInViewModel(AccountController& account, std::unique_ptr<SignInTimers> timers)
    : account_(account), timers_(std::move(timers)), alive_(std::make_shared<bool>(true))
{
    // Taken before the listener is connected, so the first account signal is compared with the
    // card that really shows.
    lastCard_ = card();
    // The account outlives every screen made for it: the screen's listener
    // goes with the screen.
    accountChanged_ = account_.changed.connect([this] {
        cardMayHaveChanged();
        changed();
    });
}

SignInViewModel::~SignInViewModel()
{
    // Expires the weak pointers held by suspended tasks, which is how they learn that the screen
    // is gone.
    alive_.reset();
    if (countdown_)
        timers_->cancel(countdown_);
    if (focusTimer_)
        timers_->cancel(focusTimer_);
}

void SignInViewModel::presetWantsEmail(std::optional<bool> wantsEmail)
{
    if (!wantsEmail)
        return;
    wantsEmail_ = *wantsEmail;
    // Updating lastCard_ first keeps publish() from seeing a card change, so no focus timer starts
    // here; shown() does that work.
    lastCard_ = card();
    publish();
}

void SignInViewModel::shown()
{
    if (shown_)
        return;
    shown_ = true;
    // With lastCard_ already current, the publish() below does not run stepShown a second time.
    lastCard_ = card();
    stepShown(lastCard_);
    publish();
}

void SignInViewModel::publish()
{
    cardMayHaveChanged();
    changed();
}

// --- What shows.

SignInViewModel::Panel SignInViewModel::panel() const
{
    // A sent code outranks wantsEmail_, which keeps its value meanwhile and decides the panel
    // again once codeSentTo() is empty.
    if (account_.codeSentTo())
        return Panel::code;
    return wantsEmail_ ? Panel::email : Panel::ways;
}

SignInViewModel::Card SignInViewModel::card() const
{
    if (account_.waitingForBrowser())
        return Card::waiting;
    switch (panel()) {
    case Panel::ways: return Card::ways;
    case Panel::email: return Card::email;
    case Panel::code: return Card::code;
    }
    return Card::ways;
}

bool SignInViewModel::busy() const { return account_.busy(); }

SignInArt SignInViewModel::taviLooks() const
{
    // The order is the priority: a running request shows the thinking pose even while a message is
    // still set.
    if (account_.busy())
        return SignInArt::taviThinking;
    if (account_.message())
        return SignInArt::taviConfused;
    if (panel() != Panel::code)
        return SignInArt::taviListening;
    return code_.empty() ? SignInArt::taviHappy : SignInArt::taviListening;
}

std::optional<SignInViewModel::Note> SignInViewModel::note() const
{
    if (account_.message())
        return Note{*account_.message(), true};
    if (account_.notice())
        return Note{*account_.notice(), false};
    return std::nullopt;
}

std::string SignInViewModel::stepTitle() const
{
    return panel() == Panel::code ? "Check your inbox" : "What's your email?";
}

std::string SignInViewModel::stepSubtitle() const
{
    return panel() == Panel::code ? "We sent a 6-digit code to\n" : "We'll send you a 6-digit code.\nNo password needed.";
}

std::string SignInViewModel::stepSubtitleAddress() const
{
    return panel() == Panel::code ? account_.codeSentTo().value_or("") : "";
}

std::string SignInViewModel::googleTooltip()
{
    return "Opens " + AppConfig::serviceDomain() + " in your browser to sign in, then brings you back here";
}

Url SignInViewModel::termsURL() { return AppConfig::webOrigin().resolve("/terms").value_or(AppConfig::webOrigin()); }

Url SignInViewModel::privacyURL() { return AppConfig::webOrigin().resolve("/privacy").value_or(AppConfig::webOrigin()); }

std::string SignInViewModel::resendLabel() const
{
    if (resendIn_ < 1)
        return "Didn't get it? Send a new code";
    return "You can send a new code in " + std::to_string(resendIn_) + "s";
}

bool SignInViewModel::sendEnabled() const { return AccountController::looksLikeEmail(email_); }

// setCode caps the code at six digits, so this means exactly six.
bool SignInViewModel::verifyEnabled() const { return code_.size() >= 6; }

bool SignInViewModel::resendEnabled() const { return !busy() && resendIn_ <= 0; }

// A verify is busy too, but it starts with six digits in code_, so the empty field tells a resend
// apart from it.
bool SignInViewModel::resendSpinning() const { return busy() && resendIn_ == 0 && code_.empty(); }

// --- Input.

void SignInViewModel::setEmail(const std::string& text)
{
    // A widget that hands back the text it was just given stops here, so it neither clears an
    // error nor publishes again.
    if (text == email_)
        return;
    email_ = text;
    // Typing clears an error.
    account_.clearMessage();
    publish();
}

std::string SignInViewModel::digitsOnly(const std::string& text, size_t limit)
{
    // Only decimal digits count, each as its ASCII digit: a code typed with
    // the digits of another script is the same code, and other numerals
    // ("½", "Ⅻ") are no digits of a code.
    std::string digits;
    const char* p = text.c_str();
    const char* end = p + text.size();
    // Stops as soon as the limit is reached: "12 34-567" gives "123456" and the 7 is dropped.
    while (p < end && digits.size() < limit) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++p; // a stray byte is no digit
            continue;
        }
        int value = g_unichar_digit_value(c);
        if (value >= 0)
            digits.push_back(static_cast<char>('0' + value));
        p = g_utf8_next_char(p);
    }
    return digits;
}

void SignInViewModel::setCode(const std::string& text)
{
    std::string cleaned = digitsOnly(text);
    bool changedValue = cleaned != code_;
    code_ = cleaned;
    // An empty code keeps the message: a rejected code empties the field, and the widget reporting
    // that must not wipe the error.
    if (account_.message() && !code_.empty())
        account_.clearMessage();
    // Also publishes when only the raw text differed: with "12" stored, typing "12a" leaves the
    // code as it was, but the widget must be told to drop the letter.
    if (changedValue || cleaned != text)
        publish();
    // Only a change submits, so setting the same six digits again does not send them twice.
    if (changedValue && code_.size() == 6)
        verify();
}

void SignInViewModel::setFocused(std::optional<Field> field)
{
    if (focused_ == field)
        return;
    focused_ = field;
    publish();
}

// --- Navigation.

void SignInViewModel::chooseEmail()
{
    if (busy())
        return;
    wantsEmail_ = true;
    publish();
}

void SignInViewModel::signInWithBrowser()
{
    account_.signInWithBrowser();
}

void SignInViewModel::cancelBrowserSignIn() { account_.cancelBrowserSignIn(); }

void SignInViewModel::back()
{
    if (account_.busy())
        return;
    if (account_.waitingForBrowser()) {
        account_.cancelBrowserSignIn();
        return;
    }
    switch (panel()) {
    case Panel::code:
        code_.clear();
        // Stops the running timer and, at 0, lets stepShown start a full countdown the next time
        // the code step appears.
        setResendIn(0);
        account_.useDifferentEmail();
        publish();
        return;
    case Panel::email:
        account_.clearMessage();
        wantsEmail_ = false;
        publish();
        return;
    case Panel::ways:
        return;
    }
}

void SignInViewModel::cardMayHaveChanged()
{
    Card now = card();
    if (now == lastCard_)
        return;
    lastCard_ = now;
    if (shown_)
        stepShown(now);
}

void SignInViewModel::stepShown(Card card)
{
    if (card == Card::email) {
        focusLater(Field::email);
    } else if (card == Card::code) {
        // A countdown still running is kept, for example when the code card returns after the
        // browser wait.
        if (resendIn_ == 0)
            setResendIn(resendSeconds);
        focusLater(Field::code);
    }
}

void SignInViewModel::focusLater(Field field)
{
    if (focusTimer_)
        timers_->cancel(focusTimer_);
    focusTimer_ = timers_->after(focusDelay, [this, field] {
        // Cleared first, because the id of a fired timer must not be cancelled later.
        focusTimer_ = 0;
        setFocused(field);
    });
}

// --- The countdown: one step a second while it is above zero; a new value
// starts it over.

void SignInViewModel::setResendIn(int value)
{
    resendIn_ = value;
    if (countdown_) {
        timers_->cancel(countdown_);
        countdown_ = 0;
    }
    // Every step arms a new one-shot timer, so 30 takes thirty ticks to reach 0, where none is
    // armed. Callers publish the new value themselves.
    if (resendIn_ >= 1)
        countdown_ = timers_->after(std::chrono::seconds(1), [this] {
            countdown_ = 0;
            tick();
        });
}

void SignInViewModel::tick()
{
    if (resendIn_ > 0) {
        setResendIn(resendIn_ - 1);
        changed();
    }
}

// --- The account flows. Each starts one task and returns; a task that
// finds the screen gone when it resumes leaves it alone.

void SignInViewModel::sendCode()
{
    if (account_.busy() || !AccountController::looksLikeEmail(email_))
        return;
    spawn(sendCodeTask(alive_));
}

Task<void> SignInViewModel::sendCodeTask(std::weak_ptr<bool> alive)
{
    // Copied because the field can be edited while the request runs.
    std::string address = email_;
    AccountController& account = account_;
    co_await account.sendCode(address, false);
    if (!alive.lock())
        co_return;
    if (account_.codeSentTo()) {
        code_.clear();
        setResendIn(resendSeconds);
        publish();
    }
}

void SignInViewModel::verify()
{
    if (account_.busy() || code_.size() != 6)
        return;
    spawn(verifyTask(alive_));
}

Task<void> SignInViewModel::verifyTask(std::weak_ptr<bool> alive)
{
    std::string code = code_;
    AccountController& account = account_;
    bool accepted = co_await account.verify(code);
    // The liveness test comes first; an accepted code leaves the screen's state untouched.
    if (!alive.lock() || accepted)
        co_return;
    // A counter rather than a flag, so two rejections in a row still differ.
    ++shake_;
    code_.clear();
    focused_ = Field::code;
    publish();
}

void SignInViewModel::resend()
{
    if (account_.busy() || resendIn_ != 0 || !account_.codeSentTo())
        return;
    spawn(resendTask(*account_.codeSentTo(), alive_));
}

Task<void> SignInViewModel::resendTask(std::string address, std::weak_ptr<bool> alive)
{
    AccountController& account = account_;
    co_await account.sendCode(address, true);
    if (!alive.lock())
        co_return;
    // codeSentTo() was already set before a resend, so success is read from the absence of a
    // message. A failure leaves the countdown at 0 and the control usable at once.
    if (!account_.message()) {
        code_.clear();
        setResendIn(resendSeconds);
        focused_ = Field::code;
        publish();
    }
}

} // namespace orvel
