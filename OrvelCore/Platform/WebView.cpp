#include "OrvelCore/Platform/WebView.h"

namespace orvel {

const char* contentWorldName(ContentWorld world)
{
    switch (world) {
    case ContentWorld::page:
        return nullptr;
    case ContentWorld::extension:
        return "orvel-extension";
    case ContentWorld::client:
        return "orvel-computer";
    }
    return nullptr;
}

void WebView::callTextFunction(const std::string& body, const Json& arguments, ContentWorld world,
                               std::function<void(ScriptResult)> done)
{
    callAsyncFunction(body, arguments, world, [done = std::move(done)](ScriptResult result) {
        if (result.value && result.value->is_string())
            result.text = ScriptText(std::move(result.value->get_ref<std::string&>()));
        result.value.reset();
        done(std::move(result));
    });
}

} // namespace orvel
