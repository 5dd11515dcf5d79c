/*
 * Checks how UrlClassifier sorts an address into one of four destinations, and which addresses it
 * counts as Canvas or Canvas-related. The fixture holds stored values, content-script rules and
 * host permissions in plain members, and classifier() wires them into a classifier with fixed test
 * hosts. Storage and rules are reached through callbacks, so a test can change them after building
 * the classifier, while permissions have to be set first. Most cases are tables of addresses with
 * expected answers, and the last test builds a classifier from the program's own settings instead
 * of the fixture's.
 */
#include "OrvelCore/ExtensionHost/UrlClassifier.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvel;
using Destination = UrlClassifier::Destination;

namespace {

// A function that returns a value cannot use ASSERT_TRUE, so a bad address is recorded as a
// failure and about:blank stands in. That keeps the caller running without dereferencing an empty
// optional.
Url url(const char* text)
{
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *Url::parse("about:blank");
}

// Turns the enum into text so that a failed comparison prints "canvas" or "browser" instead of a
// raw number. A new destination needs its own case here, or it prints as "?".
const char* name(Destination d)
{
    switch (d) {
    case Destination::extensionPage: return "extensionPage";
    case Destination::webApp: return "webApp";
    case Destination::canvas: return "canvas";
    case Destination::browser: return "browser";
    }
    return "?";
}

// Storage, rules and permissions the test can change between calls, read
// through the classifier's sources as the runtime's would be.
class UrlClassifierTest : public ::testing::Test {
protected:
    std::map<std::string, Json> storage;
    std::vector<ContentScriptRule> rules;
    Json hostPermissions = Json::array();

    // Fixed hosts keep these tests independent of the environment.
    UrlClassifier::Config config()
    {
        UrlClassifier::Config c;
        c.serviceCanvasHosts = {"canvas.orvel.test"};
        c.apiHost = "api.orvel.test";
        c.objectStoreSuffix = UrlClassifier::kObjectStoreSuffix;
        c.isOrvelWeb = [](const Url& u) {
            const std::string host = toLower(u.host());
            return u.rawScheme() == "https" && (host == "orvel.test" || host == "www.orvel.test");
        };
        return c;
    }

    // The two lambdas capture the fixture and run whenever the classifier asks, so later edits to
    // storage or rules are seen. hostPermissions is handed over once, here, so a test must fill it
    // before calling this.
    UrlClassifier classifier()
    {
        UrlClassifier::Sources sources;
        // A missing key gives nullopt, which is different from a key that holds a JSON null.
        sources.localValue = [this](const std::string& key) -> std::optional<Json> {
            auto it = storage.find(key);
            if (it == storage.end())
                return std::nullopt;
            return it->second;
        };
        sources.contentScriptRules = [this] { return rules; };
        sources.hostPermissions = hostPermissions;
        sources.extensionBase = *Url::parse("orvel-ext://extension/");
        return UrlClassifier(sources, config());
    }

    // Fills every source at once, with mixed letter case and some entries of the wrong type, so
    // that tests also show what is skipped. The permissions deliberately cover the API host and
    // amazonaws.com: the exclusions in isCanvasRelated can only be seen when a permission would
    // otherwise let those hosts in.
    void fillEverything()
    {
        storage["canvasOrigin"] = "https://Canvas.School.edu/";
        storage["orvelSchool"] = Json{{"origin", "https://school2.lms.example"}};
        storage["orvelGrantedHosts"] = Json::array({"Granted.Example.org", 5, Json::object()});
        // Exclusions keep content scripts off pages; they do not make the
        // pages any less Canvas.
        rules.emplace_back("r1", std::vector<std::string>{"https://*.rules.example/*"},
                           std::vector<std::string>{"https://*.rules.example/*"}, std::vector<std::string>{});
        hostPermissions = Json::array({"https://*.permitted.example/*", "https://api.orvel.test/*",
                                       "https://*.amazonaws.com/*", "not a pattern"});
    }
};

} // namespace

