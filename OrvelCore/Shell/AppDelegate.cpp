#include "OrvelCore/Shell/AppDelegate.h"

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppResources.h"
#include "OrvelCore/Shell/Keychain.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Log.h"

#include <cstdio>
#include <exception>

namespace orvel {

AppDelegate::AppDelegate(Platform& platform, Settings& defaults)
    : platform_(platform), defaults_(defaults), alive_(std::make_shared<bool>(true))
{
}

AppDelegate::~AppDelegate() { *alive_ = false; }

std::optional<int> AppDelegate::handleCommandLine(const std::vector<std::string>& arguments,
                                                  const IconsetWriter& writer)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != "--render-iconset" || i + 1 >= arguments.size())
            continue;
        if (!writer)
            return std::nullopt;
        std::filesystem::path folder = std::filesystem::absolute(arguments[i + 1]);
        try {
            writer(folder);
            return 0;
        } catch (const std::exception& e) {
            std::string line = std::string("Could not draw the icon: ") + e.what() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return 1;
        }
    }
    return std::nullopt;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (launchStarted_)
        return;
    launchStarted_ = true;

    storage = std::make_unique<ExtensionStorage>(AppConfig::supportDirectory(),
                                                 Keychain(AppConfig::bundleID, platform_.secretStore()));

    try {
        runtime = std::make_unique<ExtensionRuntime>(
            *storage, defaults_, platform_.webViews(),
            ExtensionRuntime::Resources{AppResources::extensionFolder(), AppResources::hostFolder()});
    } catch (const std::exception& e) {
        Log::write("error", std::string("The extension runtime could not be built: ") + e.what());
        platform_.application().runAlert("Orvel couldn't start", e.what(), [this] { terminate(); });
        return;
    }

    std::weak_ptr<bool> alive = alive_;
    storage->addObserver([this, alive](const StorageChanges& changes, ExtensionStorage::Area area) {
        if (auto a = alive.lock(); a && *a)
            syncStateChanged(changes, ExtensionStorage::name(area));
    });

    mainWindow = std::make_unique<MainWindowController>(platform_);
    mainWindow->showWindow();

    spawn(startUp());
}

Task<void> AppDelegate::startUp()
{
    runtime->start();
    launched = true;
    auto queued = std::exchange(pendingURLs, {});
    for (auto& url : queued) {
        if (url.scheme() == AppConfig::callbackScheme)
            co_await handle(url);
    }
}

void AppDelegate::terminate()
{
    if (applicationShouldTerminate() == TerminateReply::now)
        platform_.application().quit();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        showMainWindow();
    return true;
}

void AppDelegate::showMainWindow()
{
    if (!mainWindow)
        return;
    mainWindow->showWindow();
    platform_.application().activate();
}

void AppDelegate::applicationOpen(const std::vector<Url>& urls)
{
    for (const auto& url : urls) {
        if (!launched) {
            pendingURLs.push_back(url);
            continue;
        }
        spawn(handle(url));
    }
}

Task<void> AppDelegate::handle(Url url)
{
    if (url.scheme() != AppConfig::callbackScheme || !callbackHandler)
        co_return;
    co_await callbackHandler(url);
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (terminationAnswered_)
        return TerminateReply::later;
    terminationAnswered_ = true;
    // What the extension changed last reaches the disk before anything else.
    if (storage && storage->saveScheduled())
        storage->save();
    spawn(quitSequence());
    // However the saves go, the program ends within the time limit: a locked
    // keyring must not keep it from quitting.
    std::weak_ptr<bool> alive = alive_;
    auto limit = [](AppDelegate* self, std::weak_ptr<bool> alive, std::chrono::milliseconds wait) -> Task<void> {
        co_await sleepFor(wait);
        if (auto a = alive.lock(); a && *a) {
            Log::write("warn", "Quitting before the session was saved: the save took too long.");
            self->finishTermination();
        }
    };
    spawn(limit(this, alive, quitTimeLimit));
    return TerminateReply::later;
}

Task<void> AppDelegate::quitSequence()
{
    co_await sleepFor(std::chrono::milliseconds(0));
    finishTermination();
}

void AppDelegate::finishTermination()
{
    if (terminationReplied_)
        return;
    terminationReplied_ = true;
    platform_.application().replyToTerminate(true);
}

void AppDelegate::syncStateChanged(const StorageChanges& changes, const std::string& area)
{
    if (area == "session" || changes.empty())
        return;
    auto it = changes.find("orvelSyncState");
    if (it == changes.end())
        return;
    std::string status;
    if (const auto& value = it->second.newValue; value && value->is_object())
        status = json::stringOr(*value, "status");

    if (status == "running") {
        if (!syncActivity)
            syncActivity = platform_.application().inhibit("Syncing Canvas");
    } else if (syncActivity) {
        platform_.application().uninhibit(*syncActivity);
        syncActivity.reset();
    }
}

} // namespace orvel
