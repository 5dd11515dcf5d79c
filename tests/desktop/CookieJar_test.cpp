// ctest: RESOURCE_LOCK keyring
// Canvas session cookies survive a restart: kept by one jar in the real
// keyring of the session, restored by a new jar over a fresh web cookie store.
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Platform/Linux/WebKitCookieStore.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>

using namespace orvel;

namespace {

// Without `expires` this is a session cookie; otherwise it is in seconds since 1970. The value is
// built from cookie.name because `name` has been moved from by then: "canvas_session" gets
// "value-of-canvas_session".
Cookie make(std::string name, std::string domain, std::optional<int64_t> expires = {})
{
    Cookie cookie;
    cookie.name = std::move(name);
    cookie.value = "value-of-" + cookie.name;
    cookie.domain = std::move(domain);
    cookie.path = "/";
    cookie.expires = expires;
    return cookie;
}

void run(Task<void> task)
{
    ASSERT_TRUE(runUntilDone(task, std::chrono::seconds(20)));
}

// The store answers through a callback, so the main loop is pumped until the list is there. A
// timeout fails the test and gives an empty list.
std::vector<Cookie> all(CookieStore& store)
{
    std::optional<std::vector<Cookie>> cookies;
    store.allCookies([&](std::vector<Cookie> list) { cookies = std::move(list); });
    EXPECT_TRUE(test::pumpUntil([&] { return cookies.has_value(); }, 10000));
    return cookies.value_or(std::vector<Cookie>{});
}

// Points into the given vector, so the caller keeps the list in a variable for as long as it uses
// the result. Null if no cookie has the name.
const Cookie* find(const std::vector<Cookie>& cookies, const std::string& name)
{
    auto found = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& c) { return c.name == name; });
    return found == cookies.end() ? nullptr : &*found;
}

} // namespace

TEST(CookieJarRestart, CanvasSessionCookiesComeBackFromTheKeyring)
{
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    test::TempDir dir;
    // A service name of this run only, so that parallel runs share nothing.
    const std::string service = "com.orvel.ai.mac.test-" + crypto::base64url(crypto::secureRandomBytes(6));
    // Shared by both jars, and the only way for a cookie to get from one to the other: the two web
    // environments use separate directories.
    Keychain keychain(service, std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName));

    CookieJar::Config config;
    config.serviceDomain = "orvel.test";
    // Lies inside the service's domain, yet its cookies are kept like a school's; "own_canvas"
    // checks this.
    config.serviceCanvasHost = "canvas.orvel.test";
    config.serviceHosts = {"orvel.test", "www.orvel.test"};

    Cookie canvas = make("canvas_session", "school.instructure.test");
    // Set apart from what make() gives, so that the checks below show each attribute coming back.
    canvas.secure = true;
    canvas.httpOnly = true;
    canvas.path = "/courses";
    {
        // The first jar, its store and its environment end with this block, as they would when the
        // program quits.
        WebEnvironment before(WebEnvironment::Directories{dir / "before/data", dir / "before/cache"});
        WebKitCookieStore store(webkit_network_session_get_cookie_manager(before.networkSession()));
        CookieJar jar(store, config);
        // Two of the four are to be kept: "canvas_session" and "own_canvas". "service_session"
        // belongs to the service, and "remembered" expires a day from now; g_get_real_time counts
        // microseconds, hence the division.
        for (const Cookie& cookie : {canvas, make("service_session", ".orvel.test"),
                                     make("remembered", "school.instructure.test", g_get_real_time() / 1000000 + 86400),
                                     make("own_canvas", "canvas.orvel.test")}) {
            bool added = false;
            store.add(cookie, [&] { added = true; });
            ASSERT_TRUE(test::pumpUntil([&] { return added; }, 10000));
        }
        run(jar.keepSessionCookies(keychain));
    }
    ASSERT_TRUE(keychain.data(CookieJar::keychainAccount)) << "nothing was written to the keyring";

    WebEnvironment after(WebEnvironment::Directories{dir / "after/data", dir / "after/cache"});
    WebKitCookieStore store(webkit_network_session_get_cookie_manager(after.networkSession()));
    // Starting empty shows that whatever turns up later came from the keyring.
    ASSERT_TRUE(all(store).empty());
    CookieJar jar(store, config);
    std::string log = test::captureStderr([&] { run(jar.restoreSessionCookies(keychain)); });
    EXPECT_NE(log.find("Restored 2 Canvas session cookies"), std::string::npos) << log;

    auto cookies = all(store);
    const Cookie* back = find(cookies, "canvas_session");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, canvas.value);
    EXPECT_EQ(back->domain, canvas.domain);
    EXPECT_EQ(back->path, "/courses");
    EXPECT_TRUE(back->secure);
    EXPECT_TRUE(back->httpOnly);
    // Still a session cookie: no expiry was added on the way.
    EXPECT_FALSE(back->expires);
    EXPECT_TRUE(find(cookies, "own_canvas"));
    // A persistent cookie is the cookie store's own to keep; the service's
    // session never leaves its web views.
    EXPECT_FALSE(find(cookies, "remembered"));
    EXPECT_FALSE(find(cookies, "service_session"));

    // A second restore finds them present and adds nothing.
    log = test::captureStderr([&] { run(jar.restoreSessionCookies(keychain)); });
    EXPECT_EQ(log.find("Restored"), std::string::npos) << log;
    EXPECT_EQ(all(store).size(), cookies.size());

    // The entry is in the session's keyring, not in the temporary folder, so it doesn't go away
    // with `dir`.
    keychain.remove(CookieJar::keychainAccount);
}
