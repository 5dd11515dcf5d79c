#pragma once

#include "OrvelCore/ExtensionHost/StorageChange.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class MainWindowController;
class ExtensionStorage;
class ExtensionRuntime;

// The application's delegate: builds every long-lived component when
// launching finishes, owns them for the life of the process, receives the
// URLs sent to the program and runs the quit sequence.
class AppDelegate {
public:
    enum class TerminateReply { now, later };

    // Writes the application icon set into a folder; throws on failure.
    using IconsetWriter = std::function<void(const std::filesystem::path&)>;

    AppDelegate(Platform& platform, Settings& defaults);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Looks for "--render-iconset FOLDER" among the arguments. When found
    // and a writer is available, writes the set and returns the exit status
    // (0, or 1 after printing "Could not draw the icon: ..."); otherwise
    // returns nothing and the program starts normally.
    static std::optional<int> handleCommandLine(const std::vector<std::string>& arguments,
                                                const IconsetWriter& writer);

    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void showMainWindow();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    TerminateReply applicationShouldTerminate();
    void applicationOpen(const std::vector<Url>& urls);
    Task<void> handle(Url url);

    // Extension storage observer: holds an inhibitor while a Canvas sync runs.
    void syncStateChanged(const StorageChanges& changes, const std::string& area);

    // The longest the quit sequence waits for its saves before it quits anyway.
    std::chrono::milliseconds quitTimeLimit{5000};

    // Handles "orvel-mac" callback URLs; set by the account component.
    std::function<Task<void>(const Url&)> callbackHandler;

    // Fields
    std::unique_ptr<ExtensionStorage> storage;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<MainWindowController> mainWindow;
    std::vector<Url> pendingURLs;
    bool launched = false;
    std::optional<uint32_t> syncActivity;

private:
    Task<void> startUp();
    void terminate();
    Task<void> quitSequence();
    void finishTermination();

    Platform& platform_;
    Settings& defaults_;
    bool launchStarted_ = false;
    bool terminationAnswered_ = false;
    bool terminationReplied_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
