#pragma once

#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/Platform.h"

#include <memory>
#include <string>

namespace orvel {

class AppDelegate;
class ExtensionRuntime;

// A window that shows one extension page (the welcome page, the options
// page, any other page of the extension). The page is a live extension
// page while the window is open; its navigation stays inside the extension
// (other links go to the shell, and the window stays); its title follows
// the page's. Alerts and confirmations get "This page says" panels; prompts
// and file inputs show nothing.
class ExtensionPageWindowController {
public:
    // The word that stands for the browser in the extension's page titles.
    static constexpr const char* browserWords = "Chrome extension";
    static constexpr const char* desktopWords = "desktop app";
    static constexpr int minWidth = 640;
    static constexpr int minHeight = 520;

    struct Kind {
        int width;
        int height;
        std::string title;
    };
    // The welcome page's window or the settings kind, by the URL's path.
    static Kind kind(const Url& url);
    // The window title for a page title; nothing leaves the title as it is.
    static std::optional<std::string> windowTitle(const std::string& pageTitle);

    // Builds the window and its web view, registers the page and starts
    // loading it. The window is shown by the shell.
    ExtensionPageWindowController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform, Url url);
    ~ExtensionPageWindowController();
    ExtensionPageWindowController(const ExtensionPageWindowController&) = delete;
    ExtensionPageWindowController& operator=(const ExtensionPageWindowController&) = delete;

    WebView& webView() { return *webView_; }
    Window* window() { return window_.get(); }
    const Url& pageURL() const { return pageURL_; }

    void windowWillClose();

private:
    void titleChanged();

    ExtensionRuntime& runtime_;
    AppDelegate* app_;
    Platform& platform_;
    Url pageURL_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<Window> window_;
    bool closed_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
