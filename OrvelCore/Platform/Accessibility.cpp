#include "OrvelCore/Platform/Accessibility.h"

#include <algorithm>

namespace orvel {

namespace {

bool isField(AxRole role)
{
    switch (role) {
    case AxRole::text:
    case AxRole::entry:
    case AxRole::documentText:
    case AxRole::spinButton:
        return true;
    default:
        return false;
    }
}

// Elements that Enter or Space presses when they have the focus.
bool isPressable(AxRole role)
{
    switch (role) {
    case AxRole::pushButton:
    case AxRole::toggleButton:
    case AxRole::checkBox:
    case AxRole::radioButton:
    case AxRole::link:
    case AxRole::menuItem:
    case AxRole::checkMenuItem:
    case AxRole::radioMenuItem:
    case AxRole::comboBox:
    case AxRole::listItem:
    case AxRole::tableCell:
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<std::string> accessibleParts(AxNode& node)
{
    std::vector<std::string> parts;
    // A button's name and text are the same words: each once.
    auto add = [&parts](const std::optional<std::string>& value) {
        if (value && !value->empty() && std::find(parts.begin(), parts.end(), *value) == parts.end())
            parts.push_back(*value);
    };
    add(node.name());
    add(node.description());
    // A password field's text is its secret.
    if (node.role() != AxRole::passwordText)
        add(node.text());
    return parts;
}

AxNode* windowTitled(std::vector<std::unique_ptr<AxNode>>& windows, const std::string& title)
{
    if (!title.empty())
        for (auto& w : windows)
            if (w->name() && *w->name() == title)
                return w.get();
    for (auto& w : windows)
        if (w->isActive())
            return w.get();
    return windows.empty() ? nullptr : windows.front().get();
}

FocusedElement searchFocus(AxNode& window, bool wantPressed, size_t limit)
{
    FocusedElement found;
    found.kind = FocusedElement::Kind::unseen;
    struct Item {
        std::unique_ptr<AxNode> node;
        // Some toolkits put the focus on an inner part of a field.
        bool insidePassword;
        bool insideField;
    };
    std::vector<Item> queue;
    for (auto& child : window.children())
        queue.push_back({std::move(child), false, false});
    std::unique_ptr<AxNode> defaultButton;
    std::optional<Item> focused;
    size_t visited = 0;
    while (!queue.empty()) {
        if (visited >= limit) {
            found.mayHavePassword = true;
            break;
        }
        Item item = std::move(queue.back());
        queue.pop_back();
        ++visited;
        const AxRole role = item.node->role();
        // Not `isShowing`: a field scrolled out of view still takes the
        // keys, and GTK 4.8 marks only windows as showing.
        const bool shown = item.node->isVisible();
        if (role == AxRole::passwordText && shown)
            found.mayHavePassword = true;
        if (wantPressed && !defaultButton && isPressable(role) && item.node->isDefault())
            defaultButton = std::move(item.node);
        else if (!focused && item.node->isFocused())
            focused = std::move(item);
        // For a field, the rest of the tree may still hold the default button.
        if (focused && (!wantPressed || defaultButton || !(focused->insideField || isField(focused->node->role()))))
            break;
        if (!item.node || !shown)
            continue;
        const bool password = item.insidePassword || role == AxRole::passwordText;
        const bool field = item.insideField || isField(role);
        for (auto& child : item.node->children())
            queue.push_back({std::move(child), password, field});
    }
    if (!focused)
        return found;
    const AxRole role = focused->node->role();
    if (focused->insidePassword || role == AxRole::passwordText)
        found.kind = FocusedElement::Kind::password;
    else if (focused->insideField || isField(role)) {
        found.kind = FocusedElement::Kind::field;
        if (defaultButton)
            found.pressed = accessibleParts(*defaultButton);
    } else if (isPressable(role)) {
        found.kind = FocusedElement::Kind::control;
        found.pressed = accessibleParts(*focused->node);
    } else
        found.kind = FocusedElement::Kind::other;
    return found;
}

} // namespace orvel
