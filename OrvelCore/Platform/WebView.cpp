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

} // namespace orvel
