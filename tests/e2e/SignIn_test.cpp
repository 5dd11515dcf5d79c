// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// The whole program against the stand-in service: the shell, the real
// extension in real web views, the proxy, the keyring and a second `orvel`
// process for the browser's callback.
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Platform/Linux/LinuxPlatform.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/Keychain.h"
#include "OrvelCore/Shell/PlatformSettings.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <libsoup/soup.h>

using namespace orvel;
using namespace std::chrono_literals;
using State = AccountController::State;

namespace {

// Inside a coroutine a failed check ends the flow with co_return.
#define CO_ASSERT_TRUE(condition)                                                                                      \
    if (!(condition)) {                                                                                                \
        ADD_FAILURE() << "failed: " #condition;                                                                        \
        co_return;                                                                                                     \
    }

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        standin.start();
        env = standin.applyEnv();
        AppConfig::reloadForTesting();
        keychain.remove("orvelAppToken");
    }
    void TearDown() override { env.clear(); }

    // Runs the program; `body` runs once the extension is up, then the
    // program quits.
    void runProgram(std::function<Task<void>(AppDelegate&, LinuxPlatform&)> body)
    {
        Settings defaults(dir / "defaults.json");
        LinuxPlatform platform(linuxPlatformSettings());
        AppDelegate app(platform, defaults);
        bool finished = false;
        auto driver = [&]() -> Task<void> {
            while (!app.launched || !app.runtime || !app.runtime->backgroundReady())
                co_await sleepFor(20ms);
            try {
                co_await body(app, platform);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the flow failed: " << e.what();
            }
            finished = true;
            platform.requestQuit();
        };
        guint starter = g_idle_add(+[](gpointer data) -> gboolean {
            auto* start = static_cast<std::function<void()>*>(data);
            (*start)();
            return G_SOURCE_REMOVE;
        }, new std::function<void()>([&] { spawn(driver()); }));
        (void)starter;
        guint guard = g_timeout_add_seconds(60, +[](gpointer p) -> gboolean {
            static_cast<LinuxPlatform*>(p)->quit();
            return G_SOURCE_REMOVE;
        }, &platform);
        platform.run(app, {"orvel-test"});
        g_source_remove(guard);
        EXPECT_TRUE(finished) << "the program quit before the flow ended";
    }

    Task<void> waitFor(std::function<bool()> condition, std::chrono::milliseconds limit = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw RuntimeError("Timed out waiting.");
            co_await sleepFor(20ms);
        }
    }

    // What the browser does with the start page: the stand-in answers with
    // a redirect to the program's callback.
    std::string followStartPage(const std::string& startURL)
    {
        GTlsDatabase* database = g_tls_file_database_new(standin.caFile().c_str(), nullptr);
        SoupSession* session = soup_session_new_with_options("tls-database", database, nullptr);
        SoupMessage* message = soup_message_new("GET", startURL.c_str());
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        GBytes* body = soup_session_send_and_read(session, message, nullptr, nullptr);
        std::string location;
        if (const char* value = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location"))
            location = value;
        if (body)
            g_bytes_unref(body);
        g_object_unref(message);
        g_object_unref(session);
        g_object_unref(database);
        return location;
    }

    test::TempDir dir;
    // The program's own folders, private to this test (set before anything
    // asks GLib for them).
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    test::Standin standin;
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    Keychain keychain{AppConfig::bundleID, std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName)};
};

} // namespace

TEST_F(SignInTest, EmailCodeSignInHandOffAndSignOut)
{
    std::string storedToken;
    runProgram([&](AppDelegate& app, LinuxPlatform& platform) -> Task<void> {
        (void)platform;
        AccountController& account = *app.account;
        EXPECT_EQ(account.state(), State::signedOut());

        co_await account.sendCode("  Student@School.Example ", false);
        EXPECT_EQ(account.codeSentTo(), "student@school.example");
        EXPECT_FALSE(account.message()) << account.message().value_or("");
        bool accepted = co_await account.verify("123456");
        EXPECT_TRUE(accepted) << account.message().value_or("");
        co_await waitFor([&] { return account.state().isSignedIn(); });
        EXPECT_EQ(account.state().email, "student@school.example");
        CO_ASSERT_TRUE(account.token());
        storedToken = *account.token();

        // The web hand-off trades the token for a code.
        Url url = co_await account.signedInWebURL("/chat?x=1");
        EXPECT_EQ(url.text().rfind(standin.webOrigin() + "/auth/handoff?code=handoff-", 0), 0u) << url.text();
        EXPECT_NE(url.text().find("&next=%2Fchat%3Fx%3D1"), std::string::npos) << url.text();
        // (The main window's own "/home" at sign-in is one more.)
        auto requests = standin.requests({{"path", "/university/api/auth/app/web-handoff"}});
        CO_ASSERT_TRUE(requests.size() == 2u);
        // When the service refuses, the plain page.
        standin.script({{"origin", "api"}, {"path", "/university/api/auth/app/web-handoff"}, {"status", 401},
                        {"json", {{"error", "no"}}}});
        Url plain = co_await account.signedInWebURL("/chat");
        EXPECT_EQ(plain.text(), standin.webOrigin() + "/chat");

        // The service's web data goes at sign-out.
        Cookie cookie;
        cookie.name = "web_session";
        cookie.value = "1";
        cookie.domain = Url::parse(standin.webOrigin())->host();
        cookie.secure = true;
        Completion<> added;
        platform.cookieStore().add(cookie, [added]() mutable { added.resolve(); });
        co_await added;
        auto webCookies = [&]() -> Task<size_t> {
            Completion<std::vector<Cookie>> got;
            platform.cookieStore().cookiesFor(standin.webOrigin() + "/", [got](std::vector<Cookie> c) mutable {
                got.resolve(std::move(c));
            });
            co_return (co_await got).size();
        };
        EXPECT_EQ(co_await webCookies(), 1u);
        co_await account.signOut();
        EXPECT_EQ(account.state(), State::signedOut());
        size_t left = 1;
        for (int i = 0; i < 100 && left; ++i) {
            co_await sleepFor(50ms);
            left = co_await webCookies();
        }
        EXPECT_EQ(left, 0u) << "the service's cookies outlived the sign-out";
    });
    EXPECT_FALSE(storedToken.empty());
    // The token never reached the storage file; it went to the keyring and
    // left again at sign-out.
    auto file = files::readText(AppConfig::supportDirectory() / ExtensionStorage::fileName).value_or("");
    EXPECT_EQ(file.find(storedToken), std::string::npos);
    EXPECT_EQ(file.find("orvelAppToken"), std::string::npos);
    EXPECT_EQ(file.find("orvelUserId"), std::string::npos) << "signed out: the session keys are gone";
    EXPECT_FALSE(keychain.data("orvelAppToken"));
}

