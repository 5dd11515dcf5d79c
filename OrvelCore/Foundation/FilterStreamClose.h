// The async close of a filter stream over a stream that must be closed
// where it lives: the default close_async of GInputStream runs the close on
// a worker thread, which a network stream of the main thread does not
// allow. These close the base stream with its own async close instead.
#pragma once

#include <gio/gio.h>

namespace orvel {

// A GInputStreamClass close_async / close_finish pair for a
// GFilterInputStream subclass that owns its base stream.
void closeBaseStreamAsync(GInputStream* stream, int priority, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data);
gboolean closeBaseStreamFinish(GInputStream* stream, GAsyncResult* result, GError** error);

} // namespace orvel
