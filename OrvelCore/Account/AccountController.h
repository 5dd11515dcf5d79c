#pragma once

#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

class ExtensionRuntime;

// One attempt to sign in through the browser, with the code challenge of
// RFC 7636 (S256): the verifier stays in memory until the exchange.
struct BrowserSignIn {
    std::string state;
    std::string verifier;
    std::string challenge;
    double startedAt = 0; // seconds on the monotonic clock
    uint64_t serial = 0;

    // n secure random bytes as unpadded base64url text. Throws RuntimeError
    // when the system's random source fails.
    static std::string random(size_t bytes);
    static std::string challengeFor(const std::string& verifier);
    Url startURL() const;
    // Constant-time comparison with `state`.
    bool matches(const std::string& candidate) const;
};

// The program's one account model. The session lives in the extension's
// storage; this model derives its state from it and signs in and out by
// talking to the extension.
class AccountController {
public:
    struct State {
        enum class Kind { signedIn, starting, signedOut } kind = Kind::starting;
        std::string userID;
        std::optional<std::string> email;
        std::optional<std::string> name;

        static State signedIn(std::string userID, std::optional<std::string> email, std::optional<std::string> name)
        {
            return State{Kind::signedIn, std::move(userID), std::move(email), std::move(name)};
        }
        static State starting() { return State{}; }
        static State signedOut() { return State{Kind::signedOut, {}, {}, {}}; }
        bool isSignedIn() const { return kind == Kind::signedIn; }
        bool operator==(const State&) const = default;
    };


    AccountController(ExtensionRuntime& runtime, HttpClient& http);
    ~AccountController();
    AccountController(const AccountController&) = delete;
    AccountController& operator=(const AccountController&) = delete;

    // Published fields: `changed` fires after every assignment.
    const State& state() const { return state_; }
    bool busy() const { return busyCount_ > 0; }
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<std::string>& codeSentTo() const { return codeSentTo_; }
    bool waitingForBrowser() const { return waitingForBrowser_; }
    const std::optional<BrowserSignIn>& pendingBrowserSignIn() const { return pending_; }
    Signal<> changed;
    // Removes the error sentence, as the sign-in screen does when the
    // student types again.
    void clearMessage() { if (message_) setMessage(std::nullopt); }

    // The bearer token for the service's API, read fresh from storage.
    std::optional<std::string> token() const;

    std::function<void(const State& from, const State& to)> onStateChange;
    // Opens a URL in the student's default browser.
    std::function<void(const Url&)> openInBrowser;
    // Brings the program to the front.
    std::function<void()> activateApp;
    // The monotonic clock, in seconds (tests replace it).
    std::function<double()> now;
    // How long a browser sign-in may wait for its callback, in seconds.
    double browserSignInLifetime = 900;

    Task<void> signOut();

    // E-mail code sign-in.
    Task<void> sendCode(std::string address, bool again);
    Task<bool> verify(std::string code);
    void useDifferentEmail();
    static bool looksLikeEmail(const std::string& text);
    static std::optional<std::string> plainWords(const std::optional<std::string>& text);
    static std::string readable(const std::exception& error);

    // Browser sign-in.
    void signInWithBrowser();
    Task<std::string> signInWithBrowserAndWait();
    void cancelBrowserSignIn();
    Task<void> handleCallback(Url url);

    // Signed-in web hand-off.
    Task<Url> signedInWebURL(std::string path);
    static std::string sitePath(const std::optional<std::string>& path);

    // Text helpers shared with the sign-in screen.
    static std::string trimmed(const std::string& text);
    static std::string lowercased(const std::string& text);
    static size_t characterCount(const std::string& text);

private:
    void refresh();
    void setMessage(std::optional<std::string> text);
    void setNotice(std::optional<std::string> text);
    void beginBusy();
    void endBusy();
    void resumeWaiters(const std::string& result);
    void failWaiters(std::exception_ptr error);
    Task<void> expireAfterLifetime(uint64_t serial);

    ExtensionRuntime& runtime_;
    HttpClient& http_;
    std::shared_ptr<bool> alive_;
    State state_;
    int busyCount_ = 0;
    std::optional<std::string> message_;
    std::optional<std::string> notice_;
    std::optional<std::string> codeSentTo_;
    bool waitingForBrowser_ = false;
    std::optional<BrowserSignIn> pending_;
    uint64_t nextSerial_ = 1;
    WaitList<std::string> browserWaiters_;
};

} // namespace orvel
