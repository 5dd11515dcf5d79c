#pragma once

#include "OrvelCore/Foundation/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The roles of accessible elements that reading a window tells apart;
// every other role is `other`.
enum class AxRole {
    other,
    frame,
    window,
    dialog,
    panel,
    label,
    staticText,
    text,
    entry,
    heading,
    link,
    tableCell,
    listItem,
    documentText,
    paragraph,
    section,
    caption,
    blockQuote,
    documentWeb,
    documentFrame,
    menuBar,
    menu,
    menuItem,
    checkMenuItem,
    radioMenuItem,
    toolBar,
    pageTabList,
    scrollBar,
    pushButton,
    toggleButton,
    comboBox,
    checkBox,
    radioButton,
    slider,
    spinButton,
    image,
    icon,
    separator,
    passwordText,
};

// One element of another program's accessibility tree. An element whose
// contents the toolkit marks as secret has the role `passwordText`. Every call may ask
// the other program and wait for it (up to the service's time-out); a call
// that fails or times out answers nothing. Used only on the service's
// worker thread.
class AxNode {
public:
    virtual ~AxNode() = default;
    virtual AxRole role() = 0;
    virtual std::optional<std::string> name() = 0;
    virtual std::optional<std::string> description() = 0;
    // The element's text contents, when it has any.
    virtual std::optional<std::string> text() = 0;
    // The selected part of the element's text, when it has one.
    virtual std::optional<std::string> selectedText() = 0;
    // The address of the document the element shows, when it is a document.
    virtual std::optional<std::string> documentURL() = 0;
    virtual bool isActive() = 0;
    virtual bool isShowing() = 0;
    // Not hidden, though perhaps scrolled out of view or covered.
    virtual bool isVisible() { return isShowing(); }
    virtual bool isFocused() = 0;
    // Whether the element is its window's default button (the one Enter
    // presses from a field); toolkits that do not mark one answer false.
    virtual bool isDefault() { return false; }
    // Children are fetched one at a time: a container with thousands of
    // them would otherwise hold a bounded walk up before it reads any.
    virtual int childCount() = 0;
    // Nothing when the child cannot be had (it went away, or a time-out).
    virtual std::unique_ptr<AxNode> child(int index) = 0;

    std::vector<std::unique_ptr<AxNode>> children()
    {
        std::vector<std::unique_ptr<AxNode>> out;
        const int count = childCount();
        for (int i = 0; i < count; ++i)
            if (auto node = child(i))
                out.push_back(std::move(node));
        return out;
    }
    // The child that covers a point given relative to the element's
    // top-level window; nothing when no child is there.
    virtual std::unique_ptr<AxNode> childAtPoint(int x, int y)
    {
        (void)x;
        (void)y;
        return nullptr;
    }
};

// The name, description and (for anything but a password field) the text
// of an element, those that are not empty, each once.
std::vector<std::string> accessibleParts(AxNode& node);

// Of a program's top-level elements, the window titled `title`, else the
// active one, else the first; nothing without windows.
AxNode* windowTitled(std::vector<std::unique_ptr<AxNode>>& windows, const std::string& title);

// What holds the keyboard focus in a window, as its program's
// accessibility tree tells it.
struct FocusedElement {
    enum class Kind {
        // The program could not be asked (no tree, not reachable).
        unknown,
        // The tree answers, but no element in it reports the focus.
        unseen,
        // A text field, a password field, something Enter or Space presses
        // (a button, a link), anything else.
        field,
        password,
        control,
        other,
    };
    Kind kind = Kind::unknown;
    // For a control, its parts; for a field, the parts of the window's
    // default button when one is marked.
    std::vector<std::string> pressed;
    // A visible password field was met, or the search stopped at its limit
    // before it had seen the whole window (so one may be there).
    bool mayHavePassword = false;
};

// Searches the visible part of a window's tree for the focused element,
// visiting at most `limit` elements; `wantPressed` also reads what Enter
// would press (which for a field means looking on for the default button).
FocusedElement searchFocus(AxNode& window, bool wantPressed, size_t limit = 3000);

// The accessibility interface of the desktop.
class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;
    // Runs `job` on the service's own worker thread with the top-level
    // elements (windows) of the program with process id `pid`, an empty list
    // when it has none or cannot be reached. The task ends once the job has
    // run; the job must not touch main-thread state.
    virtual Task<void> withWindows(int pid, std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job) = 0;
};

} // namespace orvel
