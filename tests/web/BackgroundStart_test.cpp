// The background page prepared ahead of the runtime's start, with real
// WebKitGTK views: its web process asks for the page while the program is
// still being built, and nothing of the extension runs until the start.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

namespace {

// Its first line marks that the extension ran; onInstalled marks the
// launch events.
const char* const kBackground = R"JS(
chrome.storage.local.set({ran: true});
chrome.runtime.onInstalled.addListener(() => chrome.storage.local.set({installed: true}));
)JS";

const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"}
})";

class BackgroundStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        test::writeFile(dir / "Extension" / "manifest.json", kManifest);
        test::writeFile(dir / "Extension" / "background.js", kBackground);
        ASSERT_TRUE(test::copyHostScripts(dir / "Host"));
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        runtime = makeRuntime();
    }
    void TearDown() override
    {
        runtime.reset();
        factory.reset();
        environment.reset();
    }

    std::unique_ptr<ExtensionRuntime> makeRuntime()
    {
        return std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                  ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
    }
    bool ran() const { return storage.value("ran").has_value(); }

    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    std::unique_ptr<ExtensionRuntime> runtime;
};

} // namespace

TEST_F(BackgroundStartTest, APreparedPageWaitsWithItsDocumentAndRunsOnceStarted)
{
    runtime->prepareBackground();
    // Its web process has started and asked for the page.
    ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundDocumentHeld(); }, 20000));
    // However long it waits, nothing of the extension runs, and the page is
    // not the runtime's background yet.
    test::pumpFor(300);
    EXPECT_FALSE(ran());
    EXPECT_FALSE(runtime->backgroundReady());
    EXPECT_EQ(runtime->background(), nullptr);

    runtime->start();
    ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
    EXPECT_TRUE(ran());
    EXPECT_TRUE(test::pumpUntil([&] { return storage.value("installed").has_value(); }));
    EXPECT_FALSE(runtime->backgroundDocumentHeld());
    // Starting again changes nothing.
    runtime->start();
    EXPECT_TRUE(runtime->backgroundReady());
}

TEST_F(BackgroundStartTest, StartingBeforeThePageHasAskedLetsItsDocumentThroughWhenItDoes)
{
    runtime->prepareBackground();
    runtime->start();
    EXPECT_FALSE(runtime->backgroundDocumentHeld());
    ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
    EXPECT_TRUE(ran());
}

TEST_F(BackgroundStartTest, ARuntimeThatGoesAwayWhileThePageWaitsLeavesNothingBehind)
{
    runtime->prepareBackground();
    ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundDocumentHeld(); }, 20000));
    runtime.reset();
    test::pumpFor(300);
    EXPECT_FALSE(ran());

    // The next runtime over the same views starts as if nothing had waited.
    runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
    EXPECT_TRUE(ran());
}
