#include "OrvelCore/ExtensionHost/ExtensionSchemeHandler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so a test can name a nested path directly. Binary mode
// keeps the bytes exactly as given, which lets response bodies be compared with the same literals.
// An existing file is truncated, and the temporary stream closes at the end of the statement, so
// the next request already sees the new text. A failed open or write is not reported here; it
// shows up later as a failed expectation.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An extension folder and a host folder side by side, with a file outside
// both and symbolic links that point in and out.
class SchemeFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(ext / "popup.html", "<p>popup</p>");
        writeFile(ext / "src/page.js", "console.log(1)");
        writeFile(ext / "a b.txt", "spaced");
        writeFile(ext / "Upper.HTML", "<p>upper</p>");
        writeFile(ext / "old.htm", "<p>old</p>");
        writeFile(ext / "doc.xhtml", "<html/>");
        writeFile(ext / "icon.svg", "<svg/>");
        for (const char* name : {"data.xml", "DATA.XML", "style.xsl", "style.XSLT", "page.xht", "feed.rss", "x.SVG"})
            writeFile(ext / name, "<x/>");
        // Also makes "__net" a real folder in the extension, so a request for it without a
        // trailing slash meets an existing directory.
        writeFile(ext / "__net/anything", "a file that must never be served");
        writeFile(host / "background.html", "<p>host background</p>");
        writeFile(host / "chrome-shim.js", "/* shim */");
        writeFile(dir / "secret.txt", "outside");
        fs::create_symlink(dir / "secret.txt", ext / "link-out");
        // Points at the parent of both roots, so "linkdir-out/secret.txt" names a file that really
        // exists. Its refusal therefore comes from the containment rule and not from a missing
        // file.
        fs::create_symlink(dir.path(), ext / "linkdir-out");
        // The target is relative, and the system resolves it against the folder that holds the
        // link, here the extension root, not against the working directory.
        fs::create_symlink("src/page.js", ext / "link-in");
    }

    std::optional<fs::path> file(std::string_view path) const
    {
        return ExtensionSchemeHandler::file(path, ext, host);
    }

    // Must stay declared before ext and host: members are initialised in declaration order, and
    // both paths are built from it.
    test::TempDir dir;
    fs::path ext = dir / "Extension";
    fs::path host = dir / "Host";
};

TEST_F(SchemeFolders, PathsResolveInsideTheirRootOrNotAtAll)
{
    enum Root { extension, hostFiles, none };
    struct Case {
        // A std::string rather than a C string, because one case carries a NUL byte in the middle
        // and would otherwise end there.
        std::string path;
        Root root;
        std::string expected; // relative to the root
    };
    // Several expected files, such as "etc/passwd" below either root, are never created: resolving
    // only decides where a path leads, and existence is a separate matter. What counts is where
    // the path ends after normalising, so "/__host/../Host/background.html" leaves the host root,
    // comes back and is accepted. The explicit length 15 in the NUL case is 11 characters of
    // "/popup.html", the NUL and 3 of ".js". For "/link-in" the result is the link's own path, not
    // that of its target.
    const Case cases[] = {
        {"/popup.html", extension, "popup.html"},
        {"popup.html", extension, "popup.html"},
        {"///popup.html", extension, "popup.html"},
        {"/src/page.js", extension, "src/page.js"},
        {"/src/../popup.html", extension, "popup.html"},
        {"/./src/./page.js", extension, "src/page.js"},
        {"/a%20b.txt", extension, "a b.txt"},
        {"/__host/background.html", hostFiles, "background.html"},
        {"//__host/background.html", hostFiles, "background.html"},
        {"/__host/../Host/background.html", hostFiles, "background.html"},
        // Only the exact prefix names the host files.
        {"/__host", extension, "__host"},
        {"/__HOST/background.html", extension, "__HOST/background.html"},
        {"/x/__host/background.html", extension, "x/__host/background.html"},
        // A second slash after the prefix stays inside the host root.
        {"/__host//etc/passwd", hostFiles, "etc/passwd"},
        {"//etc/passwd", extension, "etc/passwd"},
        // Escapes that do not decode leave the text as it is.
        {"/a%2", extension, "a%2"},
        {"/%zz.txt", extension, "%zz.txt"},
        {"/%C3%28.txt", extension, "%C3%28.txt"},
        // Decoded once only: a double-encoded dot stays a name.
        {"/%252e%252e/x", extension, "%2e%2e/x"},
        // The root itself and empty paths name no file.
        {"", none, ""},
        {"/", none, ""},
        {"////", none, ""},
        {"/.", none, ""},
        {"/src/..", none, ""},
        {"/__host/", none, ""},
        {"/__host/.", none, ""},
        // Climbing out, plainly or encoded.
        {"/../Host/chrome-shim.js", none, ""},
        {"/src/../../Host/chrome-shim.js", none, ""},
        {"/%2e%2e/Host/chrome-shim.js", none, ""},
        {"/%2E%2E/secret.txt", none, ""},
        {"/__host/../secret.txt", none, ""},
        {"/__host/%2e%2e/Extension/popup.html", none, ""},
        // Encoded slashes and NUL bytes are refused outright.
        {"/..%2FHost%2Fchrome-shim.js", none, ""},
        {"/src%2Fpage.js", none, ""},
        {"/src%2fpage.js", none, ""},
        {"/popup.html%00.js", none, ""},
        {std::string("/popup.html\0.js", 15), none, ""},
        // Symbolic links are followed only while they stay inside.
        {"/link-out", none, ""},
        {"/linkdir-out/secret.txt", none, ""},
        {"/link-in", extension, "link-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path: \"" + c.path + "\"");
        auto result = file(c.path);
        if (c.root == none) {
            // The streamed message is evaluated only when the expectation fails, so the optional
            // is never dereferenced while empty.
            EXPECT_FALSE(result.has_value()) << "resolved to " << result->string();
            continue;
        }
        // Stops the test before the dereference below if nothing was resolved; later cases are
        // then not run.
        ASSERT_TRUE(result.has_value());
        const fs::path& root = c.root == extension ? ext : host;
        // Compares text rather than paths, which is stricter: path equality treats "a//b" and
        // "a/b" as the same, whereas here a leftover double slash fails.
        EXPECT_EQ(result->string(), (root / c.expected).string());
    }
}

