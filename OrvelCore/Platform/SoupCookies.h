#pragma once

#include "OrvelCore/Platform/CookieStore.h"

#include <libsoup/soup.h>

namespace orvel {

// Between the program's cookie records and libsoup's, which both the web
// engine's store and the Set-Cookie parser speak.
Cookie cookieFromSoup(SoupCookie* soup);
// A new SoupCookie; the caller frees it.
SoupCookie* cookieToSoup(const Cookie& cookie);

} // namespace orvel
