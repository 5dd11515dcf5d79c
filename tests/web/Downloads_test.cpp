// Downloads of a real web view: they land in the Downloads folder under a
// free name, never over a file that is there, and only for views that have
// somewhere to put them.
#include "OrvelCore/ExtensionHost/DownloadController.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Foundation/Files.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// A libsoup server on the loopback hands out attachments whose name and body come from the query,
// and the tests load such addresses in WebKitGTK views. A view given the fixture's
// DownloadController saves the attachment in a folder inside the test's temporary directory, and
// the controller's callback then adds the file's path to `revealed`. Server, views and downloads
// all run on the GLib main loop, so nothing happens until a test pumps it; a test starts its
// loads, pumps until `revealed` or its own counter shows the end, then looks at the disk.
class DownloadsWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "data", dir / "cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);

        // Serves attachments: /file?name=N&body=B.
        server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(
            server, "/file",
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable* query, gpointer) {
                // The query table is null for an address without a query, so both lookups are
                // guarded; a missing name becomes "file" and a missing body an empty one.
                const char* name = query ? static_cast<const char*>(g_hash_table_lookup(query, "name")) : nullptr;
                const char* body = query ? static_cast<const char*>(g_hash_table_lookup(query, "body")) : nullptr;
                SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
                // Made without free functions: the keys and values belong to the literals and the
                // query, so destroying the table frees nothing else. By then the header has its
                // own text.
                GHashTable* params = g_hash_table_new(g_str_hash, g_str_equal);
                g_hash_table_insert(params, const_cast<char*>("filename"), const_cast<char*>(name ? name : "file"));
                soup_message_headers_set_content_disposition(headers, "attachment", params);
                g_hash_table_destroy(params);
                std::string text = body ? body : "";
                // The response is sent after this handler returns and `text` is gone, so libsoup
                // has to take a copy.
                soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, text.data(),
                                                 text.size());
                soup_server_message_set_status(message, 200, nullptr);
            },
            nullptr, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free port, so runs side by side don't collide; the real
        // one has to be read back below.
        ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            << (error ? error->message : "");
        GSList* uris = soup_server_get_uris(server);
        char* base = g_uri_to_string(static_cast<GUri*>(uris->data));
        origin = base;
        g_free(base);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (!origin.empty() && origin.back() == '/')
            origin.pop_back();

        folder = dir / "Downloads";
        downloads = std::make_shared<DownloadController>([this](const fs::path& file) { revealed.push_back(file); },
                                                         folder);
    }
    void TearDown() override
    {
        // The views go while the server they load from still exists. `server` is null when SetUp
        // skipped the test, because TearDown runs even then.
        views.clear();
        if (server)
            g_object_unref(server);
    }
    WebView& newView(bool withDownloads)
    {
        views.push_back(factory->makeWebView(WebViewConfiguration{}));
        if (withDownloads)
            views.back()->downloads = downloads;
        return *views.back();
    }
    std::string fileURL(const std::string& name, const std::string& body)
    {
        // With no extra characters allowed, "/" and "&" are escaped too: "../escape.txt" travels
        // as "..%2Fescape.txt", and the handler gets it back decoded, so the awkward name reaches
        // the view in the Content-Disposition header and not as part of the path.
        char* n = g_uri_escape_string(name.c_str(), nullptr, FALSE);
        char* b = g_uri_escape_string(body.c_str(), nullptr, FALSE);
        std::string url = origin + "/file?name=" + n + "&body=" + b;
        g_free(n);
        g_free(b);
        return url;
    }
    std::string contents(const fs::path& path) { return files::readText(path).value_or("(missing)"); }

    test::TempDir dir;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    SoupServer* server = nullptr;
    std::string origin;
    fs::path folder;
    std::shared_ptr<DownloadController> downloads;
    std::vector<fs::path> revealed;
    std::vector<std::unique_ptr<WebView>> views;
};

} // namespace

TEST_F(DownloadsWebTest, AnAttachmentLandsUnderAFreeNameBesideTheFileOfTheSameName)
{
    fs::create_directories(folder);
    std::ofstream(folder / "notes.pdf") << "the student's own notes";
    WebView& view = newView(true);
    view.load(fileURL("notes.pdf", "downloaded notes"));
    ASSERT_TRUE(test::pumpUntil([&] { return !revealed.empty(); }, 20000));
    // "notes.pdf" is taken, so the number goes before the extension.
    EXPECT_EQ(revealed, (std::vector<fs::path>{folder / "notes 2.pdf"}));
    EXPECT_EQ(contents(folder / "notes 2.pdf"), "downloaded notes");
    EXPECT_EQ(contents(folder / "notes.pdf"), "the student's own notes");
    EXPECT_TRUE(downloads->destinations().empty());
}

TEST_F(DownloadsWebTest, TwoDownloadsOfOneNameAtOnceGetTwoFiles)
{
    WebView& first = newView(true);
    WebView& second = newView(true);
    // Both loads start before the loop is pumped, so neither file need exist when the other's name
    // is chosen.
    first.load(fileURL("week 1.txt", "first"));
    second.load(fileURL("week 1.txt", "second"));
    ASSERT_TRUE(test::pumpUntil([&] { return revealed.size() == 2; }, 20000));
    // A set, because either download may get the plain name. If one overwrote the other, a file
    // would be absent and "(missing)" would turn up here.
    std::set<std::string> bodies{contents(folder / "week 1.txt"), contents(folder / "week 1 2.txt")};
    EXPECT_EQ(bodies, (std::set<std::string>{"first", "second"}));
}

TEST_F(DownloadsWebTest, ANameThatPointsElsewhereStaysInTheFolder)
{
    WebView& view = newView(true);
    view.load(fileURL("../escape.txt", "x"));
    ASSERT_TRUE(test::pumpUntil([&] { return !revealed.empty(); }, 20000));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].parent_path(), folder);
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

TEST_F(DownloadsWebTest, AViewWithoutADelegateOrWhoseDelegateWentDownloadsNothing)
{
    // A cancelled download may end its load through either callback, so both count.
    int ended = 0;
    auto watch = [&](WebView& view) {
        view.onLoadFailed = [&](const std::string&) { ++ended; };
        view.onLoadFinished = [&] { ++ended; };
    };
    WebView& bare = newView(false);
    watch(bare);
    bare.load(fileURL("bare.txt", "x"));
    WebView& orphan = newView(true);
    orphan.downloads.reset();
    watch(orphan);
    orphan.load(fileURL("orphan.txt", "y"));
    // Both loads end, as downloads that were cancelled, without a file.
    ASSERT_TRUE(test::pumpUntil([&] { return ended >= 2; }, 20000));
    test::pumpFor(200);
    EXPECT_TRUE(revealed.empty());
    EXPECT_FALSE(fs::exists(folder / "bare.txt"));
    EXPECT_FALSE(fs::exists(folder / "orphan.txt"));
    // The user's own Downloads folder is checked as well, in case a view without a controller
    // falls back to it.
    EXPECT_FALSE(fs::exists(DownloadController::downloadsFolder() / "bare.txt"));
    EXPECT_FALSE(fs::exists(DownloadController::downloadsFolder() / "orphan.txt"));
}
