// Calls into a real WebKitGTK page: what a function is handed arrives as it
// was given, whether it is carried beside the call or written into its text.
#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

namespace {

class ScriptCallsWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        WebViewConfiguration plain;
        plain.context = WebViewConfiguration::Context::web;
        view = factory->makeWebView(plain);
        bool loaded = false;
        view->onLoadFinished = [&loaded] { loaded = true; };
        view->loadHTML("<!doctype html><title>calls</title><p>calls</p>", "https://calls.example.test/");
        ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
        view->onLoadFinished = nullptr;
    }
    void TearDown() override
    {
        view.reset();
        factory.reset();
        environment.reset();
    }

    ScriptResult callText(const std::string& body, const Json& constants, const Json& arguments)
    {
        std::optional<ScriptResult> result;
        view->callTextFunction(body, constants, arguments, ContentWorld::page,
                               [&](ScriptResult r) { result = std::move(r); });
        test::pumpUntil([&] { return result.has_value(); }, 20000);
        return result.value_or(ScriptResult{std::nullopt, "timed out"});
    }

    test::TempDir dir;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    std::unique_ptr<WebView> view;
};

} // namespace

TEST_F(ScriptCallsWebTest, ConstantsWrittenIntoTheFunctionArriveExactlyAsTheyWereGiven)
{
    // Texts that would end a literal, a line or the function if they were
    // written into its text unescaped, and values that are not text.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"quotes and backslashes", R"(she said "\"; return 'x'; \" and \\ left)"},
        {"a closing script tag", "</script><script>throw 1</script>"},
        {"line ends", "one\ntwo\r\nthree\u2028four\u2029five"},
        {"controls and a NUL", std::string("a\0b\x01\x1f\x7f", 6)},
        {"an escape out of the function", "\"); }); throw new Error(\"escaped\"); (() => { (\""},
        {"a template and comment", "${globalThis.x} */ // `"},
        {"letters beyond ASCII", "é € 𝄞 中文"},
        {"empty", ""},
        {"an object", Json{{"id", "x"}, {"__proto__", Json{{"polluted", true}}}, {"list", Json::array({1, "2", nullptr})}}},
        {"a number", 12.5},
        {"null", nullptr},
        {"a list", Json::array({"a\"b", Json::object()})},
    };
    for (const auto& [name, value] : cases) {
        // The page writes the constant back as JSON beside one carried
        // argument, and checks that a text constant can be given a new
        // value, as a parameter can.
        ScriptResult r = callText(
            "const seen = JSON.stringify([c, carried, typeof c]);\n"
            "if (typeof c === 'string') { c = c + '!'; if (!c.endsWith('!')) throw new Error('not a variable'); }\n"
            "return seen;",
            Json{{"c", value}}, Json{{"carried", "beside"}});
        ASSERT_FALSE(r.error) << name << ": " << *r.error;
        ASSERT_TRUE(r.text) << name;
        Json seen = Json::parse(r.text->str());
        EXPECT_EQ(seen[0], value) << name;
        EXPECT_EQ(seen[1], "beside") << name;
        EXPECT_EQ(seen[2], value.is_string() ? "string" : value.is_number() ? "number" : "object") << name;
    }
    // An object constant is parsed as JSON, not run as script: "__proto__"
    // stays an ordinary key and nothing else is touched.
    ScriptResult proto = callText("return String(Object.getPrototypeOf(c) === Object.prototype && "
                                  "Object.keys(c).includes('__proto__') && ({}).polluted === undefined);",
                                  Json{{"c", Json{{"__proto__", Json{{"polluted", true}}}}}}, Json::object());
    ASSERT_TRUE(proto.text) << proto.error.value_or("");
    EXPECT_EQ(proto.text->str(), "true");
}