TEST_F(SchemeFolders, RootsGivenWithTrailingSlashesOrDotsResolveTheSame)
{
    auto resolved = ExtensionSchemeHandler::file("/popup.html", ext.string() + "/", host);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->string(), (ext / "popup.html").string());
    // Normalises back to the extension folder, since "src" and ".." cancel out. A root left in
    // this form would not match the start of a normalised file path.
    auto viaDot = ExtensionSchemeHandler::file("/popup.html", ext / "." / "src" / "..", host);
    ASSERT_TRUE(viaDot);
    EXPECT_EQ(viaDot->string(), (ext / "popup.html").string());
    // A sibling whose name begins with the root's name is not inside it.
    writeFile(dir / "Extension2" / "x.js", "x");
    // The target's text starts with the root's text, "Extension" being the beginning of
    // "Extension2", so a bare string prefix test would let it through. Containment has to be
    // decided on whole path components.
    EXPECT_FALSE(ExtensionSchemeHandler::file("/../Extension2/x.js", ext, host));
    // Without a root nothing resolves, rather than resolving from "/".
    EXPECT_FALSE(ExtensionSchemeHandler::file("/etc/passwd", "", host));
}

TEST(ExtensionSchemeHandlerContentType, TableFirstThenTheSharedMimeDatabase)
{
    // Extensions are given without the dot and in any letter case. The match is on the full
    // string, so the charset suffix matters: "html" carries one, while "htm" falls through to the
    // database and has none. The entries after the table depend on the MIME database of the
    // machine that runs the test.
    const std::pair<std::string, std::string> cases[] = {
        {"html", "text/html; charset=utf-8"},
        {"HTML", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"Js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"JPEG", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        // Outside the table: the MIME database's preferred type.
        {"htm", "text/html"},
        {"pdf", "application/pdf"},
        {"xml", "application/xml"},
        {"PDF", "application/pdf"},
        // Unknown to the database, and no extension at all.
        {"nosuchextensionqq", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [extension, expected] : cases) {
        SCOPED_TRACE("extension: \"" + extension + "\"");
        EXPECT_EQ(ExtensionSchemeHandler::contentType(extension), expected);
    }
}

// Builds a request with no headers. A view number marks the request as coming from an extension
// view, and std::nullopt as coming from some other view; the default of 7 suits tests that only
// need it to be present.
SchemeRequest requestFor(const std::string& url, std::optional<uint64_t> view = 7)
{
    SchemeRequest request;
    request.url = url;
    request.extensionView = view;
    return request;
}

// The handler is built with the fixture, before SetUp has written any file, so its constructor can
// only take the paths as they are. It copies nothing from the test bodies: policy is declared
// first because the handler's initialiser reads it. The null proxy is enough here, as respond()
// only reports a hand-off and start() is what carries it out.
class SchemeResponses : public SchemeFolders {
protected:
    const std::string policy = "script-src 'self'; object-src 'self'";
    ExtensionSchemeHandler handler{ext, host, nullptr, policy};
};

TEST_F(SchemeResponses, AnExtensionPageComesWithItsTypeNoStoreAndThePolicy)
{
    auto response = handler.respond(requestFor("orvel-ext://extension/popup.html"));
    ASSERT_EQ(response.outcome, SchemeResponse::Outcome::answered);
    EXPECT_EQ(response.status, 200);
    const HeaderList expected = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", policy},
    };
    // Compares the complete list, so an unexpected extra header fails the test as surely as a
    // missing one.
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(response.body, "<p>popup</p>");
}

TEST_F(SchemeResponses, HostFilesComeFromTheHostFolder)
{
    auto response = handler.respond(requestFor("orvel-ext://extension/__host/background.html"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "<p>host background</p>");
    // The query and fragment play no part in the lookup.
    auto withQuery = handler.respond(requestFor("orvel-ext://extension/__host/chrome-shim.js?v=2#top"));
    EXPECT_EQ(withQuery.status, 200);
    EXPECT_EQ(withQuery.body, "/* shim */");
    // Looks the header up in lower case although it is sent as "Content-Type", so this also holds
    // header() to ignoring letter case.
    EXPECT_EQ(withQuery.header("content-type"), "text/javascript; charset=utf-8");
}

TEST_F(SchemeResponses, ThePolicyGuardsEveryScriptableDocumentAndNothingElse)
{
    // These are URL paths, hence "a%20b.txt" for the file with a space in its name.
    const std::pair<std::string, bool> cases[] = {
        {"popup.html", true},  {"Upper.HTML", true}, {"old.htm", true}, {"doc.xhtml", true},
        {"icon.svg", true},    {"src/page.js", false}, {"a%20b.txt", false},
        // Every XML type can carry script (XHTML or SVG inside, or an XSL
        // sheet that turns it into a page), in any letter case.
        {"data.xml", true},    {"DATA.XML", true},   {"style.xsl", true}, {"style.XSLT", true},
        {"page.xht", true},    {"feed.rss", true},   {"x.SVG", true},
    };
    for (const auto& [path, guarded] : cases) {
        SCOPED_TRACE(path);
        auto response = handler.respond(requestFor("orvel-ext://extension/" + path));
        // Has to come before the policy check: a 404 carries no policy header either, so a missing
        // file would otherwise pass as a correctly unguarded one.
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Security-Policy").has_value(), guarded);
        if (guarded) {
            EXPECT_EQ(response.header("Content-Security-Policy"), policy);
        }
    }
    auto upper = handler.respond(requestFor("orvel-ext://extension/Upper.HTML"));
    EXPECT_EQ(upper.header("Content-Type"), "text/html; charset=utf-8");

    // Without a manifest policy no page gets the header.
    ExtensionSchemeHandler unguarded(ext, host, nullptr, std::nullopt);
    auto page = unguarded.respond(requestFor("orvel-ext://extension/popup.html"));
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.header("Content-Security-Policy"));
}

TEST_F(SchemeResponses, WhatCannotBeServedIsAPlainNotFound)
{
    // An existing directory resolves to a path inside the root but is not a file that can be read,
    // so it must end as a 404 too.
    fs::create_directories(ext / "folder");
    // Refused paths and files that merely do not exist share one answer, so a page cannot tell
    // them apart. The last entry lacks the slash after "__net", so it is looked up as a file
    // instead of going to the proxy.
    const char* cases[] = {
        "orvel-ext://extension/missing.js",
        "orvel-ext://extension/",
        "orvel-ext://extension",
        "orvel-ext://extension/folder",
        "orvel-ext://extension/../Host/chrome-shim.js",
        "orvel-ext://extension/%2e%2e/Host/chrome-shim.js",
        "orvel-ext://extension/..%2FHost%2Fchrome-shim.js",
        "orvel-ext://extension/link-out",
        "orvel-ext://extension/popup.html%00",
        "orvel-ext://extension/__net",
    };
    const HeaderList expected = {{"Content-Type", "text/plain"}};
    for (const char* url : cases) {
        SCOPED_TRACE(url);
        auto response = handler.respond(requestFor(url));
        ASSERT_EQ(response.outcome, SchemeResponse::Outcome::answered);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.headers, expected);
        EXPECT_EQ(response.body, "Not found");
    }
}