// Rows come in near pairs that differ in one part, such as the scheme, the letter case or the
// port, so a failure points at the rule that changed. For example, deep.rules.example is Canvas
// over https but goes to the browser over http.
TEST_F(UrlClassifierTest, DestinationOfUrls)
{
    fillEverything();
    auto c = classifier();
    struct Case {
        const char* url;
        Destination expected;
    } cases[] = {
        {"orvel-ext://extension/popup.html", Destination::extensionPage},
        {"orvel-ext://extension/options.html?tab=1#x", Destination::extensionPage},
        {"orvel-ext://elsewhere/page.html", Destination::extensionPage},
        {"https://www.orvel.test/home", Destination::webApp},
        {"https://ORVEL.test:8443/chat?x=1", Destination::webApp},
        {"http://www.orvel.test/home", Destination::browser},
        {"https://api.orvel.test/university/api", Destination::browser},
        {"https://canvas.orvel.test/courses/1", Destination::canvas},
        {"http://canvas.orvel.test/courses/1", Destination::browser},
        {"HTTPS://canvas.orvel.test/", Destination::browser}, // the scheme must be spelled "https"
        {"https://canvas.school.edu/courses", Destination::canvas},
        {"https://CANVAS.SCHOOL.EDU/", Destination::canvas},
        {"https://canvas.school.edu:8443/", Destination::canvas},
        {"https://school2.lms.example/", Destination::canvas},
        {"https://granted.example.org/x", Destination::canvas},
        {"https://deep.rules.example/page", Destination::canvas},
        {"http://deep.rules.example/page", Destination::browser},
        {"https://x.permitted.example/", Destination::browser}, // permissions only widen isCanvasRelated
        {"https://other.school.edu/", Destination::browser},
        {"https://example.com/", Destination::browser},
        {"mailto:someone@example.com", Destination::browser},
        {"file:///tmp/canvas.school.edu", Destination::browser},
        {"https:///path-without-host", Destination::browser},
    };
    // EXPECT_STREQ compares the characters, not the pointers, and the address is printed because
    // all rows share this one line.
    for (const auto& k : cases)
        EXPECT_STREQ(name(c.destination(url(k.url))), name(k.expected)) << k.url;
}

TEST_F(UrlClassifierTest, ExtensionPagesAndTheWebAppComeBeforeCanvas)
{
    // A content-script rule covering everything still leaves the service's
    // own site in the main window, and no stored key is needed for pages.
    rules.emplace_back("all", std::vector<std::string>{"<all_urls>"}, std::vector<std::string>{},
                       std::vector<std::string>{});
    auto c = classifier();
    EXPECT_EQ(c.destination(url("orvel-ext://extension/welcome.html")), Destination::extensionPage);
    EXPECT_EQ(c.destination(url("https://www.orvel.test/")), Destination::webApp);
    // Shows that the catch-all rule really is in force. Without this, the webApp answer above
    // would not prove that the order of the checks decided it.
    EXPECT_EQ(c.destination(url("https://anything.example/")), Destination::canvas);

    rules.clear();
    storage.clear();
    auto empty = classifier();
    EXPECT_EQ(empty.destination(url("orvel-ext://extension/welcome.html")), Destination::extensionPage);
}

TEST_F(UrlClassifierTest, WithNothingStoredOnlyTheServiceCanvasHostIsCanvas)
{
    auto c = classifier();
    EXPECT_FALSE(c.canvasOrigin());
    // The service's own Canvas host comes from the configuration and is not listed by
    // canvasHosts(), which is why the set is empty while isCanvasURL still accepts that host.
    EXPECT_TRUE(c.canvasHosts().empty());
    EXPECT_TRUE(c.isCanvasURL(url("https://canvas.orvel.test/")));
    EXPECT_TRUE(c.isCanvasURL(url("https://Canvas.Orvel.Test/x")));
    EXPECT_FALSE(c.isCanvasURL(url("http://canvas.orvel.test/")));
    EXPECT_FALSE(c.isCanvasURL(url("https://canvas.school.edu/")));
    EXPECT_FALSE(c.isCanvasRelated(url("https://canvas.school.edu/")));
}

