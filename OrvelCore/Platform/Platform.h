#pragma once

#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Platform/ApplicationHost.h"
#include "OrvelCore/Platform/BrowserSurface.h"
#include "OrvelCore/Platform/CanvasWindowFrame.h"
#include "OrvelCore/Platform/ComputerDesktop.h"
#include "OrvelCore/Platform/CookieStore.h"
#include "OrvelCore/Platform/Panels.h"
#include "OrvelCore/Platform/PopupWindow.h"
#include "OrvelCore/Platform/MainWindowFrame.h"
#include "OrvelCore/Platform/Dialogs.h"
#include "OrvelCore/Platform/ScreenServices.h"
#include "OrvelCore/Platform/InputPoster.h"
#include "OrvelCore/Platform/MenuBar.h"
#include "OrvelCore/Platform/SecretStore.h"
#include "OrvelCore/Platform/StatusItem.h"
#include "OrvelCore/Platform/StudentInput.h"
#include "OrvelCore/Platform/SystemEvents.h"
#include "OrvelCore/Platform/UriOpener.h"
#include "OrvelCore/Platform/WebView.h"
#include "OrvelCore/Platform/Window.h"

#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The desktop services that the program's components are built over. The
// product uses the Linux implementation; tests pass fakes.
class Platform {
public:
    virtual ~Platform() = default;
    // Makes what the services keep on disk (the web engine's folders)
    // before any of them is built. Nothing when all is ready; otherwise a
    // sentence for the student that names the folder that cannot be used.
    virtual std::optional<std::string> prepare() { return std::nullopt; }
    virtual ApplicationHost& application() = 0;
    virtual std::unique_ptr<Window> makeWindow(const WindowOptions& options) = 0;
    // The main window's frame (header bar, sidebar pane, covering layer).
    virtual std::unique_ptr<MainWindowFrame> makeMainWindowFrame(const MainWindowFrameOptions& options) = 0;
    // The Canvas window's frame (tabs of Canvas pages with their toolbars).
    virtual std::unique_ptr<CanvasWindowFrame> makeCanvasWindowFrame(const CanvasWindowFrameOptions& options) = 0;
    // True when the program's own native views (GTK widgets) can be drawn;
    // false for desktops without a display (tests).
    virtual bool drawsNativeViews() const { return false; }
    // True while one of the program's windows is the focused window.
    virtual bool isActive() const { return true; }
    // True when some window of the program is on screen.
    virtual bool hasVisibleWindows() const = 0;
    // The desktop's store of secrets (the keychain's backend).
    virtual std::shared_ptr<SecretStore> secretStore() = 0;
    // Makes the web views of the extension, the web app and Canvas tabs.
    virtual WebViewFactory& webViews() = 0;
    // Opens web and mail links in the desktop's default applications.
    virtual UriOpener& uriOpener() = 0;
    // The shared web session's cookies.
    virtual CookieStore& cookieStore() = 0;
    // The program's own HTTP requests.
    virtual HttpClient& http() = 0;
    // The menu bar, the tray item and the launcher badge; null where the
    // desktop has none.
    virtual MenuBarHost* menuBar() { return nullptr; }
    virtual StatusItemHost* statusItem() { return nullptr; }
    virtual DockTileHost* dockTile() { return nullptr; }

    // The desktop's alert and file panels. The default answers every panel
    // as dismissed without showing anything.
    virtual Panels& panels();
    // A popover-like window of the given content size; nothing when the
    // desktop has none.
    virtual std::unique_ptr<PopupWindow> makePopupWindow(int width, int height)
    {
        (void)width;
        (void)height;
        return nullptr;
    }
    // Shows a file selected in the desktop's file manager; whether that
    // works is not looked at.
    virtual void revealFile(const std::filesystem::path& file) { (void)file; }

    // Reading other programs' windows (front program, accessibility,
    // pictures, text recognition, global shortcuts); nothing where the
    // desktop offers none.
    virtual ScreenServices* screenServices() { return nullptr; }
    // The program's visible windows, in the desktop's window-list order.
    virtual std::vector<WindowDescription> visibleWindows() const { return {}; }
    // Synthetic input on the desktop and the watcher of the student's own
    // input, sharing one record of what the program posted; absent where the
    // desktop allows neither.
    virtual std::shared_ptr<InputPoster> inputPoster() { return nullptr; }
    virtual std::shared_ptr<StudentInputSource> studentInput() { return nullptr; }
    // The program's alert dialogs; absent without a display.
    virtual DialogHost* dialogs() { return nullptr; }
    // Wakes from sleep, and the desktop's notifications; absent where the
    // desktop has neither.
    virtual WakeWatcher* wakeWatcher() { return nullptr; }
    virtual Notifications* notifications() { return nullptr; }
    // What the computer-use agent acts on: one web view (found afresh
    // through `find`, nullptr once it has gone) and the whole desktop;
    // absent where the desktop allows no synthetic input.
    virtual std::shared_ptr<BrowserSurface> browserSurface(std::function<WebView*()> find)
    {
        (void)find;
        return nullptr;
    }
    virtual std::shared_ptr<ComputerDesktop> computerDesktop() { return nullptr; }
};

} // namespace orvel