TEST_F(SchemeResponses, OtherHostsAndOtherViewsAreRefused)
{
    // These end as a failure with an error code, not as a 404 page. The host is matched exactly,
    // so "EXTENSION" is refused just like an empty host or text that is no URL.
    const char* unsupported[] = {
        "orvel-ext://other/popup.html",
        "orvel-ext://EXTENSION/popup.html",
        "orvel-ext:///popup.html",
        "orvel-ext:popup.html",
        "not a url",
        "",
    };
    for (const char* url : unsupported) {
        SCOPED_TRACE(url);
        auto response = handler.respond(requestFor(url));
        ASSERT_EQ(response.outcome, SchemeResponse::Outcome::failed);
        EXPECT_EQ(response.error.code, SchemeFailure::unsupportedURL);
    }

    // A view that is not an extension view gets nothing, files or proxy.
    for (const char* url : {"orvel-ext://extension/popup.html", "orvel-ext://extension/__net/x",
                            "orvel-ext://extension/missing"}) {
        SCOPED_TRACE(url);
        // The view is passed explicitly as absent, since leaving it out would give 7. The missing
        // file also yields notAllowed here, so the view's refusal takes precedence over the 404.
        auto response = handler.respond(requestFor(url, std::nullopt));
        ASSERT_EQ(response.outcome, SchemeResponse::Outcome::failed);
        EXPECT_EQ(response.error.code, SchemeFailure::notAllowed);
        EXPECT_TRUE(response.body.empty());
    }
}

