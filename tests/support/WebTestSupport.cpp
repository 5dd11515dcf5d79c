/*
 * Runs scripts and extension messages against live web views and turns their asynchronous answers
 * into plain return values by pumping the main loop. A timeout is recorded as a test failure, yet
 * the waiting helpers still return a value. SuiteStandin holds a local server, together with the
 * environment variables that point the settings at it, from start() to stop().
 */
#include "support/WebTestSupport.h"

#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppResources.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

namespace orvel::test {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool copyHostScripts(const fs::path& folder)
{
    fs::path host = AppResources::locate("/nonexistent/bin/orvel") / "Host";
    if (!fs::is_directory(host))
        return false;
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(host))
        fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    return true;
}

ScriptResult callInView(WebView& view, const std::string& body, ContentWorld world, const Json& arguments,
                        int timeoutMs)
{
    std::optional<ScriptResult> result;
    view.callAsyncFunction(body, arguments, world, [&](ScriptResult r) { result = std::move(r); });
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, timeoutMs)) << body;
    return result.value_or(ScriptResult{std::nullopt, "timed out"});
}

Json sendAsPage(ExtensionRuntime& runtime, const Json& message, int timeoutMs)
{
    Json answer;
    bool done = false;
    // The closure needs a name: the coroutine reads its captures through it, and a temporary
    // closure would be gone after the first suspension.
    auto task = [&]() -> Task<void> {
        answer = co_await runtime.sendAsPage(message);
        done = true;
    };
    spawnNow(task());
    EXPECT_TRUE(pumpUntil([&] { return done; }, timeoutMs));
    return answer;
}

void SuiteStandin::start()
{
    if (!gtk_init_check())
        return;
    standin_ = std::make_unique<Standin>();
    standin_->start();
    environment_ = standin_->applyEnv();
    AppConfig::reloadForTesting();
}

void SuiteStandin::stop()
{
    environment_.clear();
    standin_.reset();
    AppConfig::reloadForTesting();
}

void trustStandin(WebEnvironment& environment, const Standin& standin)
{
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(standin.certFile().c_str(), nullptr);
    ASSERT_TRUE(certificate) << standin.certFile();
    // The engine keeps such exceptions per host, so the one certificate is registered under all
    // four names.
    for (const char* name : {"web", "api", "canvas", "foreign"})
        webkit_network_session_allow_tls_certificate_for_host(environment.networkSession(), certificate,
                                                              Url::parse(standin.origin(name))->host().c_str());
    g_object_unref(certificate);
}

} // namespace orvel::test
