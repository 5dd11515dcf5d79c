#pragma once

// Helpers for tests that run the extension host in real web views.

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Platform/WebView.h"
#include "support/FakePlatform.h"

#include <filesystem>
#include <string>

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

} // namespace orvel::test
