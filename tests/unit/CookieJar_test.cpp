// The cookie jar's rules, over a cookie store in memory.
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/FakeCookieStore.h"
#include "support/FakeSecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

using namespace orvel;

namespace {

// A bad address in a table fails the test by name but still yields a valid Url, so the remaining
// cases can run.
Url url(const std::string& text)
{
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*Url::parse("https://invalid.example/"));
}

// Without an expiry the result is a session cookie. The domain is stored as given: a leading dot
// means that the hosts below are covered too.
Cookie cookie(std::string name, std::string domain, std::string path = "/", std::optional<int64_t> expires = {},
              bool secure = false)
{
    Cookie c;
    c.name = std::move(name);
    // The value is built from c.name because the parameter has just been moved from. Cookie "a"
    // gets "v-a", which is what the header checks look for.
    c.value = "v-" + c.name;
    c.domain = std::move(domain);
    c.path = std::move(path);
    c.expires = expires;
    c.secure = secure;
    return c;
}

// The order is kept, since several tests check the order as well as the choice of cookies.
std::vector<std::string> names(const std::vector<Cookie>& cookies)
{
    std::vector<std::string> out;
    for (const auto& c : cookies)
        out.push_back(c.name);
    return out;
}

CookieJar::Config config()
{
    CookieJar::Config c;
    c.serviceDomain = "orvel.test";
    c.serviceCanvasHost = "canvas.orvel.test";
    // The last entry is not under orvel.test, so only this list can mark it as one of the
    // service's hosts.
    c.serviceHosts = {"orvel.test", "www.orvel.test", "api.orvel.test", "127.0.0.2"};
    return c;
}

// Runs a task to its end on the main loop and hands back its result. If it takes longer than five
// seconds the check fails, and value() then throws because the slot is still empty.
template <typename T>
T await(Task<T> task)
{
    std::optional<T> out;
    // The lambda captures nothing and takes everything as parameters, which are kept in the
    // coroutine's frame. The slot is a reference to a local above, which stays alive while the
    // task runs.
    auto wrap = [](Task<T> inner, std::optional<T>& slot) -> Task<void> { slot = co_await std::move(inner); };
    Task<void> whole = wrap(std::move(task), out);
    EXPECT_TRUE(runUntilDone(whole, std::chrono::seconds(5)));
    return std::move(out.value());
}

void await(Task<void> task)
{
    EXPECT_TRUE(runUntilDone(task, std::chrono::seconds(5)));
}

// The matching rules take the time as an argument, so a fixed moment keeps the expiry cases
// independent of the clock.
const int64_t kNow = 1'700'000'000;

} // namespace

