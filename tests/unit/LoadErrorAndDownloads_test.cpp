/*
 * Checks how failed loads and downloads are presented: the HTML of an error page, the cleaning of
 * a suggested file name, and the choice of a free name in a folder. The first two tests run tables
 * of inputs through functions that return strings. The third works on real files in a temporary
 * folder, and its steps must stay in order, because each expected name depends on the files
 * created before it.
 */
#include "OrvelCore/ExtensionHost/DownloadController.h"
#include "OrvelCore/ExtensionHost/LoadErrorPage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;

TEST(LoadErrorPage, MessageIsTextAndRetryIsOnlyAWebLink)
{
    std::string page = LoadErrorPage::html("Could not connect to <host> & retry", std::string("https://www.orvel.ai/home"));
    EXPECT_NE(page.find("<h1>This page didn't load</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p>Could not connect to &lt;host&gt; &amp; retry</p>"), std::string::npos);
    EXPECT_NE(page.find("<p><a href=\"https://www.orvel.ai/home\">Try again</a></p>"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: nothing may come before the doctype.
    EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);

    // An accepted address is encoded twice: the URL form turns a quote into %22, then HTML
    // escaping turns & into &amp;. Neither can then end the href attribute early. Only http and
    // https addresses get a link.
    struct Case {
        std::optional<std::string> retry;
        std::string expectedLink; // empty: no link at all
    } cases[] = {
        {std::nullopt, ""},
        {std::string("https://school.example/a?q=\"x\"&b=1"), "<a href=\"https://school.example/a?q=%22x%22&amp;b=1\">"},
        {std::string("http://school.example/<p>"), "<a href=\"http://school.example/%3Cp%3E\">"},
        {std::string("javascript:alert(1)"), ""},
        {std::string("file:///etc/passwd"), ""},
        {std::string("not a url"), ""},
    };
    for (const auto& c : cases) {
        std::string html = LoadErrorPage::html("x", c.retry);
        if (c.expectedLink.empty()) {
            EXPECT_EQ(html.find("Try again"), std::string::npos) << c.retry.value_or("(none)");
        } else {
            EXPECT_NE(html.find(c.expectedLink), std::string::npos) << html;
        }
    }
}

TEST(DownloadController, CleanedNamesTable)
{
    // Slashes and colons become "-", so "week 1/2: notes.pdf" gives "week 1-2- notes.pdf" and no
    // name can reach another folder. Outer spaces stay as long as there is other text.
    struct Case {
        const char* suggested;
        const char* name;
    } cases[] = {
        {"notes.pdf", "notes.pdf"},
        {"week 1/2: notes.pdf", "week 1-2- notes.pdf"},
        {"   ", "download"},
        {"", "download"},
        {" \n\t", "download"},
        {"..", "download"},
        {"../../.bashrc", "..-..-.bashrc"},
        {"  padded.txt ", "  padded.txt "},
        // Control characters go; what is left is judged as before.
        {"re\x01port\x7f.pdf", "report.pdf"},
        {"\x1b\x1b", "download"},
        {".\n.", "download"},
        {".", "download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadController::cleanedName(c.suggested), c.name) << c.suggested;
}

TEST(DownloadController, TakenNamesGetTheNextNumber)
{
    test::TempDir dir;
    auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    EXPECT_EQ(DownloadController::destination("notes.pdf", dir.path()), dir / "notes.pdf");
    touch("notes.pdf");
    EXPECT_EQ(DownloadController::destination("notes.pdf", dir.path()), dir / "notes 2.pdf");
    touch("notes 2.pdf");
    EXPECT_EQ(DownloadController::destination("notes.pdf", dir.path()), dir / "notes 3.pdf");
    touch("README");
    EXPECT_EQ(DownloadController::destination("README", dir.path()), dir / "README 2");
    touch("data.tar.gz");
    // Only the last extension is split off: "data.tar.gz" is "data.tar" plus ".gz", and the number
    // goes between them.
    EXPECT_EQ(DownloadController::destination("data.tar.gz", dir.path()), dir / "data.tar 2.gz");
    // A dangling link counts as taken: the download must not write through it.
    std::filesystem::create_symlink(dir / "missing-target", dir / "link.txt");
    EXPECT_EQ(DownloadController::destination("link.txt", dir.path()), dir / "link 2.txt");
    // All of 2 to 999 taken: the candidate itself.
    touch("full.txt");
    for (int n = 2; n <= 999; ++n)
        touch("full " + std::to_string(n) + ".txt");
    // With "full.txt" and its 998 numbered variants taken, the result is a name that exists, so a
    // caller can't read it as proof of a free one.
    EXPECT_EQ(DownloadController::destination("full.txt", dir.path()), dir / "full.txt");
}
