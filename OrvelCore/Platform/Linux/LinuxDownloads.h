#pragma once

#include <webkit/webkit.h>

namespace orvel {

// Hands every download of the session's web views to the download delegate
// of the view it came from (`WebView::downloads`). A download whose view has
// no delegate, or none any more, is cancelled; an existing file is never
// overwritten.
void connectDownloads(WebKitNetworkSession* session);

} // namespace orvel
