#include "OrvelCore/Platform/UriOpener.h"

#include "OrvelCore/Foundation/Log.h"

namespace orvel {

bool UriOpener::isAllowed(const Url& url)
{
    // Schemes are compared in lower case: "HTTPS" is the same scheme.
    const std::string& scheme = url.scheme();
    if (scheme == "mailto")
        return true;
    return (scheme == "http" || scheme == "https") && url.hasHost() && !url.host().empty();
}

bool UriOpener::openInBrowser(const Url& url)
{
    if (!isAllowed(url)) {
        // Only the scheme is logged: the rest of the URL may carry a token.
        Log::write("warn", "Refused to open a \"" + url.scheme() + "\" link outside Orvel: only web and mail links are opened.");
        return false;
    }
    launchDefault(url.text());
    return true;
}

} // namespace orvel
