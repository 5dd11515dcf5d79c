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
    std::deque<std::unique_ptr<AxNode>> queue;
    AxNode* current = &window;
    bool first = true;
    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    size_t visited = 0;
    size_t collected = 0;
    bool selectionLooked = false;

    for (;;) {
        // The window itself is the first element; the rest come from the queue.
        std::unique_ptr<AxNode> owned;
        if (first) {
            first = false;
        } else {
            if (queue.empty())
                break;
            if (visited >= maxElements || collected >= maxCharacters || now() >= deadline)
                break;
            owned = std::move(queue.front());
            queue.pop_front();
            current = owned.get();
        }
        if (visited >= maxElements || collected >= maxCharacters || now() >= deadline)
            break;
        AxNode& node = *current;
        const AxRole role = node.role();
        ++visited;
        if (isSkippedRole(role))
            continue;
        if (role == AxRole::documentWeb && !reading.url) {
            if (auto address = node.documentURL())
                reading.url = Url::parse(*address);
        }
        if (isTextRole(role)) {
            // The selection of the focused element: only text elements hold
            // one, and the first focused one is the focus.
            if (!selectionLooked && node.isFocused()) {
                selectionLooked = true;
                if (auto selection = node.selectedText(); selection && !text::trimmed(*selection).empty())
                    reading.selectedText = *selection;
            }
            for (auto read : {&AxNode::text, &AxNode::name, &AxNode::description}) {
                auto value = (node.*read)();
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
        for (auto& child : node.children())
            if (child)
                queue.push_back(std::move(child));
    }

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