TEST_F(SchemeResponses, NetPathsGoToTheProxyEvenWhenAFileOfThatNameExists)
{
    // The first address matches a file the fixture really wrote, and is still handed off. In the
    // last one "%5F%5Fnet" decodes to "__net", so the prefix has to be recognised after decoding.
    for (const char* url : {"orvel-ext://extension/__net/anything", "orvel-ext://extension/__net/",
                            "orvel-ext://extension/__net/a/b?x=1", "orvel-ext://extension/%5F%5Fnet/x"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(handler.respond(requestFor(url)).outcome, SchemeResponse::Outcome::handedOff);
    }

    // Only the extension's own origin may use the proxy.
    struct Case {
        // Keeps two situations apart: std::nullopt sends no origin header at all, while an empty
        // string sends one with no value. Both are let through. The text "null" is what browsers
        // send for an opaque origin, and it is refused.
        std::optional<std::string> origin;
        SchemeResponse::Outcome outcome;
    };
    const Case origins[] = {
        {std::nullopt, SchemeResponse::Outcome::handedOff},
        {"", SchemeResponse::Outcome::handedOff},
        {"orvel-ext://extension", SchemeResponse::Outcome::handedOff},
        {"https://canvas.example.edu", SchemeResponse::Outcome::failed},
        {"orvel-ext://other", SchemeResponse::Outcome::failed},
        {"null", SchemeResponse::Outcome::failed},
    };
    for (const auto& c : origins) {
        SCOPED_TRACE(c.origin.value_or("(none)"));
        auto request = requestFor("orvel-ext://extension/__net/x");
        if (c.origin)
            request.headers.emplace_back("origin", *c.origin);
        auto response = handler.respond(request);
        EXPECT_EQ(response.outcome, c.outcome);
        if (c.outcome == SchemeResponse::Outcome::failed) {
            EXPECT_EQ(response.error.code, SchemeFailure::notAllowed);
        }
    }
}

TEST_F(SchemeResponses, AChangedFileShowsOnTheNextRequest)
{
    auto before = handler.respond(requestFor("orvel-ext://extension/src/page.js"));
    // The new text has the same length as the old, so a handler that kept the contents and
    // compared only file sizes would still return the first version.
    writeFile(ext / "src/page.js", "console.log(2)");
    auto after = handler.respond(requestFor("orvel-ext://extension/src/page.js"));
    EXPECT_EQ(before.body, "console.log(1)");
    EXPECT_EQ(after.body, "console.log(2)");
}

// Writes each outcome as one line of text into a log owned by the test. start() takes the task
// away and may destroy it, so the results have to live outside it; the log is held by reference
// and must outlive every task.
struct RecordingTask : SchemeTask {
    explicit RecordingTask(SchemeRequest r, std::vector<std::string>& log) : request_(std::move(r)), log_(log) {}
    const SchemeRequest& request() const override { return request_; }
    // Reports at once that there is no body, without waiting for anything.
    void readBody(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void respond(const SchemeResponse& response) override
    {
        log_.push_back("respond " + std::to_string(response.status) + " " + response.body);
    }
    void respondStreaming(int status, const HeaderList&, GInputStream*) override
    {
        log_.push_back("stream " + std::to_string(status));
    }
    void fail(const SchemeError& error) override
    {
        log_.push_back("fail " + std::to_string(static_cast<int>(error.code)) + " " + error.message);
    }
    SchemeRequest request_;
    std::vector<std::string>& log_;
};

// Keeps the tasks it receives and never answers them, so a test can inspect what was handed over
// and see that nothing else was done with it.
struct RecordingProxy : NetHandoff {
    void start(std::unique_ptr<SchemeTask> task) override { tasks.push_back(std::move(task)); }
    void stopRequestsOf(uint64_t view) override { stopped.push_back(view); }
    std::vector<std::unique_ptr<SchemeTask>> tasks;
    std::vector<uint64_t> stopped;
};

TEST_F(SchemeFolders, StartAnswersTheTaskOrHandsItOver)
{
    // Declared before the proxy so that it is destroyed after it: the proxy still owns a task that
    // refers to this log.
    std::vector<std::string> log;
    RecordingProxy proxy;
    ExtensionSchemeHandler withProxy(ext, host, &proxy, std::nullopt);
    ExtensionSchemeHandler withoutProxy(ext, host, nullptr, std::nullopt);
    // Passes its own default view, 3, on to requestFor, so the later check for 3 shows that the
    // view number reaches the proxy unchanged.
    auto task = [&](const std::string& url, std::optional<uint64_t> view = 3) {
        return std::make_unique<RecordingTask>(requestFor(url, view), log);
    };

    withProxy.start(task("orvel-ext://extension/__net/x"));
    // Guards the indexing below; with no task recorded the test stops here.
    ASSERT_EQ(proxy.tasks.size(), 1u);
    EXPECT_EQ(proxy.tasks[0]->request().url, "orvel-ext://extension/__net/x");
    EXPECT_EQ(proxy.tasks[0]->request().extensionView, 3u);
    EXPECT_TRUE(log.empty()) << "a handed-off request is the proxy's to answer";

    withProxy.start(task("orvel-ext://extension/popup.html"));
    withProxy.start(task("orvel-ext://extension/nope"));
    withProxy.start(task("orvel-ext://elsewhere/popup.html"));
    // A proxy address from a view that is not an extension view fails in the handler itself. The
    // count of one task further down confirms that it never reached the proxy.
    withProxy.start(task("orvel-ext://extension/__net/x", std::nullopt));
    // With no proxy to take the task, the handler must still finish it, here with the unavailable
    // error.
    withoutProxy.start(task("orvel-ext://extension/__net/x"));
    EXPECT_EQ(proxy.tasks.size(), 1u);

    // One line for each of the five calls above, in call order. Codes are taken from the enum, so
    // renumbering it does not break the test, but the messages must match word for word.
    const std::vector<std::string> expected = {
        "respond 200 <p>popup</p>",
        "respond 404 Not found",
        "fail " + std::to_string(static_cast<int>(SchemeFailure::unsupportedURL)) +
            " The address is not one the extension serves.",
        "fail " + std::to_string(static_cast<int>(SchemeFailure::notAllowed)) +
            " Only the extension's own pages may load orvel-ext addresses.",
        "fail " + std::to_string(static_cast<int>(SchemeFailure::unavailable)) +
            " The extension's network access is not available.",
    };
    // No event loop runs between the calls and this check, so start() has to answer or fail these
    // tasks before it returns.
    EXPECT_EQ(log, expected);
}

} // namespace
