#pragma once

#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Platform/Platform.h"

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

namespace orvel {

class AppDelegate;

// The desktop application over Gtk::Application: one instance per session
// (a second launch hands its URLs to the running one and exits), kept
// running with no window open, and quitting through the delegate's quit
// sequence on the "quit" action, SIGINT and SIGTERM.
class LinuxPlatform final : public Platform, public ApplicationHost {
public:
    explicit LinuxPlatform(const std::string& applicationID);
    ~LinuxPlatform() override;

    // Runs the main loop with `delegate`; returns the exit status.
    int run(AppDelegate& delegate, const std::vector<std::string>& arguments);

    // Platform
    ApplicationHost& application() override { return *this; }
    std::unique_ptr<Window> makeWindow(const WindowOptions& options) override;
    std::unique_ptr<MainWindowFrame> makeMainWindowFrame(const MainWindowFrameOptions& options) override;
    bool drawsNativeViews() const override { return true; }
    bool isActive() const override;
    bool hasVisibleWindows() const override;
    std::shared_ptr<SecretStore> secretStore() override;
    WebViewFactory& webViews() override;
    UriOpener& uriOpener() override;
    CookieStore& cookieStore() override;
    HttpClient& http() override;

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
    Glib::RefPtr<Gtk::Application> app_;
    AppDelegate* delegate_ = nullptr;
    bool held_ = false;
    std::vector<guint> signalSources_;
    std::shared_ptr<SecretStore> secrets_;
    std::unique_ptr<WebEnvironment> webEnvironment_;
    std::unique_ptr<LinuxWebViewFactory> webViews_;
    std::unique_ptr<UriOpener> uriOpener_;
    std::unique_ptr<CookieStore> cookieStore_;
    std::unique_ptr<HttpClient> http_;
};

} // namespace orvel
