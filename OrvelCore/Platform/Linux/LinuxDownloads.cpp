#include "OrvelCore/Platform/Linux/LinuxDownloads.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"

#include <atomic>
#include <memory>

namespace orvel {

namespace {

std::atomic<DownloadDelegate::Id> nextDownloadID{1};

// What one download keeps while it runs; freed with the download.
struct Running {
    std::weak_ptr<DownloadDelegate> delegate;
    DownloadDelegate::Id id = 0;
    bool failed = false;
};

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data)
{
    auto* running = static_cast<Running*>(data);
    auto delegate = running->delegate.lock();
    auto destination = delegate ? delegate->decideDestination(running->id, suggested ? suggested : "") : std::nullopt;
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // A file that appeared under the chosen name since it was chosen is
    // left alone: the download fails instead.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, destination->c_str());
    return TRUE;
}

void failed(WebKitDownload*, GError* error, gpointer data)
{
    auto* running = static_cast<Running*>(data);
    running->failed = true;
    if (auto delegate = running->delegate.lock())
        delegate->downloadFailed(running->id, error && error->message ? error->message : "The download failed.");
}

void finished(WebKitDownload*, gpointer data)
{
    // The engine reports a failure and then the end; only a download that
    // did not fail has finished.
    auto* running = static_cast<Running*>(data);
    if (running->failed)
        return;
    if (auto delegate = running->delegate.lock())
        delegate->downloadFinished(running->id);
}

void started(WebKitNetworkSession*, WebKitDownload* download, gpointer)
{
    WebKitWebView* view = webkit_download_get_web_view(download);
    LinuxWebView* owner = view ? LinuxWebView::from(view) : nullptr;
    std::shared_ptr<DownloadDelegate> delegate = owner ? owner->downloads.lock() : nullptr;
    if (!delegate) {
        webkit_download_cancel(download);
        return;
    }
    auto* running = new Running{delegate, nextDownloadID++, false};
    g_object_set_data_full(G_OBJECT(download), "orvel-download", running,
                           [](gpointer p) { delete static_cast<Running*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), running);
    g_signal_connect(download, "failed", G_CALLBACK(failed), running);
    g_signal_connect(download, "finished", G_CALLBACK(finished), running);
}

} // namespace

void connectDownloads(WebKitNetworkSession* session)
{
    g_signal_connect(session, "download-started", G_CALLBACK(started), nullptr);
}

} // namespace orvel
