#pragma once

// Helpers for tests that run the extension host in real web views.

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Platform/WebView.h"
#include "support/FakePlatform.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <memory>
#include <vector>
#include <string>

namespace orvel {
class WebEnvironment;
}

namespace orvel::test {

// A desktop without a display whose web views are real WebKitGTK views.
struct WebPlatform : FakePlatform {
    WebViewFactory* factory = nullptr;
    WebViewFactory& webViews() override { return *factory; }
};

// Writes a file, creating its folder.
void writeFile(const std::filesystem::path& path, const std::string& text);

// Copies the program's host scripts (the build tree's Host folder) into
// `folder`; false when they cannot be found.
bool copyHostScripts(const std::filesystem::path& folder);

// Runs `body` as an async function in `view` and waits for its result.
ScriptResult callInView(WebView& view, const std::string& body, ContentWorld world = ContentWorld::page,
                        const Json& arguments = Json::object(), int timeoutMs = 20000);

// Sends a message into the extension as if from its popup and waits.
Json sendAsPage(ExtensionRuntime& runtime, const Json& message, int timeoutMs = 20000);

// One stand-in for all the tests of a suite, with the program's settings
// pointing at it: `start` from SetUpTestSuite (it starts nothing without a
// display, and `get` is then null), `stop` from TearDownTestSuite.
class SuiteStandin {
public:
    void start();
    void stop();
    Standin* get() const { return standin_.get(); }

private:
    std::unique_ptr<Standin> standin_;
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

// Lets the web engine of `environment` accept the stand-in's certificate on
// each of its hosts, the foreign one too.
void trustStandin(WebEnvironment& environment, const Standin& standin);

} // namespace orvel::test
