/*
 * Replaces the desktop with objects a test can read and drive: windows, frames, menus, a tray
 * item, panels, cookies, secrets and HTTP. The program reaches them through the Platform
 * interface, and its calls change plain fields or add to lists. In the other direction the test
 * plays the student or the desktop by calling methods such as becomeKey, closePage or loseFocus,
 * which run the handlers the program registered before they return.
 */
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
    // A window that holds only state. It keeps a plain pointer to its platform, which its
    // destructor uses to leave the platform's list, so the platform must be destroyed after its
    // windows. Both frames embed one of these as `base` rather than deriving from it.
    struct FakeWindow : Window {
        FakePlatform* owner;
        std::string title;
        WindowOptions options;
        std::string className = "FakeWindow";
        bool visible = false;
        std::function<void()> closed;
        WebView* content = nullptr;
        bool minimized = false;
        bool active = false; // the key window; the test says so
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
            // Leaves `active` alone, so a test that also wants isActive() to hold sets it itself.
            // The frames' own becomeKey() does set theirs.
            if (becameKey)
                becameKey();
        }
        // Unlike close(), this runs no handler and logs no event.
        void hide() override { visible = false; }
        bool isVisible() const override { return visible; }
        bool isActive() const override { return active; }
        void setTitle(const std::string& t) override { title = t; }
        void onClosed(std::function<void()> handler) override { closed = std::move(handler); }
        // The student (or the program) closes the window.
        void close() override
        {
            // Cleared before the handler runs, so a handler that asks the platform about visible
            // windows no longer finds this one. The window stays on the list until it is
            // destroyed.
            visible = false;
            if (closed)
                closed();
        }
    };

    // The main window's frame: what was placed in it is kept for tests.
    struct FakeMainWindowFrame : MainWindowFrame {
        // Holds the title, the visibility and the closed and key handlers; the frame's methods
        // forward to it. Its address goes on the platform's window list, so the frame has to stay
        // where it was built.
        FakeWindow base;
        NativeView* sidebar = nullptr;
        NativeView* overlay = nullptr;
        WebView* content = nullptr;
        bool collapsed = false;
        bool toolbarShown = true;
        // A fallback value only: the constructor overwrites it with the width from the options.
        int sidebarWidthValue = 240;
        int width = 0, height = 0;
        bool active = false;
        std::vector<ToolbarItem> toolbar;
        FakeMainWindowFrame(FakePlatform* o, const MainWindowFrameOptions& options)
            : base(o, options.window.title), sidebarWidthValue(options.sidebarWidth), width(options.window.width),
              height(options.window.height)
        {
        }
        void present() override { base.present(); }
        void hide() override { base.hide(); }
        bool isVisible() const override { return base.isVisible(); }
        void setTitle(const std::string& t) override { base.setTitle(t); }
        const std::string& title() const { return base.title; }
        void onClosed(std::function<void()> handler) override { base.onClosed(std::move(handler)); }
        void setContent(WebView& webView) override { content = &webView; }
        void close() override { base.close(); }
        void onBecameKey(std::function<void()> handler) override { base.onBecameKey(std::move(handler)); }
        // Marks the frame active before the handler runs, so the handler sees it as the active
        // one. Nothing here makes it inactive again; the test resets `active`.
        void becomeKey() { active = true; base.becomeKey(); }
        void setSidebar(NativeView* view) override { sidebar = view; }
        void setOverlay(NativeView* view) override { overlay = view; }
        void setSidebarCollapsed(bool c) override { collapsed = c; }
        bool sidebarCollapsed() const override { return collapsed; }
        int sidebarWidth() const override { return sidebarWidthValue; }
        void setSidebarWidth(int w) override { sidebarWidthValue = w; }
        void setToolbar(std::vector<ToolbarItem> items) override { toolbar = std::move(items); }
        void setToolbarVisible(bool visible) override { toolbarShown = visible; }
        bool toolbarVisible() const override { return toolbarShown; }
        std::pair<int, int> size() const override { return {width, height}; }
        bool isActive() const override { return active; }
    };

    // The Canvas window's frame: its pages in tab order, each with its web
    // view, toolbar actions and chrome; picking, closing and focusing are
    // done by the test as the student would.
    struct FakeCanvasWindowFrame : CanvasWindowFrame {
        struct FakePage {
            Page page = 0;
            WebView* webView = nullptr;
            CanvasToolbarActions actions;
            CanvasPageChrome chrome;
        };
        FakeWindow base;
        // A copy, because selectPage() falls back on the window title in it when a page has no
        // title of its own.
        CanvasWindowFrameOptions options;
        std::vector<FakePage> pageList;
        // Empty while there are no pages: addPage() selects the first page and removePage() clears
        // this with the last.
        std::optional<Page> selected;
        // Start at the size asked for and change only through resize().
        int width = 0, height = 0;
        bool active = false;
        FakeCanvasWindowFrame(FakePlatform* o, const CanvasWindowFrameOptions& opts)
            : base(o, opts.window.title), options(opts), width(opts.window.width), height(opts.window.height)
        {
            // An empty name in the options becomes "FakeWindow", so visibleWindows() gives this
            // frame the same class as an unnamed window.
            base.className = opts.window.className.empty() ? "FakeWindow" : opts.window.className;
        }
        void present() override { base.present(); }
        void orderFront() override { base.orderFront(); }
        void hide() override { base.hide(); }
        bool isVisible() const override { return base.isVisible(); }
        bool isMinimized() const override { return base.isMinimized(); }
        void setTitle(const std::string& t) override { base.setTitle(t); }
        const std::string& title() const { return base.title; }
        void onClosed(std::function<void()> handler) override { base.onClosed(std::move(handler)); }
        void close() override { base.close(); }
        void onBecameKey(std::function<void()> handler) override { base.onBecameKey(std::move(handler)); }
        void becomeKey() { active = true; base.becomeKey(); }
        void addPage(Page page, WebView& webView, CanvasToolbarActions actions, bool select) override;
        void removePage(Page page) override;
        void selectPage(Page page) override;
        std::optional<Page> selectedPage() const override { return selected; }
        std::vector<Page> pages() const override;
        void setPageChrome(Page page, const CanvasPageChrome& chrome) override;
        std::pair<int, int> size() const override { return {width, height}; }
        bool isActive() const override { return active; }
        // Null for an unknown page. The pointer goes stale when a page is added or removed,
        // because the pages sit in a vector.
        FakePage* find(Page page);
        // The student resizes the window.
        void resize(int w, int h)
        {
            // The new size is stored first, so a handler that calls size() gets it and not the old
            // one.
            width = w;
            height = h;
            if (onResized)
                onResized(w, h);
        }
        // The student presses a page's close button.
        void closePage(Page page)
        {
            // Only asks: the page stays until the program answers by calling removePage().
            if (onPageCloseRequested)
                onPageCloseRequested(page);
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
        // Handed over by install() and empty until then; a test calls it to act as a chosen menu
        // item.
        std::function<void(const std::string&)> perform;
        // An action is missing until its state is first set, so a lookup with at() tells "never
        // set" from false, while operator[] would add a false entry.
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
        // Each count in the order sent, so the last entry is what the badge shows now and repeated
        // updates stay visible.
        std::vector<int64_t> counts;
        void setBadgeCount(int64_t count) override { counts.push_back(count); }
    };
    // These three hand out addresses of members, so the pointers hold as long as the platform
    // does.
    MenuBarHost* menuBar() override { return &menuBarHost; }
    StatusItemHost* statusItem() override { return &statusItemHost; }
    DockTileHost* dockTile() override { return &dockTileHost; }
    FakeMenuBar menuBarHost;
    FakeStatusItem statusItemHost;
    FakeDockTile dockTileHost;
    // A popup that is shown and closed on command; `loseFocus` closes it as
    // the desktop would.
    struct FakePopup : PopupWindow {
        FakePlatform* owner;
        int width;
        int height;
        bool shown = false;
        std::optional<ScreenPoint> anchor;
        WebView* content = nullptr;
        std::function<void()> closed;
        FakePopup(FakePlatform* o, int w, int h) : owner(o), width(w), height(h) {}
        ~FakePopup() override;
        void show(std::optional<ScreenPoint> at) override
        {
            shown = true;
            anchor = at;
            owner->events.push_back("popup:show");
        }
        void close() override
        {
            // Closing a hidden popup does nothing, so each show() leads to at most one
            // "popup:close" event and one handler call.
            if (!shown)
                return;
            // Cleared before the handler runs, so a handler that calls close() again stops at the
            // check above.
            shown = false;
            owner->events.push_back("popup:close");
            if (closed)
                closed();
        }
        void loseFocus() { close(); }
        bool isShown() const override { return shown; }
        void setContentSize(int w, int h) override
        {
            width = w;
            height = h;
        }
        int contentHeight() const override { return height; }
        void setContent(WebView& webView) override { content = &webView; }
        void onClosed(std::function<void()> handler) override { closed = std::move(handler); }
    };

    // Records every panel; each waits until the test answers it, unless
    // `answer` gives an answer at once.
    struct FakePanels : Panels {
        // One message panel as run() received it. `done` is a copy of the Completion that run()
        // awaits, so resolving it with an answer lets the waiting program go on.
        struct Shown {
            MessagePanel panel;
            Window* window;
            Completion<PanelAnswer> done;
        };
        // The same for openFiles(), which never consults `answer`: it waits until the test
        // resolves `done` with a list of strings or with nothing.
        struct FileShown {
            OpenPanelOptions options;
            Window* window;
            Completion<std::optional<std::vector<std::string>>> done;
        };
        std::vector<Shown> shown;
        std::vector<FileShown> files;
        // Asked once per message panel; returning no value leaves that panel waiting for the test.
        std::function<std::optional<PanelAnswer>(const MessagePanel&)> answer;
        Task<PanelAnswer> run(MessagePanel panel, Window* window) override;
        Task<std::optional<std::vector<std::string>>> openFiles(OpenPanelOptions options, Window* window) override;
    };

    Panels& panels() override { return panelsShown; }
    std::unique_ptr<PopupWindow> makePopupWindow(int width, int height) override;
    void revealFile(const std::filesystem::path& file) override { revealed.push_back(file.string()); }
    FakePanels panelsShown;
    FakePopup* popup = nullptr; // the last popup made, while it lives
    std::vector<std::string> revealed;

    // `prepareProblem`, when set, is what preparing the disk reports.
    std::optional<std::string> prepare() override { return prepareProblem; }
    std::optional<std::string> prepareProblem;
    // The platform is its own application host, so quit, activate and inhibit calls land in the
    // same `events` list as the windows.
    ApplicationHost& application() override { return *this; }
    UriOpener& uriOpener() override { return opener; }
    std::unique_ptr<Window> makeWindow(const WindowOptions& options) override;
    std::unique_ptr<MainWindowFrame> makeMainWindowFrame(const MainWindowFrameOptions& options) override;
    std::vector<FakeMainWindowFrame*> mainFrames;
    std::unique_ptr<CanvasWindowFrame> makeCanvasWindowFrame(const CanvasWindowFrameOptions& options) override;
    FakeCanvasWindowFrame* canvasFrame = nullptr; // the last one made, while it lives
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

    // Only noted: the process keeps running, so code after a quit still executes in a test.
    void quit() override { events.push_back("quit"); quitCalled = true; }
    void replyToTerminate(bool terminate) override { events.push_back(terminate ? "terminate" : "cancel-terminate"); }
    void activate() override { events.push_back("activate"); }
    uint32_t inhibit(const std::string& reason) override;
    void uninhibit(uint32_t token) override;
    void runAlert(const std::string& message, const std::string& detail, std::function<void()> done) override;
    // Recorded as "question:<message>"; answered with `questionAnswer`.
    void runQuestion(const std::string& message, const std::string& detail, const std::string& confirm,
                     const std::string& cancel, std::function<void(bool)> done) override
    {
        events.push_back("question:" + message);
        // Answered before runQuestion returns, so the test has to set `questionAnswer` beforehand;
        // left alone, it answers false.
        if (done)
            done(questionAnswer);
    }
    bool questionAnswer = false;

    std::vector<std::string> events;
    std::vector<std::string> alertDetails;
    // Pointers the platform does not own, in the order the windows were made. FakeWindow's
    // destructor removes its own entry, so none outlives its window.
    std::vector<FakeWindow*> windows;
    uint32_t nextInhibit = 1;
    std::vector<uint32_t> activeInhibits;
    bool quitCalled = false;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeWebViewFactory views;
    FakeUriOpener opener;
};

} // namespace orvel::test