TEST(CookieJarRules, PathMatchesAsCookiesDo)
{
    // A path covers itself and whatever follows it after a slash, so "/a" takes in "/a/b" but not
    // "/ab". "/a/" does not cover "/a", an empty path covers everything, and case matters.
    struct Case {
        const char* cookiePath;
        const char* requestPath;
        bool matches;
    } cases[] = {
        {"/a", "/a", true},     {"/a", "/a/", true},   {"/a", "/a/b", true}, {"/a", "/ab", false},
        {"/a/", "/a/b", true},  {"/a/", "/a", false},  {"", "/", true},      {"", "/anything", true},
        {"/", "/x/y", true},    {"/a/b", "/a", false}, {"/A", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CookieJar::pathMatches(c.cookiePath, c.requestPath), c.matches)
            << c.cookiePath << " vs " << c.requestPath;
}

TEST(CookieJarRules, MatchingSelectsByExpirySecurityDomainAndPath)
{
    // Each cookie differs from the first in one respect. "stale" ended a second before kNow and is
    // left out, while "atNow" ends exactly then and still counts.
    const std::vector<Cookie> store = {
        cookie("session", "school.edu"),
        cookie("fresh", "school.edu", "/", kNow + 60),
        cookie("stale", "school.edu", "/", kNow - 1),
        cookie("atNow", "school.edu", "/", kNow),
        cookie("secureOnly", "school.edu", "/", {}, true),
        cookie("dotted", ".school.edu"),
        cookie("hostOnlyParent", "edu"),
        cookie("sub", "canvas.school.edu"),
        cookie("courses", "school.edu", "/courses"),
        cookie("upper", "SCHOOL.EDU"),
    };
    // Plain http loses only the secure cookie. Hosts match in any case, and "notschool.edu" shows
    // that ending in the same letters is not enough for a dotted domain.
    struct Case {
        const char* url;
        std::vector<std::string> expected;
    } cases[] = {
        {"https://school.edu/", {"session", "fresh", "atNow", "secureOnly", "dotted", "upper"}},
        {"http://school.edu/", {"session", "fresh", "atNow", "dotted", "upper"}},
        // A leading dot covers the hosts below; without it, only that host.
        {"https://canvas.school.edu/", {"dotted", "sub"}},
        {"https://School.EDU/courses/1", {"courses", "session", "fresh", "atNow", "secureOnly", "dotted", "upper"}},
        {"https://other.edu/", {}},
        {"https://notschool.edu/", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(CookieJar::matching(store, url(c.url), kNow)), c.expected) << c.url;
    }
}

TEST(CookieJarRules, LongerPathsGoFirstAndEqualLengthsKeepStoreOrder)
{
    // Short and long paths are mixed on purpose, so a result in store order would fail. root1 and
    // root2 tie on length and must keep their order.
    const std::vector<Cookie> store = {
        cookie("root1", "school.edu", "/"),
        cookie("ab", "school.edu", "/ab"),
        cookie("courses", "school.edu", "/courses"),
        cookie("root2", "school.edu", "/"),
        cookie("cd", "school.edu", "/cd"),
    };
    EXPECT_EQ(names(CookieJar::matching(store, url("https://school.edu/courses/7"), kNow)),
              (std::vector<std::string>{"courses", "root1", "root2"}));
    EXPECT_EQ(names(CookieJar::matching(store, url("https://school.edu/ab"), kNow)),
              (std::vector<std::string>{"ab", "root1", "root2"}));
    EXPECT_EQ(CookieJar::headerValue(CookieJar::matching(store, url("https://school.edu/cd"), kNow)),
              "cd=v-cd; root1=v-root1; root2=v-root2");
}

TEST(CookieJarRules, ServiceDomainIsOutsideExceptItsCanvasHost)
{
    test::FakeCookieStore store;
    CookieJar jar(store, config());
    // The service's domain and everything below it are refused, except for the one Canvas host.
    // Only https carries cookies, and the scheme has to be in lower case while the host may be in
    // any.
    struct Case {
        const char* url;
        bool carries;
    } cases[] = {
        {"https://school.edu/", true},
        {"https://canvas.orvel.test/courses", true},
        {"https://CANVAS.orvel.test/", true},
        {"https://orvel.test/", false},
        {"https://www.orvel.test/", false},
        {"https://deep.api.orvel.test/", false},
        {"https://notorvel.test/", true},
        {"https://127.0.0.2:8443/", false}, // a service host outside its domain
        {"http://school.edu/", false},
        {"HTTPS://school.edu/", false},
        {"orvel-ext://extension/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jar.mayCarryCookies(url(c.url)), c.carries) << c.url;

    // Dots at either end of a domain are ignored before it is compared, so ".canvas.orvel.test."
    // is still the Canvas host. If nothing is left, as with "..", the cookie is refused.
    struct KeepCase {
        const char* domain;
        bool kept;
    } keeps[] = {
        {"school.edu", true}, {".school.edu", true},      {"canvas.orvel.test", true}, {".canvas.orvel.test.", true},
        {"orvel.test", false}, {".orvel.test", false},    {"www.orvel.test", false},   {"127.0.0.2", false},
        {"..", false},         {"", false},
    };
    for (const auto& c : keeps)
        EXPECT_EQ(jar.mayKeep(cookie("n", c.domain)), c.kept) << c.domain;
}

// A jar over a cookie store in memory, limited to the sites in `allowed`. The helpers run the
// jar's tasks to their end, so a test can read the store straight after a call.
class CookieJarTest : public ::testing::Test {
protected:
    CookieJarTest()
    {
        // The set is looked up again on each call. Its entries are in lower case, so the host is
        // lowered first.
        jar.sites = [this](const Url& u) { return allowed.count(toLower(u.host())) > 0; };
    }

    std::optional<std::string> header(const std::string& text) { return await(jar.header(url(text))); }
    void absorb(const std::string& text, std::vector<std::pair<std::string, std::string>> headers)
    {
        await(jar.absorb(url(text), std::move(headers)));
    }
    std::vector<std::string> storeNames() const { return names(store.cookies); }

    // The jar works on this store by reference, so the store is declared first and outlives it.
    test::FakeCookieStore store;
    CookieJar jar{store, config()};
    std::set<std::string> allowed = {"school.edu", "canvas.school.edu", "canvas.orvel.test", "127.0.0.4",
                                     "www.orvel.test", "example.co.uk", "www.example.co.uk"};
    // Shared with the keychain below, so that a test can look at the saved item directly.
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    Keychain keychain{"com.orvel.ai.mac", secrets};
};

TEST_F(CookieJarTest, HeaderGoesOnlyToSitesTheExtensionMayReach)
{
    // There is a cookie for each of these four hosts, so an empty result below means that a rule
    // refused it and not that there was nothing to send.
    store.cookies = {cookie("a", "school.edu"), cookie("b", "foreign.example"), cookie("c", "www.orvel.test"),
                     cookie("d", "canvas.orvel.test")};
    EXPECT_EQ(header("https://school.edu/x"), "a=v-a");
    EXPECT_EQ(header("https://canvas.orvel.test/"), "d=v-d");
    // Cookies exist for these, but the site is not one of the extension's,
    // or it is the service's own.
    EXPECT_EQ(header("https://foreign.example/"), std::nullopt);
    EXPECT_EQ(header("https://www.orvel.test/"), std::nullopt);
    // The host is allowed and its cookie isn't marked secure, yet plain http gets nothing.
    EXPECT_EQ(header("http://school.edu/"), std::nullopt);
    EXPECT_EQ(header("https://canvas.school.edu/"), std::nullopt); // allowed, but nothing matches

    jar.sites = nullptr; // not set by the owner: nothing at all
    EXPECT_EQ(header("https://school.edu/x"), std::nullopt);
}

TEST_F(CookieJarTest, ListIsCachedUntilTheStoreChanges)
{
    store.cookies = {cookie("a", "school.edu")};
    EXPECT_EQ(header("https://school.edu/"), "a=v-a");
    EXPECT_EQ(header("https://school.edu/"), "a=v-a");
    // Two headers, one read: the second is answered from the list in memory.
    EXPECT_EQ(store.reads, 1);

    // A page set a cookie: the notice arrives on the main loop.
    store.changeElsewhere(cookie("b", "school.edu", "/deep"));
    // The cached list is dropped only when the notice is handled, so the loop has to run before
    // the next header is asked for.
    test::pumpFor(20);
    EXPECT_EQ(header("https://school.edu/deep"), "b=v-b; a=v-a");
    EXPECT_EQ(store.reads, 2);
}

TEST_F(CookieJarTest, AbsorbStoresWhatTheResponseSetsForItsOwnHost)
{
    // Header names match in any case. A cookie without Domain stays with school.edu alone, while
    // one that names it is stored as ".school.edu" and reaches the hosts below.
    absorb("https://school.edu/login", {{"Content-Type", "text/html"},
                                        {"Set-Cookie", "sid=1; Path=/; Secure; HttpOnly"},
                                        {"set-cookie", "wide=2; Domain=school.edu"},
                                        {"Set-Cookie", "kept=3; Max-Age=3600"}});
    ASSERT_EQ(storeNames(), (std::vector<std::string>{"sid", "wide", "kept"}));
    EXPECT_EQ(store.cookies[0].domain, "school.edu");
    EXPECT_TRUE(store.cookies[0].secure);
    EXPECT_TRUE(store.cookies[0].httpOnly);
    EXPECT_FALSE(store.cookies[0].expires);
    EXPECT_EQ(store.cookies[1].domain, ".school.edu");
    ASSERT_TRUE(store.cookies[2].expires);
    // Max-Age is stored as a point in time, in seconds. The clock gives microseconds, hence the
    // division, and five seconds are allowed for the test to run.
    EXPECT_NEAR(static_cast<double>(*store.cookies[2].expires), g_get_real_time() / 1e6 + 3600, 5);
    // The jar reads the store again afterwards.
    EXPECT_EQ(header("https://canvas.school.edu/"), "wide=2");
}

TEST_F(CookieJarTest, AbsorbRefusesCookiesForOtherSitesSuffixesAndTheService)
{
    // Apart from foreign.example, the hosts here are all in `allowed`, so the other refusals come
    // from the cookie's domain, the service rule or the scheme. "0.0.4" is the tail of the address
    // as text, but an address has no parent domain.
    struct Case {
        const char* url;
        const char* setCookie;
        bool stored;
    } cases[] = {
        {"https://school.edu/", "a=1; Domain=other.edu", false},          // a foreign domain
        {"https://www.example.co.uk/", "b=1; Domain=co.uk", false},       // a public suffix
        {"https://www.example.co.uk/", "c=1; Domain=example.co.uk", true},
        {"https://canvas.orvel.test/", "d=1; Domain=orvel.test", false},  // into the service's domain
        {"https://canvas.orvel.test/", "e=1", true},
        {"https://www.orvel.test/", "f=1", false},                        // the service's own host
        {"https://foreign.example/", "g=1", false},                       // not one of the extension's sites
        {"http://school.edu/", "h=1", false},
        {"https://127.0.0.4/", "i=1", true},                              // an address: host-only
        {"https://127.0.0.4/", "j=1; Domain=0.0.4", false},
    };
    for (const auto& c : cases) {
        store.cookies.clear();
        absorb(c.url, {{"Set-Cookie", c.setCookie}});
        EXPECT_EQ(store.cookies.size(), c.stored ? 1u : 0u) << c.url << " " << c.setCookie;
    }
    store.cookies.clear();
    // Naming the address itself as Domain is accepted. It is stored without a leading dot, since
    // there are no hosts below an address.
    absorb("https://127.0.0.4/", {{"Set-Cookie", "k=1; Domain=127.0.0.4"}});
    ASSERT_EQ(store.cookies.size(), 1u);
    EXPECT_EQ(store.cookies[0].domain, "127.0.0.4");
}

TEST_F(CookieJarTest, ResponseWithoutSetCookieLeavesStoreAndCacheAlone)
{
    store.cookies = {cookie("a", "school.edu")};
    EXPECT_TRUE(header("https://school.edu/"));
    // X-Set-Cookie must not pass for Set-Cookie: the whole header name has to match. With nothing
    // to store, the cached list stays valid and isn't read again.
    absorb("https://school.edu/", {{"Content-Type", "text/plain"}, {"X-Set-Cookie", "no=1"}});
    EXPECT_TRUE(store.calls.empty());
    EXPECT_TRUE(header("https://school.edu/"));
    EXPECT_EQ(store.reads, 1);
}

TEST_F(CookieJarTest, ExpiredSetCookieDeletesTheStoredOne)
{
    absorb("https://school.edu/", {{"Set-Cookie", "sid=1"}});
    ASSERT_EQ(storeNames(), std::vector<std::string>{"sid"});
    absorb("https://school.edu/", {{"Set-Cookie", "sid=; Max-Age=0"}});
    EXPECT_TRUE(store.cookies.empty());
    // The second response leads to a removal alone. The expired cookie is not added first.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"add sid", "remove sid"}));
    EXPECT_EQ(header("https://school.edu/"), std::nullopt);
}

TEST_F(CookieJarTest, KeepingStoresOnlySessionCookiesOutsideTheService)
{
    // Only s1 and s2 qualify. "persistent" has an expiry and so is no session cookie, and
    // ".orvel.test" belongs to the service, while its Canvas host is the exception.
    store.cookies = {cookie("s1", "school.edu"), cookie("persistent", "school.edu", "/", kNow + 9999),
                     cookie("service", ".orvel.test"), cookie("s2", "canvas.orvel.test", "/c")};
    await(jar.keepSessionCookies(keychain));
    auto saved = secrets->peek("com.orvel.ai.mac", CookieJar::keychainAccount);
    ASSERT_TRUE(saved);
    auto cookies = CookieJar::deserialize(*saved);
    ASSERT_TRUE(cookies);
    EXPECT_EQ(names(*cookies), (std::vector<std::string>{"s1", "s2"}));
    // The whole cookie is compared, so its path "/c" must have survived the save too.
    EXPECT_EQ((*cookies)[1], store.cookies[3]);
}

TEST_F(CookieJarTest, RestoringSkipsCookiesAlreadyInTheStoreAndLogsTheCount)
{
    store.cookies = {cookie("a", "school.edu"), cookie("b", "school.edu", "/b"), cookie("c", "canvas.orvel.test")};
    await(jar.keepSessionCookies(keychain));

    test::FakeCookieStore fresh;
    // This cookie has the same name, domain and path as a saved one but a newer value. Restoring
    // the saved one would put the old value back over it.
    Cookie present = cookie("b", "school.edu", "/b");
    present.value = "newer";
    fresh.cookies = {present};
    CookieJar next(fresh, config());
    std::string log = test::captureStderr([&] { await(next.restoreSessionCookies(keychain)); });
    // Three cookies were saved, but one was already there, so the count covers the two that were
    // added.
    EXPECT_NE(log.find("[Orvel] info: Restored 2 Canvas session cookies"), std::string::npos) << log;
    ASSERT_EQ(names(fresh.cookies), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(fresh.cookies[0].value, "newer");
}

TEST_F(CookieJarTest, EmptySaveRestoresNothingAndSaysNothing)
{
    store.cookies = {cookie("persistent", "school.edu", "/", kNow + 9999)};
    await(jar.keepSessionCookies(keychain));
    // With no session cookie to keep, an empty list is written all the same, rather than no item
    // at all.
    EXPECT_EQ(secrets->peek("com.orvel.ai.mac", CookieJar::keychainAccount), "[]");

    test::FakeCookieStore fresh;
    CookieJar next(fresh, config());
    std::string log = test::captureStderr([&] { await(next.restoreSessionCookies(keychain)); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(fresh.calls.empty());
}

TEST_F(CookieJarTest, UnreadableOrForeignItemsRestoreNothing)
{
    // Text that isn't JSON, or isn't a list, restores nothing, and one entry that is no dictionary
    // spoils the whole list. An entry without a name is only skipped itself. The service's cookies
    // are refused here again, whatever the item says.
    struct Case {
        const char* item;
        size_t restored;
    } cases[] = {
        {"not json", 0},
        {"{\"name\": \"a\"}", 0},
        {"[1, {\"name\": \"a\", \"domain\": \"school.edu\"}]", 0}, // not all dictionaries
        {"[{\"domain\": \"school.edu\"}, {\"name\": \"a\", \"domain\": \"school.edu\"}]", 1},
        {"[{\"name\": \"svc\", \"domain\": \".orvel.test\"}]", 0}, // the service's domain is never restored
        {"[{\"name\": \"p\", \"domain\": \"school.edu\", \"path\": \"nope\", \"secure\": true}]", 1},
    };
    for (const auto& c : cases) {
        keychain.set(std::string_view(c.item), CookieJar::keychainAccount);
        test::FakeCookieStore fresh;
        CookieJar next(fresh, config());
        // The log line is caught only to keep it out of the test's output.
        test::captureStderr([&] { await(next.restoreSessionCookies(keychain)); });
        EXPECT_EQ(fresh.cookies.size(), c.restored) << c.item;
        // One item has the path "nope" and another has none. Whatever was saved, a restored path
        // must begin with a slash.
        for (const auto& k : fresh.cookies)
            EXPECT_EQ(k.path.front(), '/');
    }
}

TEST(CookieJarItem, RoundTripKeepsEveryAttribute)
{
    // Every field is set here, so one that got lost on the way would show in the comparison. The
    // value holds "=" and ";", the characters that separate cookies in a header.
    Cookie full = cookie("n", ".school.edu", "/p", int64_t(1'800'000'000), true);
    full.httpOnly = true;
    full.sameSite = "Strict";
    full.value = "a=b; c";
    auto back = CookieJar::deserialize(CookieJar::serialize({full, cookie("plain", "school.edu")}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], full);
    // The second cookie has no expiry and must come back without one, or it would no longer be a
    // session cookie.
    EXPECT_EQ((*back)[1], cookie("plain", "school.edu"));
    EXPECT_EQ(CookieJar::serialize({}), "[]");
}
