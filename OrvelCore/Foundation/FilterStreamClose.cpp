/*
 * Closes a filter stream by closing its base stream asynchronously, with a GTask carrying the
 * result from baseClosed to the finish function.
 */
#include "OrvelCore/Foundation/FilterStreamClose.h"

namespace orvel {

namespace {

void baseClosed(GObject* source, GAsyncResult* result, gpointer data)
{
    GTask* task = G_TASK(data);
    GError* error = nullptr;
    if (g_input_stream_close_finish(G_INPUT_STREAM(source), result, &error))
        g_task_return_boolean(task, TRUE);
    else
        g_task_return_error(task, error);
    g_object_unref(task);
}

} // namespace

void closeBaseStreamAsync(GInputStream* stream, int priority, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data)
{
    // The task gets no cancellable of its own: once cancelled, it would report that instead of the
    // base stream's real result. baseClosed drops this reference.
    GTask* task = g_task_new(stream, nullptr, callback, data);
    g_input_stream_close_async(g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream)), priority,
                               cancellable, baseClosed, task);
}

gboolean closeBaseStreamFinish(GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_boolean(G_TASK(result), error);
}

} // namespace orvel