// The type of the stored canvasOrigin decides whether the school is asked. A value that is not
// text, such as 42, falls through to the school's origin, but any text settles the matter: "not a
// url" gives no origin even though the school has a good one.
TEST_F(UrlClassifierTest, CanvasOriginFromStorage)
{
    struct Case {
        const char* label;
        std::optional<Json> canvasOrigin;
        std::optional<Json> school;
        const char* expected; // nullptr: none
    } cases[] = {
        {"canvasOrigin", Json("https://canvas.school.edu/"), std::nullopt, "https://canvas.school.edu/"},
        {"canvasOrigin wins over the school", Json("https://a.edu"), Json{{"origin", "https://b.edu"}},
         "https://a.edu"},
        {"school origin", std::nullopt, Json{{"origin", "https://b.edu"}}, "https://b.edu"},
        {"a number falls through", Json(42), Json{{"origin", "https://b.edu"}}, "https://b.edu"},
        {"unparsable text does not fall through", Json("not a url"), Json{{"origin", "https://b.edu"}}, nullptr},
        {"http is not Canvas", Json("http://canvas.school.edu"), Json{{"origin", "https://b.edu"}}, nullptr},
        {"script URL", Json("javascript:alert(1)"), std::nullopt, nullptr},
        {"file URL", Json("file:///etc/passwd"), std::nullopt, nullptr},
        {"http school", std::nullopt, Json{{"origin", "http://b.edu"}}, nullptr},
        {"school not an object", std::nullopt, Json("https://b.edu"), nullptr},
        {"school origin not text", std::nullopt, Json{{"origin", 7}}, nullptr},
    };
    for (const auto& k : cases) {
        // Each row starts from empty storage, otherwise a key left by the row before could supply
        // the answer.
        storage.clear();
        if (k.canvasOrigin)
            storage["canvasOrigin"] = *k.canvasOrigin;
        if (k.school)
            storage["orvelSchool"] = *k.school;
        auto origin = classifier().canvasOrigin();
        if (k.expected) {
            ASSERT_TRUE(origin) << k.label;
            EXPECT_EQ(origin->text(), k.expected) << k.label;
        } else {
            EXPECT_FALSE(origin) << k.label << ": " << (origin ? origin->text() : "");
        }
    }
}

TEST_F(UrlClassifierTest, CanvasHostsCollectStoredOriginsAndGrantedHosts)
{
    fillEverything();
    auto c = classifier();
    // Both stored origins count here, although canvasOrigin() would pick just one. Hosts come out
    // in lower case, the number and the object in the granted list are skipped, and hosts covered
    // only by content-script rules are not included.
    EXPECT_EQ(c.canvasHosts(), (std::set<std::string>{"canvas.school.edu", "school2.lms.example", "granted.example.org"}));

    // An http origin gives no host: its https twin must not become Canvas
    // through it either.
    storage["canvasOrigin"] = "http://insecure.school.edu";
    storage.erase("orvelGrantedHosts");
    // The same classifier is asked again after the edits. The school's host remains, so a rejected
    // canvasOrigin does not stop the other source from contributing.
    EXPECT_EQ(c.canvasHosts(), (std::set<std::string>{"school2.lms.example"}));
    EXPECT_FALSE(c.isCanvasURL(url("https://insecure.school.edu/")));

    storage["orvelGrantedHosts"] = "granted.example.org"; // not a list
    EXPECT_EQ(c.canvasHosts().count("granted.example.org"), 0u);
}

