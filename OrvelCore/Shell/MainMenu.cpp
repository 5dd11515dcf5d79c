/*
 * Describes the menu bar and the tray menu as plain data: titles, action names and shortcuts. No
 * action runs here; its name is the only link to the code that carries it out. Some names occur in
 * several entries, so renaming an action means changing each of them as well as its handler. Both
 * menus are put together from the same small helpers, which differ in whether an entry is marked
 * as standard.
 */
#include "OrvelCore/Shell/MainMenu.h"

namespace orvel {

namespace {

// Leaving out the keys gives an entry without a shortcut. Several keys may be given for one
// action, as Zoom In does with plus and equal, so that it also works without Shift on keyboards
// where the two share a key.
MenuItem item(std::string title, std::string action, std::vector<std::string> keys = {})
{
    MenuItem i;
    i.title = std::move(title);
    i.action = std::move(action);
    i.accelerators = std::move(keys);
    return i;
}

// An item whose action the desktop adapter carries out on the focused window.
MenuItem standard(std::string title, std::string action, std::vector<std::string> keys = {})
{
    // Filled in by item(), so both kinds of entry get the same fields and differ only in the flag
    // set next.
    MenuItem i = item(std::move(title), std::move(action), std::move(keys));
    i.standard = true;
    return i;
}

MenuItem separator() { return MenuItem::separator(); }

} // namespace

// Every call returns new menus, so a caller may change its result without touching another's.
// Where an action is listed twice, only one entry carries the shortcut: newChat has Ctrl+N under
// File and none as "Ask Orvel" under Go, and openCanvas has its keys under File and none under
// Canvas. Shortcuts name the key, such as "comma" or "bracketleft", and do not use the character
// itself.
std::vector<Menu> MainMenu::build()
{
    // The open-at-login item's check mark follows its action's state.
    MenuItem openAtLogin = item("Open Orvel at Login", openAtLoginItem);
    // Flags have to be set before the return below, because the menu list takes a copy of the
    // item.
    openAtLogin.checkable = true;
    MenuItem signOut = item("Sign Out", signOutItem);
    // The sign-in state is not looked at here: the entry is in every result, and the flag lets it
    // be hidden later.
    signOut.hideable = true;

    // The Mac's Services, Hide, Hide Others and Show All have no
    // counterpart on this desktop and are left out.
    return {
        {"Orvel",
         {
             standard("About Orvel", "orderFrontStandardAboutPanel"),
             item("Check for Updates…", "checkForUpdates"),
             separator(),
             item("Settings…", "showSettings", {"<Control>comma"}),
             openAtLogin,
             signOut,
             separator(),
             standard("Quit Orvel", "terminate", {"<Control>q"}),
         }},
        {"File",
         {
             item("New Chat", "newChat", {"<Control>n"}),
             item("Open Canvas", "openCanvas", {"<Control><Shift>k"}),
             separator(),
             standard("Close Window", "performClose", {"<Control>w"}),
         }},
        {"Edit",
         {
             standard("Undo", "undo", {"<Control>z"}),
             standard("Redo", "redo", {"<Control><Shift>z"}),
             separator(),
             standard("Cut", "cut", {"<Control>x"}),
             standard("Copy", "copy", {"<Control>c"}),
             standard("Paste", "paste", {"<Control>v"}),
             standard("Paste and Match Style", "pasteAsPlainText", {"<Control><Alt><Shift>v"}),
             standard("Select All", "selectAll", {"<Control>a"}),
         }},
        {"View",
         {
             item("Reload Page", "reloadPage", {"<Control>r"}),
             separator(),
             item("Actual Size", "actualSize", {"<Control>0"}),
             item("Zoom In", "zoomIn", {"<Control>plus", "<Control>equal"}),
             item("Zoom Out", "zoomOut", {"<Control>minus"}),
             separator(),
             standard("Enter Full Screen", "toggleFullScreen", {"F11"}),
         }},
        {"Go",
         {
             item("Back", "goBack", {"<Alt>Left", "<Control>bracketleft"}),
             item("Forward", "goForward", {"<Alt>Right", "<Control>bracketright"}),
             separator(),
             item("Home", "goHome", {"<Control><Shift>h"}),
             item("Ask Orvel", "newChat"),
         }},
        {"Canvas",
         {
             item("Connect Canvas…", "connectCanvas"),
             item("Open Canvas", "openCanvas"),
             item("Sync Now", "syncNow", {"<Control><Shift>s"}),
             item("Your Courses and This Week", "showPopup", {"<Control><Shift>l"}),
             separator(),
             item("Canvas Settings…", "openCanvasSettings"),
         }},
        {"Tools",
         {
             item("Ask About My Screen", "askAboutScreen", {"<Control><Alt>l"}),
             item("Let Orvel Do It…", "letOrvelDoIt", {"<Control><Alt>k"}),
         }},
        {"Window",
         {
             standard("Minimize", "performMiniaturize", {"<Control>m"}),
             standard("Zoom", "performZoom"),
             separator(),
             item("Orvel", "showMainWindow", {"<Control>1"}),
             standard("Bring All to Front", "arrangeInFront"),
         }},
        {"Help",
         {
             item("Orvel Help", "openHelp", {"<Control>question", "F1"}),
             item("Privacy Policy", "openPrivacy"),
             item("Terms", "openTerms"),
         }},
    };
}

// Uses action names that build() also uses, so an entry here and its counterpart in the menu bar
// ask for the same thing even where the titles differ: "Open Orvel" here and "Orvel" in the Window
// menu are both showMainWindow.
std::vector<MenuItem> MainMenu::statusMenu()
{
    return {
        item("Open Orvel", "showMainWindow"),
        item("Open Canvas", "openCanvas"),
        item("Ask About My Screen", "askAboutScreen"),
        item("Let Orvel Do It…", "letOrvelDoIt"),
        item("Sync Now", "syncNow"),
        separator(),
        standard("Quit Orvel", "terminate"),
    };
}

} // namespace orvel
