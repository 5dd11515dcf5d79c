// Canvas windows as the extension's browser tabs.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

namespace orvel {

bool ExtensionRuntime::isActive(const TabRecord& record) const
{
    if (!record.tab)
        return false;
    Window* window = record.tab->window();
    return window && window->isVisible();
}

Json ExtensionRuntime::tabJSON(const TabRecord& record) const
{
    bool active = isActive(record);
    return {
        {"id", record.id},          {"index", 0},           {"windowId", record.id},     {"url", record.url},
        {"title", record.title},    {"status", record.status}, {"active", active},    {"highlighted", active},
        {"selected", active},       {"pinned", false},      {"incognito", false},       {"discarded", false},
        {"autoDiscardable", true},  {"groupId", -1},
    };
}

} // namespace orvel
