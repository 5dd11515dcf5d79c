#pragma once

#include "OrvelCore/Platform/StatusItem.h"

#include <gio/gio.h>

#include <string>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace orvel {

// The tray item as a StatusNotifierItem on the session bus: it owns
// "org.kde.StatusNotifierItem-<pid>-<n>", exports /StatusNotifierItem, and
// registers with the desktop's StatusNotifierWatcher whenever one appears.
// Its menu is exported with dbusmenu at /MenuBar and rebuilt each time a
// tray is about to show it; the item takes its name and registers only once
// the menu answers on the bus, since a tray reads the menu right away. Hosts draw pixmaps as they are, so the icon is
// given in a light colour; the title travels as the Ayatana label.
class LinuxStatusItem final : public StatusItemHost {
public:
    explicit LinuxStatusItem(std::string id);
    ~LinuxStatusItem() override;

    void install() override;
    void setIcon(std::vector<Pixmap> sizes, const std::string& description) override;
    void setTitle(const std::string& title) override;
    void setTooltip(const std::string& tooltip) override;

    const std::string& busName() const { return busName_; }
    static constexpr const char* objectPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    // Rebuilds the exported menu from `menuItems`.
    void rebuildMenu();

private:
    static void methodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError** error, gpointer self);
    void emit(const char* signal, GVariant* parameters = nullptr);
    void checkMenuExported();
    void menuExported();
    void registerWithWatcher();
    GVariant* pixmaps() const;

    std::string id_;
    std::string busName_;
    GDBusConnection* connection_ = nullptr;
    guint objectID_ = 0;
    guint nameID_ = 0;
    guint watchID_ = 0;
    GCancellable* menuCheck_ = nullptr;
    guint menuRetry_ = 0;
    int menuChecks_ = 0;
    DbusmenuServer* menuServer_ = nullptr;
    DbusmenuMenuitem* menuRoot_ = nullptr;
    std::vector<Pixmap> icon_;
    std::string description_;
    std::string title_;
    std::string tooltip_;
};

// The launcher badge through the Unity LauncherEntry protocol: an Update
// signal carrying the count for the program's desktop entry, and a Query
// method that answers the last one.
class LinuxLauncherEntry final : public DockTileHost {
public:
    explicit LinuxLauncherEntry(std::string desktopID);
    ~LinuxLauncherEntry() override;
    void setBadgeCount(int64_t count) override;

    static constexpr const char* objectPath = "/com/orvel/ai/mac/LauncherEntry";

private:
    GVariant* properties() const;
    std::string appURI_;
    GDBusConnection* connection_ = nullptr;
    guint objectID_ = 0;
    int64_t count_ = 0;
};

} // namespace orvel