TEST_F(UrlClassifierTest, AnswersFollowStorageChangesAtOnce)
{
    // Built once and kept for the whole test. Caching the hosts or the rules inside the classifier
    // would break the checks below, which expect an added key, an added rule and an erased key to
    // take effect on the next call.
    auto c = classifier();
    EXPECT_EQ(c.destination(url("https://canvas.new.edu/")), Destination::browser);
    storage["canvasOrigin"] = "https://canvas.new.edu";
    EXPECT_EQ(c.destination(url("https://canvas.new.edu/")), Destination::canvas);
    rules.emplace_back("reg", std::vector<std::string>{"https://registered.example/*"}, std::vector<std::string>{},
                       std::vector<std::string>{"x.js"});
    EXPECT_TRUE(c.isCanvasURL(url("https://registered.example/a")));
    storage.erase("canvasOrigin");
    EXPECT_EQ(c.destination(url("https://canvas.new.edu/")), Destination::browser);
}

TEST_F(UrlClassifierTest, CanvasRelatedAddsHostPermissionsButNeverTheApiOrObjectStore)
{
    fillEverything();
    auto c = classifier();
    struct Case {
        const char* url;
        bool expected;
    } cases[] = {
        {"https://canvas.orvel.test/", true},
        {"https://granted.example.org/", true},
        {"https://deep.rules.example/", true},
        {"https://files.permitted.example/a?b", true},
        {"https://permitted.example/", true},
        {"http://files.permitted.example/", false},
        {"HTTPS://files.permitted.example/", false},
        {"https://api.orvel.test/x", false},
        {"https://API.orvel.test/x", false},
        {"https://bucket.s3.amazonaws.com/upload", false},
        {"https://amazonaws.com.permitted.example/", true}, // the suffix must end the host
        {"https://example.com/", false},
        {"file:///tmp/x", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.isCanvasRelated(url(k.url)), k.expected) << k.url;
}

// A list counts only if it is an array made up entirely of text: the 3 in the third case cancels
// the valid pattern beside it. A text entry that is merely malformed is milder.
TEST_F(UrlClassifierTest, HostPermissionsOfTheWrongShapeCoverNothing)
{
    for (const char* permissions : {R"("https://*/*")", R"({"a": "https://*/*"})", R"(["https://*/*", 3])", "null"}) {
        hostPermissions = json::parse(permissions);
        EXPECT_FALSE(classifier().isCanvasRelated(url("https://example.com/"))) << permissions;
    }
    hostPermissions = Json::array({"https://*foo/*", "https://*/*"});
    EXPECT_TRUE(classifier().isCanvasRelated(url("https://example.com/")));
}

// The variables must be in place before reloadForTesting(), because the classifier below gets no
// config of its own and so relies on AppConfig.
TEST(UrlClassifierConfig, UsesTheProgramsHosts)
{
    test::ScopedEnv web("ORVEL_WEB_ORIGIN", nullptr);
    test::ScopedEnv api("ORVEL_API_ORIGIN", nullptr);
    test::ScopedEnv hosts("ORVEL_WEB_HOSTS", nullptr);
    test::ScopedEnv canvas("ORVEL_CANVAS_HOST", "Canvas.Dev.Test");
    AppConfig::reloadForTesting();

    UrlClassifier::Sources sources;
    sources.extensionBase = *Url::parse("orvel-ext://extension/");
    // This permission covers every https page, so the API's refusal further down can only come
    // from the exclusion, not from a lack of permission.
    sources.hostPermissions = Json::array({"https://*/*"});
    UrlClassifier c(sources);
    const std::string domain = AppConfig::serviceDomain();
    auto at = [](const std::string& text) { return *Url::parse(text); };

    EXPECT_EQ(c.destination(at("https://www." + domain + "/home")), Destination::webApp);
    EXPECT_EQ(c.destination(at("https://canvas." + domain + "/courses")), Destination::canvas);
    // The host set in mixed case matches in lower case, and it adds to the canvas host of the
    // service domain instead of replacing it.
    EXPECT_EQ(c.destination(at("https://canvas.dev.test/")), Destination::canvas);
    EXPECT_FALSE(c.isCanvasRelated(at(AppConfig::apiOrigin().origin() + "/x")));
    EXPECT_TRUE(c.isCanvasRelated(at("https://example.com/")));

    AppConfig::reloadForTesting();
}
