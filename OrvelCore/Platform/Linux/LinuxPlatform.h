#pragma once

#include "OrvelCore/Platform/Linux/LinuxMenuBar.h"
#include "OrvelCore/Platform/Linux/LinuxStatusItem.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Platform/Platform.h"

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

namespace orvel {

// The desktop application over Gtk::Application: one instance per session
// (a second launch hands its URLs to the running one and exits), kept
// running with no window open, and quitting through the delegate's quit
// sequence on the "quit" action, SIGINT and SIGTERM.
class LinuxPlatform final : public Platform, public ApplicationHost {
public:
    // What the program tells the platform about itself.
    struct Settings {
        // The desktop's application id, which also makes it one instance.
        std::string applicationID;
        // The Secret Service schema of the program's secrets, and the name
        // that their labels begin with.
        std::string secretSchema;
        std::string secretLabel;
        // Where the web engine keeps its data and cache.
        WebEnvironment::Directories webDirectories;
        // Empty unless the program runs against a stand-in service.
        DevelopmentTrust developmentTrust;
    };

    explicit LinuxPlatform(Settings settings);
    ~LinuxPlatform() override;

    // Runs the main loop with `delegate`; returns the exit status.
    int run(ApplicationDelegate& delegate, const std::vector<std::string>& arguments);

    // Platform
    std::optional<std::string> prepare() override;
    ApplicationHost& application() override { return *this; }
    std::unique_ptr<Window> makeWindow(const WindowOptions& options) override;
    std::unique_ptr<MainWindowFrame> makeMainWindowFrame(const MainWindowFrameOptions& options) override;
    std::unique_ptr<CanvasWindowFrame> makeCanvasWindowFrame(const CanvasWindowFrameOptions& options) override;
    bool drawsNativeViews() const override { return true; }
    bool isActive() const override;
    bool hasVisibleWindows() const override;
    std::shared_ptr<SecretStore> secretStore() override;
    WebViewFactory& webViews() override;
    UriOpener& uriOpener() override;
    CookieStore& cookieStore() override;
    HttpClient& http() override;
    MenuBarHost* menuBar() override;
    StatusItemHost* statusItem() override;
    DockTileHost* dockTile() override;
    Panels& panels() override;
    std::unique_ptr<PopupWindow> makePopupWindow(int width, int height) override;
    void revealFile(const std::filesystem::path& file) override;
    ScreenServices* screenServices() override;
    std::vector<WindowDescription> visibleWindows() const override;
    std::shared_ptr<InputPoster> inputPoster() override;
    DialogHost* dialogs() override;
    WakeWatcher* wakeWatcher() override;
    Notifications* notifications() override;
    std::shared_ptr<StudentInputSource> studentInput() override;
    std::shared_ptr<BrowserSurface> browserSurface(std::function<WebView*()> find) override;
    std::shared_ptr<ComputerDesktop> computerDesktop() override;

    // ApplicationHost
    void quit() override;
    void replyToTerminate(bool terminate) override;
    void activate() override;
    uint32_t inhibit(const std::string& reason) override;
    void uninhibit(uint32_t token) override;
    void runAlert(const std::string& message, const std::string& detail, std::function<void()> done) override;
    void runQuestion(const std::string& message, const std::string& detail, const std::string& confirm,
                     const std::string& cancel, std::function<void(bool)> done) override;

    Glib::RefPtr<Gtk::Application> gtkApplication() const { return app_; }

    // Asks the delegate whether to quit, as the quit action does.
    void requestQuit();

private:
    Settings settings_;
    Glib::RefPtr<Gtk::Application> app_;
    ApplicationDelegate* delegate_ = nullptr;
    bool held_ = false;
    std::vector<guint> signalSources_;
    std::shared_ptr<SecretStore> secrets_;
    std::unique_ptr<WebEnvironment> webEnvironment_;
    std::unique_ptr<LinuxWebViewFactory> webViews_;
    std::unique_ptr<UriOpener> uriOpener_;
    std::unique_ptr<CookieStore> cookieStore_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<LinuxMenuBar> menuBar_;
    std::unique_ptr<LinuxStatusItem> statusItem_;
    std::unique_ptr<LinuxLauncherEntry> launcherEntry_;
    std::unique_ptr<Panels> panels_;
    std::unique_ptr<DialogHost> dialogs_;
    std::unique_ptr<WakeWatcher> wakeWatcher_;
    std::unique_ptr<Notifications> notifications_;
    std::unique_ptr<class LinuxScreenServices> screen_;
    std::shared_ptr<OwnInputLedger> inputLedger_ = std::make_shared<OwnInputLedger>();
    std::shared_ptr<InputPoster> inputPoster_;
    std::shared_ptr<StudentInputSource> studentInput_;
    std::shared_ptr<ComputerDesktop> computerDesktop_;
};

} // namespace orvel