TEST_F(SignInTest, SessionSurvivesARestart)
{
    std::string token;
    runProgram([&](AppDelegate& app, LinuxPlatform& platform) -> Task<void> {
        (void)platform;
        co_await app.account->sendCode("keep@school.example", false);
        co_await app.account->verify("123456");
        co_await waitFor([&] { return app.account->state().isSignedIn(); });
        token = app.account->token().value_or("");
    });
    ASSERT_FALSE(token.empty());
    auto file = files::readText(AppConfig::supportDirectory() / ExtensionStorage::fileName).value_or("");
    EXPECT_NE(file.find("keep@school.example"), std::string::npos);
    EXPECT_EQ(file.find(token), std::string::npos);
    EXPECT_EQ(keychain.data("orvelAppToken"), std::vector<uint8_t>(token.begin(), token.end()));

    runProgram([&](AppDelegate& app, LinuxPlatform& platform) -> Task<void> {
        (void)platform;
        EXPECT_EQ(app.account->state(), State::signedIn(app.account->state().userID, "keep@school.example", "Keep"));
        EXPECT_EQ(app.account->token(), token);
        co_await app.account->signOut();
    });
}

TEST_F(SignInTest, BrowserSignInCompletesThroughASecondOrvelProcess)
{
    runProgram([&](AppDelegate& app, LinuxPlatform& platform) -> Task<void> {
        (void)platform;
        AccountController& account = *app.account;
        std::vector<std::string> opened;
        account.openInBrowser = [&](const Url& url) { opened.push_back(url.text()); };

        std::optional<std::string> user;
        std::string failure;
        auto signIn = [&]() -> Task<void> {
            try {
                user = co_await account.signInWithBrowserAndWait();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        };
        spawn(signIn());
        co_await waitFor([&] { return !opened.empty(); });
        EXPECT_EQ(opened[0].rfind(standin.webOrigin() + "/auth/app?challenge=", 0), 0u) << opened[0];

        std::string callback = followStartPage(opened[0]);
        EXPECT_EQ(callback.rfind("orvel-mac://auth/callback?code=", 0), 0u) << callback;

        // The browser hands the callback to the program by starting `orvel`
        // with it; that process passes it to the running one and exits.
        std::vector<std::string> argv = {ORVEL_EXECUTABLE, callback};
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        GError* error = nullptr;
        int status = -1;
        GPid pid = 0;
        EXPECT_TRUE(g_spawn_async(nullptr, cargv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error));
        if (error)
            g_error_free(error);
        g_child_watch_add(pid, +[](GPid, gint wait, gpointer out) {
            *static_cast<int*>(out) = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
        }, &status);

        co_await waitFor([&] { return user.has_value() || !failure.empty(); });
        EXPECT_EQ(failure, "");
        CO_ASSERT_TRUE(user);
        EXPECT_NE(user->find("browser.student@school.example"), std::string::npos) << *user;
        co_await waitFor([&] { return account.state().isSignedIn(); });
        EXPECT_EQ(account.state().email, "browser.student@school.example");
        co_await waitFor([&] { return status != -1; });
        EXPECT_EQ(status, 0);

        // The app-session exchange left with the program's platform details.
        auto exchanges = standin.requests({{"path", "/university/api/auth/app/session"}});
        CO_ASSERT_TRUE(exchanges.size() == 1u);
        Json body = Json::parse(exchanges[0]["bodyText"].get<std::string>());
        EXPECT_EQ(body["platform"], "macos");
        EXPECT_EQ(body["deviceName"], "Mac");
        EXPECT_EQ(body["appBuild"], AppConfig::build());
        co_await account.signOut();
    });
}
