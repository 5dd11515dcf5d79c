#include "OrvelCore/ScreenContext/AccessibilityReader.h"

#include "OrvelCore/Foundation/Text.h"

#include <deque>
#include <unordered_set>

namespace orvel {

bool AccessibilityReader::isTextRole(AxRole role)
{
    switch (role) {
    case AxRole::label:
    case AxRole::staticText:
    case AxRole::text:
    case AxRole::entry:
    case AxRole::heading:
    case AxRole::link:
    case AxRole::tableCell:
    case AxRole::listItem:
    case AxRole::documentText:
    // Web engines give a page's words as the text of its blocks, not of
    // static-text leaves.
    case AxRole::paragraph:
    case AxRole::section:
    case AxRole::caption:
    case AxRole::blockQuote:
        return true;
    default:
        return false;
    }
}

bool AccessibilityReader::isSkippedRole(AxRole role)
{
    switch (role) {
    case AxRole::menuBar:
    case AxRole::menu:
    case AxRole::menuItem:
    case AxRole::checkMenuItem:
    case AxRole::radioMenuItem:
    case AxRole::toolBar:
    case AxRole::pageTabList:
    case AxRole::scrollBar:
    case AxRole::pushButton:
    case AxRole::toggleButton:
    case AxRole::comboBox:
    case AxRole::checkBox:
    case AxRole::radioButton:
    case AxRole::slider:
    case AxRole::spinButton:
    case AxRole::image:
    case AxRole::icon:
    case AxRole::separator:
    // A password field's text is the password itself on some toolkits: it
    // is never read, nor a selection in it.
    case AxRole::passwordText:
        return true;
    default:
        return false;
    }
}

AxNode* AccessibilityReader::frontWindow(const std::vector<std::unique_ptr<AxNode>>& windows)
{
    for (const auto& window : windows)
        if (window && window->isActive())
            return window.get();
    for (const auto& window : windows)
        if (window && window->isShowing())
            return window.get();
    return nullptr;
}

ScreenReading AccessibilityReader::readWindow(AxNode& window, const RunningApp& app, const Clock& now)
{
    ScreenReading reading;
    reading.appName = app.name.value_or(ScreenReading::unnamedApp);
    reading.bundleID = app.bundleID;
    reading.windowTitle = window.name();
    reading.source = ScreenReading::Source::accessibility;

    if (auto document = window.documentURL())
        reading.url = Url::parse(*document);

    const auto deadline = now() + walkTime;
    // The queue holds the elements still to visit as (parent, index), so
    // that each child is fetched in its own step of the walk.
    struct Pending {
        std::shared_ptr<AxNode> parent;
        int index;
    };
    std::deque<Pending> queue;
    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    size_t visited = 0;
    size_t collected = 0;
    bool focusFound = false;
    std::optional<std::string> firstSelection;

    // The window itself is the first element of the walk.
    std::shared_ptr<AxNode> first(&window, [](AxNode*) {});
    bool atWindow = true;
    for (;;) {
        if (!atWindow && queue.empty())
            break;
        if (visited >= maxElements || collected >= maxCharacters || now() >= deadline)
            break;
        std::shared_ptr<AxNode> node;
        if (atWindow) {
            atWindow = false;
            node = first;
        } else {
            Pending next = std::move(queue.front());
            queue.pop_front();
            node = std::shared_ptr<AxNode>(next.parent->child(next.index));
        }
        ++visited; // an element that could not be had counts too
        if (!node)
            continue;
        const AxRole role = node->role();
        if (isSkippedRole(role))
            continue;
        if (role == AxRole::documentWeb && !reading.url) {
            if (auto address = node->documentURL())
                reading.url = Url::parse(*address);
        }
        if (isTextRole(role)) {
            // The selection of the focused element: only text elements hold
            // one, and the first focused one is the focus. Toolkits drop the
            // focus of a window that is no longer active (our panel comes to
            // the front before the read), so without a focused element the
            // first selection in reading order stands in for it.
            if (!focusFound) {
                if (node->isFocused()) {
                    focusFound = true;
                    if (auto selection = node->selectedText(); selection && !text::trimmed(*selection).empty())
                        reading.selectedText = *selection;
                } else if (!firstSelection) {
                    if (auto selection = node->selectedText(); selection && !text::trimmed(*selection).empty())
                        firstSelection = *selection;
                }
            }
            for (auto read : {&AxNode::text, &AxNode::name, &AxNode::description}) {
                auto value = (node.get()->*read)();
                if (!value)
                    continue;
                std::string piece = text::trimmed(*value);
                const size_t length = text::length(piece);
                if (length < shortestPiece || seen.contains(piece))
                    continue;
                seen.insert(piece);
                lines.push_back(piece);
                collected += length + 1;
                break;
            }
        }
        const int count = node->childCount();
        for (int i = 0; i < count; ++i)
            queue.push_back(Pending{node, i});
    }

    if (!focusFound && firstSelection)
        reading.selectedText = std::move(firstSelection);

    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            joined += '\n';
        joined += lines[i];
    }
    reading.text = text::prefix(joined, ScreenReading::maxText);
    return reading;
}

Task<std::optional<ScreenReading>> AccessibilityReader::read(AccessibilityService& service, RunningApp app, Clock now)
{
    std::optional<ScreenReading> result;
    co_await service.withWindows(app.pid, [&result, &app, &now](std::vector<std::unique_ptr<AxNode>>& windows) {
        if (AxNode* window = frontWindow(windows))
            result = readWindow(*window, app, now);
    });
    co_return result;
}

} // namespace orvel
