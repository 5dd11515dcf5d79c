/*
 * Names the script worlds and builds text calls on `callAsyncFunction`, merging both parameter
 * sets into one object and moving a string result from `value` to `text`.
 */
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

void WebView::callTextFunction(const std::string& body, const Json& constants, const Json& arguments,
                               ContentWorld world, std::function<void(ScriptResult)> done)
{
    Json all = arguments.is_object() ? arguments : Json::object();
    // Constants are merged last and win a name clash: arguments {"a":1} with constants {"a":2}
    // pass a as 2.
    if (constants.is_object())
        for (const auto& [name, value] : constants.items())
            all[name] = value;
    callAsyncFunction(body, all, world, [done = std::move(done)](ScriptResult result) {
        if (result.value && result.value->is_string())
            result.text = ScriptText(std::move(result.value->get_ref<std::string&>()));
        // Cleared only after the string has been moved out; this also discards results that are
        // not text.
        result.value.reset();
        done(std::move(result));
    });
}

} // namespace orvel
