#pragma once

#include "OrvelCore/Platform/Platform.h"
#include "support/FakeCookieStore.h"
#include "support/FakeSecretStore.h"
#include "support/FakeWebView.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvel::test {

// A desktop without a display: windows and application calls are recorded
// in `events`, in the order they happened.
class FakePlatform : public Platform, public ApplicationHost {
public:
    struct FakeWindow : Window {
        FakePlatform* owner;
        std::string title;
        std::string className = "FakeWindow";
        bool visible = false;
        std::function<void()> closed;
        WebView* content = nullptr;
        bool minimized = false;
        std::function<void()> becameKey;
        FakeWindow(FakePlatform* o, std::string t) : owner(o), title(std::move(t)) {}
        ~FakeWindow() override;
        void present() override;
        void setContent(WebView& webView) override { content = &webView; }
        // Recorded as "front:<title>": on screen, but not made key.
        void orderFront() override;
        bool isMinimized() const override { return minimized; }
        void onBecameKey(std::function<void()> handler) override { becameKey = std::move(handler); }
        // The desktop makes the window the key window.
        void becomeKey()
        {
            if (becameKey)
                becameKey();
        }
        void hide() override { visible = false; }
        bool isVisible() const override { return visible; }
        void setTitle(const std::string& t) override { title = t; }
        void onClosed(std::function<void()> handler) override { closed = std::move(handler); }
        // The student (or the program) closes the window.
        void close() override
        {
            visible = false;
            if (closed)
                closed();
        }
    };

    // Records the URLs handed to the desktop, in `opened`.
    struct FakeUriOpener : UriOpener {
        std::vector<std::string> opened;
        void launchDefault(const std::string& uri) override { opened.push_back(uri); }
    };

    // The menu bar, keeping what was installed and each action's state.
    struct FakeMenuBar : MenuBarHost {
        std::vector<Menu> menus;
        std::function<void(const std::string&)> perform;
        std::map<std::string, bool> enabled, hidden, checked;
        void install(const std::vector<Menu>& m, std::function<void(const std::string&)> p) override
        {
            menus = m;
            perform = std::move(p);
        }
        void setEnabled(const std::string& action, bool on) override { enabled[action] = on; }
        void setHidden(const std::string& action, bool on) override { hidden[action] = on; }
        void setChecked(const std::string& action, bool on) override { checked[action] = on; }
    };
    // The tray item: what it shows, and a way to click it and pick from its menu.
    struct FakeStatusItem : StatusItemHost {
        bool installed = false;
        std::vector<Pixmap> icon;
        std::string description, title, tooltip;
        void install() override { installed = true; }
        void setIcon(std::vector<Pixmap> sizes, const std::string& d) override
        {
            icon = std::move(sizes);
            description = d;
        }
        void setTitle(const std::string& t) override { title = t; }
        void setTooltip(const std::string& t) override { tooltip = t; }
    };
    struct FakeDockTile : DockTileHost {
        std::vector<int64_t> counts;
        void setBadgeCount(int64_t count) override { counts.push_back(count); }
    };
    MenuBarHost* menuBar() override { return &menuBarHost; }
    StatusItemHost* statusItem() override { return &statusItemHost; }
    DockTileHost* dockTile() override { return &dockTileHost; }
    FakeMenuBar menuBarHost;
    FakeStatusItem statusItemHost;
    FakeDockTile dockTileHost;

    // `prepareProblem`, when set, is what preparing the disk reports.
    std::optional<std::string> prepare() override { return prepareProblem; }
    std::optional<std::string> prepareProblem;
    ApplicationHost& application() override { return *this; }
    UriOpener& uriOpener() override { return opener; }
    std::unique_ptr<Window> makeWindow(const WindowOptions& options) override;
    bool hasVisibleWindows() const override;
    // The visible fake windows, oldest first, as class "FakeWindow" (or
    // the class name they were made with).
    std::vector<WindowDescription> visibleWindows() const override;
    std::shared_ptr<SecretStore> secretStore() override { return secrets; }
    WebViewFactory& webViews() override { return views; }
    CookieStore& cookieStore() override { return cookies; }
    HttpClient& http() override { return httpClient; }
    // Answers every request with 200 and "{}"; records them.
    struct RecordingHttp : HttpClient {
        std::vector<HttpRequest> requests;
        Task<HttpResponse> send(HttpRequest request) override
        {
            requests.push_back(request);
            co_return HttpResponse{200, {}, "{}"};
        }
    };
    FakeCookieStore cookies;
    RecordingHttp httpClient;

    void quit() override { events.push_back("quit"); quitCalled = true; }
    void replyToTerminate(bool terminate) override { events.push_back(terminate ? "terminate" : "cancel-terminate"); }
    void activate() override { events.push_back("activate"); }
    uint32_t inhibit(const std::string& reason) override;
    void uninhibit(uint32_t token) override;
    void runAlert(const std::string& message, const std::string& detail, std::function<void()> done) override;

    std::vector<std::string> events;
    std::vector<std::string> alertDetails;
    std::vector<FakeWindow*> windows;
    uint32_t nextInhibit = 1;
    std::vector<uint32_t> activeInhibits;
    bool quitCalled = false;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeWebViewFactory views;
    FakeUriOpener opener;
};

} // namespace orvel::test
