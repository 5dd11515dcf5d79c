#include "OrvelCore/Account/AccountController.h"

#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>
#include <pango/pango.h>

#include <ctime>

namespace orvel {

namespace {

double bootClock()
{
    // Boot time, not wall time: changing the clock cannot stretch or end an
    // attempt's lifetime.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::optional<std::string> localText(ExtensionRuntime& runtime, const char* key)
{
    auto value = runtime.storage().value(key);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

bool replyOK(const Json& reply)
{
    auto it = reply.find("ok");
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> replyError(const Json& reply) { return json::optionalString(reply, "error"); }

// Percent-encodes a query value to the unreserved characters of RFC 3986.
std::string encodeQueryValue(const std::string& value)
{
    char* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// BrowserSignIn

std::string BrowserSignIn::random(size_t bytes) { return crypto::base64url(crypto::secureRandomBytes(bytes)); }

std::string BrowserSignIn::challengeFor(const std::string& verifier)
{
    return crypto::base64url(crypto::sha256(verifier));
}

Url BrowserSignIn::startURL() const
{
    std::string text = AppConfig::webOrigin().origin() + "/auth/app?challenge=" + encodeQueryValue(challenge)
                       + "&state=" + encodeQueryValue(state) + "&client=" + AppConfig::clientName;
    return *Url::parse(text);
}

bool BrowserSignIn::matches(const std::string& candidate) const { return crypto::constantTimeEquals(candidate, state); }

// ---------------------------------------------------------------------------
// State

AccountController::AccountController(ExtensionRuntime& runtime, HttpClient& http)
    : now(bootClock), runtime_(runtime), http_(http), alive_(std::make_shared<bool>(true))
{
    std::weak_ptr<bool> alive = alive_;
    runtime_.storage().addObserver([this, alive](const StorageChanges& changes, ExtensionStorage::Area area) {
        if (area != ExtensionStorage::Area::local)
            return;
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (changes.count("orvelAppToken") || changes.count("orvelUserId") || changes.count("orvelUserEmail"))
            refresh();
    });
    refresh();
}

AccountController::~AccountController()
{
    *alive_ = false;
    browserWaiters_.stop();
}

std::optional<std::string> AccountController::token() const { return localText(runtime_, "orvelAppToken"); }

void AccountController::refresh()
{
    State old = state_;
    State next = State::signedOut();
    if (localText(runtime_, "orvelAppToken"))
        if (auto user = localText(runtime_, "orvelUserId"))
            next = State::signedIn(*user, localText(runtime_, "orvelUserEmail"), localText(runtime_, "orvelUserName"));
    state_ = next;
    changed();
    if (state_ == old)
        return;
    if (state_.isSignedIn()) {
        message_.reset();
        notice_.reset();
    } else if (old.isSignedIn()) {
        message_.reset();
        notice_.reset();
        codeSentTo_.reset();
    }
    changed();
    if (onStateChange)
        onStateChange(old, state_);
}

void AccountController::setMessage(std::optional<std::string> text)
{
    message_ = std::move(text);
    changed();
}

void AccountController::setNotice(std::optional<std::string> text)
{
    notice_ = std::move(text);
    changed();
}

// Overlapping operations are counted, so the screen stays busy until the last
// of them ends.
void AccountController::beginBusy()
{
    ++busyCount_;
    changed();
}

void AccountController::endBusy()
{
    if (busyCount_ > 0)
        --busyCount_;
    changed();
}

Task<void> AccountController::signOut()
{
    beginBusy();
    Json message = {{"type", "auth.signOut"}};
    co_await runtime_.sendAsPage(message);
    refresh();
    endBusy();
}

// ---------------------------------------------------------------------------
// Text

std::string AccountController::trimmed(const std::string& text)
{
    return text::trimmed(text);
}

std::string AccountController::lowercased(const std::string& text)
{
    // Character by character, so that the process locale (Turkish dotless i,
    // for one) does not change an address.
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        return text;
    std::string out;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        char buffer[8];
        gint n = g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(p)), buffer);
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

size_t AccountController::characterCount(const std::string& text)
{
    if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        return text.size();
    glong chars = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
    pango_get_log_attrs(text.c_str(), static_cast<int>(text.size()), -1, pango_language_from_string("en"),
                        attrs.data(), static_cast<int>(attrs.size()));
    size_t count = 0;
    for (glong i = 0; i < chars; ++i)
        if (attrs[static_cast<size_t>(i)].is_cursor_position)
            ++count;
    return count;
}

bool AccountController::looksLikeEmail(const std::string& text)
{
    static GRegex* pattern = g_regex_new("^[^\\s@]+@[^\\s@]+\\.[^\\s@]{2,}$", G_REGEX_OPTIMIZE, GRegexMatchFlags(0), nullptr);
    std::string candidate = trimmed(text);
    if (!g_utf8_validate(candidate.c_str(), static_cast<gssize>(candidate.size()), nullptr))
        return false;
    return g_regex_match(pattern, candidate.c_str(), GRegexMatchFlags(0), nullptr);
}

std::optional<std::string> AccountController::plainWords(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string clean = trimmed(*text);
    if (clean.empty())
        return std::nullopt;
    std::string lower = lowercased(clean);
    auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    if (has("invalid otp") || has("invalid code") || has("incorrect"))
        return "That code isn't right. Check the email and try again.";
    if (has("expired"))
        return "That code has expired. Send a new one.";
    if (has("too many"))
        return "Too many tries. Wait a few minutes, then send a new code.";
    return clean;
}

std::string AccountController::readable(const std::exception& error)
{
    std::string description = error.what();
    // Errors of the page's script (and of the web view running it) are not
    // sentences for the student.
    if (dynamic_cast<const ScriptError*>(&error) || description.find("JavaScript exception") != std::string::npos
        || description.find("WKErrorDomain") != std::string::npos)
        return "Sign-in didn't finish. Try again.";
    return description;
}

// ---------------------------------------------------------------------------
// E-mail code

Task<void> AccountController::sendCode(std::string text, bool again)
{
    std::string address = lowercased(trimmed(text));
    if (!looksLikeEmail(address)) {
        setMessage("Enter the email address you use for Orvel.");
        co_return;
    }
    beginBusy();
    message_.reset();
    notice_.reset();
    changed();
    Json message = {{"type", "auth.sendCode"}, {"email", address}};
    Json reply = co_await runtime_.sendAsPage(message);
    if (replyOK(reply)) {
        codeSentTo_ = address;
        if (again)
            notice_ = "We sent a new code.";
    } else {
        message_ = plainWords(replyError(reply)).value_or("We couldn't send a code just now. Try again.");
    }
    endBusy();
}

Task<bool> AccountController::verify(std::string text)
{
    if (!codeSentTo_)
        co_return false;
    std::string code = trimmed(text);
    if (characterCount(code) < 4) {
        setMessage("Enter the code from the email.");
        co_return false;
    }
    beginBusy();
    message_.reset();
    notice_.reset();
    changed();
    Json message = {{"type", "auth.verifyCode"}, {"email", *codeSentTo_}, {"code", code}};
    Json reply = co_await runtime_.sendAsPage(message);
    if (replyOK(reply)) {
        codeSentTo_.reset();
        changed();
        Json accept = {{"type", "terms.acceptLogin"}};
        co_await runtime_.sendAsPage(accept);
        endBusy();
        co_return true;
    }
    message_ = plainWords(replyError(reply)).value_or("That didn't work. Try again.");
    endBusy();
    co_return false;
}

void AccountController::useDifferentEmail()
{
    codeSentTo_.reset();
    message_.reset();
    notice_.reset();
    changed();
}

// ---------------------------------------------------------------------------
// Browser sign-in

void AccountController::signInWithBrowser()
{
    BrowserSignIn attempt;
    try {
        attempt.state = BrowserSignIn::random(16);
        attempt.verifier = BrowserSignIn::random(32);
    } catch (const RuntimeError& e) {
        // Without good random numbers there is no safe attempt: fail closed.
        setMessage(e.message());
        failWaiters(std::make_exception_ptr(RuntimeError(e.message())));
        return;
    }
    attempt.challenge = BrowserSignIn::challengeFor(attempt.verifier);
    attempt.startedAt = now();
    attempt.serial = nextSerial_++;
    pending_ = attempt;
    waitingForBrowser_ = true;
    message_.reset();
    notice_.reset();
    changed();
    if (openInBrowser)
        openInBrowser(attempt.startURL());
    spawn(expireAfterLifetime(attempt.serial));
}

Task<void> AccountController::expireAfterLifetime(uint64_t serial)
{
    std::weak_ptr<bool> alive = alive_;
    co_await sleepFor(std::chrono::milliseconds(static_cast<long long>(browserSignInLifetime * 1000)));
    auto a = alive.lock();
    if (!a || !*a || !pending_ || pending_->serial != serial)
        co_return;
    // Nobody waits forever for a browser that never calls back.
    pending_.reset();
    waitingForBrowser_ = false;
    message_ = "That sign-in link wasn't started from this computer, or it took too long. Try again.";
    changed();
    failWaiters(std::make_exception_ptr(RuntimeError("Sign-in took too long. Try again.")));
}

Task<std::string> AccountController::signInWithBrowserAndWait()
{
    Completion<std::string> outcome = browserWaiters_.wait();
    signInWithBrowser();
    co_return co_await outcome;
}

void AccountController::resumeWaiters(const std::string& result) { browserWaiters_.resumeAll(result); }

void AccountController::failWaiters(std::exception_ptr error) { browserWaiters_.failAll(error); }

void AccountController::cancelBrowserSignIn()
{
    pending_.reset();
    waitingForBrowser_ = false;
    changed();
    failWaiters(std::make_exception_ptr(RuntimeError("Sign-in was cancelled.")));
}

Task<void> AccountController::handleCallback(Url url)
{
    if (url.rawScheme() != AppConfig::callbackScheme || !url.hasHost() || url.host() != "auth"
        || url.path() != "/callback")
        co_return;
    std::string code = url.queryValue("code").value_or("");
    std::string state = url.queryValue("state").value_or("");

    if (!pending_ || !pending_->matches(state) || !(now() - pending_->startedAt < browserSignInLifetime)) {
        Log::write("warn", "Sign-in callback ignored: no sign-in from this app is waiting for it");
        setMessage("That sign-in link wasn't started from this computer, or it took too long. Try again.");
        co_return;
    }
    Log::write("info", "Sign-in callback received; signing in");

    if (code.empty()) {
        if (url.queryValue("error") == std::optional<std::string>("cancelled"))
            message_.reset();
        else
            message_ = "The browser didn't send a sign-in back. Try again.";
        cancelBrowserSignIn();
        co_return;
    }

    std::string verifier = pending_->verifier;
    pending_.reset();
    waitingForBrowser_ = false;
    beginBusy();
    if (activateApp)
        activateApp();
    std::string result;
    try {
        std::vector<Json> arguments{Json(code), Json(verifier)};
        result = co_await runtime_.host("signInWithHandoff", arguments);
    } catch (const std::exception& e) {
        std::string sentence = readable(e);
        message_ = sentence;
        failWaiters(std::make_exception_ptr(RuntimeError(sentence)));
        endBusy();
        co_return;
    }
    message_.reset();
    changed();
    Json accept = {{"type", "terms.acceptLogin"}};
    co_await runtime_.sendAsPage(accept);
    // The waiters splice the result into JSON: only JSON text goes on.
    if (result.empty() || !json::tryParse(result))
        result = "{}";
    resumeWaiters(result);
    endBusy();
}

// ---------------------------------------------------------------------------
// Web hand-off

std::string AccountController::sitePath(const std::optional<std::string>& path)
{
    const std::string home = "/home";
    auto acceptable = [](const std::string& p) {
        if (p.empty() || p[0] != '/' || p.rfind("//", 0) == 0 || p.find('\\') != std::string::npos)
            return false;
        // Browsers drop tabs and line breaks from addresses, which could turn
        // "/\t/host" into "//host": no control characters or white space of
        // any script (C1 controls, no-break and ideographic spaces, line
        // separators), and nothing that is not UTF-8.
        if (!g_utf8_validate_len(p.data(), p.size(), nullptr))
            return false;
        for (const char* c = p.data(); c < p.data() + p.size(); c = g_utf8_next_char(c)) {
            gunichar u = g_utf8_get_char(c);
            if (u == ' ' || g_unichar_iscntrl(u) || g_unichar_isspace(u) || u == 0x1680 || u == 0x180e)
                return false;
        }
        return true;
    };
    if (!path || !acceptable(*path))
        return home;
    auto resolved = AppConfig::webOrigin().resolve(*path);
    if (!resolved || !AppConfig::isOrvelWeb(resolved))
        return home;
    std::string out = resolved->path().empty() ? home : resolved->path();
    if (resolved->query())
        out += "?" + *resolved->query();
    if (resolved->fragment())
        out += "#" + *resolved->fragment();
    // Resolving removes dot segments, so "/..//host" comes out as "//host":
    // the result is checked as strictly as the request was.
    if (out.empty() || !acceptable(out))
        return home;
    return out;
}

Task<Url> AccountController::signedInWebURL(std::string path)
{
    std::string site = sitePath(path);
    Url plain = *Url::parse(AppConfig::webOrigin().origin() + site);
    auto bearer = token();
    if (!bearer)
        co_return plain;

    HttpRequest request;
    request.method = "POST";
    request.url = AppConfig::webHandoffURL();
    request.headers = {{"Authorization", "Bearer " + *bearer}, {"Accept", "application/json"}};
    request.timeout = std::chrono::seconds(8);
    request.followRedirects = false;
    HttpResponse response;
    try {
        response = co_await http_.send(request);
    } catch (const std::exception& e) {
        Log::write("warn", std::string("Web hand-off failed: ") + e.what());
        co_return plain;
    }
    if (response.status == 401) {
        Log::write("warn", "Web hand-off refused: the app session has ended");
        co_return plain;
    }
    Json reply;
    try {
        reply = Json::parse(response.body);
    } catch (const std::exception& e) {
        Log::write("warn", std::string("Web hand-off failed: ") + e.what());
        co_return plain;
    }
    auto code = json::optionalString(reply, "code");
    if (!code || g_utf8_strlen(code->c_str(), static_cast<gssize>(code->size())) < 20)
        co_return plain;
    co_return *Url::parse(AppConfig::webOrigin().origin() + "/auth/handoff?code=" + encodeQueryValue(*code)
                          + "&next=" + encodeQueryValue(site));
}

} // namespace orvel
