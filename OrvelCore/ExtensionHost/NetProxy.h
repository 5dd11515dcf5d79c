#pragma once

#include "OrvelCore/ExtensionHost/ExtensionSchemeHandler.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _GTlsDatabase GTlsDatabase;

namespace orvel {

class CookieJar;

// Performs the extension's network requests. The host shim turns a page's
// fetch of an http(s) URL into a request for "orvel-ext://extension/__net/…"
// whose header "x-orvel-request" describes the real request as JSON; the
// proxy sends that request through its own HTTP session and streams the
// answer back as the scheme request's response: always status 200, with the
// real status, final URL and redirect flag in "x-orvel-status",
// "x-orvel-url" and "x-orvel-redirected".
//
// The session keeps no cookies and no cache of its own: every Cookie header
// comes from the cookie jar (only when the description asks for
// credentials "include"), and every Set-Cookie goes back to it. Redirects
// are followed here, hop by hop, so that each hop's cookies are stored and
// the next hop's are chosen for its own URL.
//
// Everything runs on the main thread.
class NetProxy final : public NetHandoff {
public:
    // The request hook: may rewrite the body of a request before it leaves.
    using Adjust = std::function<void(const std::string& method, const std::string& url,
                                      std::optional<std::string>& body)>;

    // The real request as the description gives it.
    struct Description {
        Url url;
        std::string method = "GET";
        HeaderList headers;              // already filtered
        bool sendsCookies = false;       // credentials "include"
        std::string redirectMode = "follow";
        std::string requestID;           // the shim's id, for "net.abort"
    };

    // The trust of the proxy's session: the system's authorities, plus the
    // development setting's file (`AppConfig::trustedCertificateFile`) when
    // it is set.
    explicit NetProxy(CookieJar& cookies);
    ~NetProxy() override;
    NetProxy(const NetProxy&) = delete;
    NetProxy& operator=(const NetProxy&) = delete;

    void start(std::unique_ptr<SchemeTask> task) override;
    void stopRequestsOf(uint64_t extensionView) override;
    void abort(const std::string& requestID, uint64_t extensionView) override;

    // Sent as User-Agent on every request started after it is set.
    std::string userAgent = defaultUserAgent();
    // Applied to every request just before it is first sent.
    Adjust adjust;

    static std::string defaultUserAgent();
    static bool isDroppedRequestHeader(std::string_view name);
    static bool isDroppedResponseHeader(std::string_view name);

    // Reads the description of a scheme request; nothing when it is
    // missing, not a JSON object, or has no https "url".
    static std::optional<Description> readDescription(const SchemeRequest& request);
    // The description's "headers" without the dropped ones; none at all
    // when it is not an object of strings.
    static HeaderList requestHeaders(const Json& headers);
    // The answer's headers for a real response.
    static HeaderList answerHeaders(const HeaderList& real, int status, const std::string& url, bool redirected);

    // What a followed redirect does to the request, as fetch does it.
    struct Hop {
        std::string method;
        bool keepsBody = true;
    };
    static Hop redirectHop(int status, const std::string& method);
    // Whether a redirect leaves the first request's site (scheme or host
    // differ), which takes the Authorization header off.
    static bool crossesSite(const Url& first, const Url& next);
    static constexpr int maxRedirects = 20;

    // Exchanges started and not yet ended (finished, failed or stopped).
    size_t activeExchanges() const { return exchanges_.size(); }
    SoupSession* session() const { return session_; }

    struct Exchange;

private:
    Task<void> run(std::shared_ptr<Exchange> exchange, std::shared_ptr<bool> alive);
    void stop(uint64_t serial);
    void finish(uint64_t serial);
    void fail(Exchange& exchange, SchemeFailure code, const std::string& message);

    CookieJar& cookies_;
    SoupSession* session_ = nullptr;
    GTlsDatabase* developmentTrust_ = nullptr;
    std::map<uint64_t, std::shared_ptr<Exchange>> exchanges_;
    uint64_t nextSerial_ = 1;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
