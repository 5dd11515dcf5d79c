#pragma once

#include "OrvelCore/Foundation/Url.h"

#include <string>

namespace orvel {

// Hands URLs to the desktop's default applications (the default browser,
// the mail program). Every URL the program sends outside goes through
// `openInBrowser`, which lets only web and mail links through: a page must
// not be able to start whatever local program claims some other scheme.
class UriOpener {
public:
    virtual ~UriOpener() = default;

    // Opens an http, https or mailto URL in its default application and
    // returns true; refuses (and logs) every other URL. Whether the desktop
    // then manages to open it is not looked at.
    bool openInBrowser(const Url& url);

    // True for the URLs `openInBrowser` hands over: http and https with a
    // host, and mailto.
    static bool isAllowed(const Url& url);

protected:
    // Launches the default handler for the URI's scheme.
    virtual void launchDefault(const std::string& uri) = 0;
};

} // namespace orvel
