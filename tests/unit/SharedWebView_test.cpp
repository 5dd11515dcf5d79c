// The pieces every window with web content shares: the trimmed context
// menu, the page panels and where downloads go.
#include "OrvelCore/ExtensionHost/DownloadController.h"
#include "OrvelCore/ExtensionHost/OrvelWebView.h"
#include "OrvelCore/ExtensionHost/WebPanels.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
using Action = ContextMenuItem::Action;

namespace {

// Numbers the items from 0 in the order given. The number stays with its item when others are
// removed, so a test can tell which ones survived even where titles are empty or repeated, as with
// separators.
std::vector<ContextMenuItem> menu(std::initializer_list<std::pair<Action, const char*>> entries)
{
    std::vector<ContextMenuItem> items;
    int position = 0;
    for (const auto& [action, title] : entries)
        items.push_back(ContextMenuItem{action, title, position++});
    return items;
}

// Reduces a menu to the numbers menu() gave its items, which shows both what was kept and in what
// order.
std::vector<int> positions(const std::vector<ContextMenuItem>& items)
{
    std::vector<int> out;
    for (const auto& item : items)
        out.push_back(item.position);
    return out;
}

const auto sep = Action::separator;
const auto other = Action::other;

} // namespace

TEST(OrvelWebView, ContextMenuLosesBrowserEntriesAndStraySeparators)
{
    struct Case {
        const char* name;
        std::vector<ContextMenuItem> items;
        // For the link menu these are 0 and 3: the browser entries go, and the separators at 4 and
        // 8 go too because nothing is left after them.
        std::vector<int> kept; // positions
    } cases[] = {
        {"a link",
         menu({{other, "Open Link"}, {Action::openLinkInNewWindow, ""}, {Action::downloadLinkedFile, ""},
               {other, "Copy Link"}, {sep, ""}, {Action::goBack, ""}, {Action::goForward, ""}, {Action::reload, ""},
               {sep, ""}, {Action::inspectElement, ""}}),
         {0, 3}},
        {"an image and media",
         menu({{Action::openImageInNewWindow, ""}, {Action::downloadImage, ""}, {other, "Copy Image"}, {sep, ""},
               {Action::openMediaInNewWindow, ""}, {Action::downloadMedia, ""}, {Action::openFrameInNewWindow, ""},
               {sep, ""}, {other, "Play"}}),
         {2, 3, 8}},
        {"separators at the ends and side by side",
         menu({{sep, ""}, {sep, ""}, {other, "Copy"}, {sep, ""}, {sep, ""}, {sep, ""}, {other, "Paste"}, {sep, ""}}),
         {2, 3, 6}},
        {"a separator left between removed entries",
         menu({{other, "Copy"}, {sep, ""}, {Action::reload, ""}, {sep, ""}, {other, "Paste"}}), {0, 1, 4}},
        // Titles count only as written.
        {"entries known by title",
         menu({{other, "Reload"}, {other, "reload"}, {other, "Download Linked File"}, {other, "Inspect Element…"},
               {other, "Back"}}),
         {1, 3}},
        {"nothing but browser entries", menu({{Action::reload, ""}, {sep, ""}, {Action::inspectElement, ""}}), {}},
        {"nothing at all", {}, {}},
    };
    for (auto& c : cases) {
        // Works on the list in place. Of several separators that end up side by side the first one
        // stays: in Copy, separator, Reload, separator, Paste the Reload goes, and positions 0, 1
        // and 4 remain. Entries with the action other are matched by exact title, so "Reload" is
        // removed while "reload" and "Inspect Element…" with its ellipsis are kept.
        OrvelWebView::trimMenu(c.items);
        EXPECT_EQ(positions(c.items), c.kept) << c.name;
    }
    // Pins the sizes of both lists, so an entry added to or dropped from either one has to be
    // changed here as well.
    EXPECT_EQ(OrvelWebView::browserItems().size(), 11u);
    EXPECT_EQ(OrvelWebView::browserTitles().size(), 6u);
}

TEST(OrvelWebView, InstallTrimsTheViewsMenus)
{
    test::FakeWebView view{WebViewConfiguration{}};
    // The view starts without a hook, so the one found below must come from install.
    EXPECT_FALSE(view.editContextMenu);
    OrvelWebView::install(view);
    ASSERT_TRUE(view.editContextMenu);
    auto items = menu({{other, "Copy"}, {Action::reload, ""}});
    // Calls the hook directly with a menu of two. Reload at position 1 is taken out, which leaves
    // only 0.
    view.editContextMenu(items);
    EXPECT_EQ(positions(items), (std::vector<int>{0}));
}

namespace {

// Records what the page was told.
struct RecordedDialogReply : ScriptDialogReply {
    struct Sent {
        bool confirmed;
        std::optional<std::string> text;
    };
    // Shared because the reply itself is handed over to the panels and may be gone by the time a
    // test looks. The pointer is never null; an empty optional inside it means that the page has
    // not been answered yet.
    std::shared_ptr<std::optional<Sent>> sent = std::make_shared<std::optional<Sent>>();
    void send(bool confirmed, const std::optional<std::string>& text) override
    {
        // Keeps the first answer; a later call leaves it as it is.
        if (!*sent)
            *sent = Sent{confirmed, text};
    }
};

struct PanelsTest : ::testing::Test {
    // Must come first: panels refers into the platform and the window is made by it, and members
    // are set up in this order and destroyed in reverse.
    test::FakePlatform platform;
    test::FakePlatform::FakePanels& panels = platform.panelsShown;
    std::unique_ptr<Window> window = platform.makeWindow(WindowOptions{});

    // Runs a page's dialog through the panels; answers the panel with
    // `button` and `text` (no answer when `button` is nothing).
    std::shared_ptr<std::optional<RecordedDialogReply::Sent>> ask(ScriptDialog dialog, std::string host,
                                                                 std::optional<int> button, std::string text = "")
    {
        auto reply = std::make_unique<RecordedDialogReply>();
        // Taken before the reply is moved away below, as it is the only way left to see the
        // answer.
        auto sent = reply->sent;
        // Panels from earlier calls may still be in the list, so a new one is recognised by the
        // list growing, not by its being non-empty.
        size_t before = panels.shown.size();
        spawn(WebPanels::answer(panels, dialog, std::move(reply), host, window.get()));
        EXPECT_TRUE(test::pumpUntil([&] { return panels.shown.size() > before; }));
        // The expectation above does not stop the function. Without the second condition a panel
        // that never came would leave back() with an older panel, or with none at all.
        if (button && panels.shown.size() > before) {
            panels.shown.back().done.resolve(PanelAnswer{*button, text});
            EXPECT_TRUE(test::pumpUntil([&] { return sent->has_value(); }));
        }
        return sent;
    }
};

} // namespace

TEST_F(PanelsTest, PanelsAreTitledByHostAndAnswerThePage)
{
    using Kind = ScriptDialog::Kind;
    struct Case {
        const char* name;
        ScriptDialog dialog;
        std::string host;
        // The index of the pressed button in the panel's list, so 0 is OK and 1 is Cancel. With -1
        // the panel was closed without a button, which the page gets as not confirmed.
        int button;
        std::string typed;
        // What the panel looked like
        std::string title;
        std::vector<std::string> buttons;
        // The text the field starts with, or nothing when the panel has no field. A prompt with an
        // empty default still has a field, holding an empty string.
        std::optional<std::string> field;
        // What the page got
        bool confirmed;
        // Set only for a confirmed prompt. An empty field confirmed with OK gives an empty string,
        // while Cancel gives no text even though "typed" was entered.
        std::optional<std::string> text;
    } cases[] = {
        {"alert", {Kind::alert, "Saved", ""}, "", 0, "", "This page says", {"OK"}, std::nullopt, true, std::nullopt},
        {"alert from a host", {Kind::alert, "Saved", ""}, "school.instructure.com", 0, "",
         "school.instructure.com says", {"OK"}, std::nullopt, true, std::nullopt},
        {"confirm OK", {Kind::confirm, "Leave?", ""}, "", 0, "", "This page says", {"OK", "Cancel"}, std::nullopt,
         true, std::nullopt},
        {"confirm Cancel", {Kind::confirm, "Leave?", ""}, "canvas.test", 1, "", "canvas.test says", {"OK", "Cancel"},
         std::nullopt, false, std::nullopt},
        {"confirm closed", {Kind::confirm, "Leave?", ""}, "", -1, "", "This page says", {"OK", "Cancel"},
         std::nullopt, false, std::nullopt},
        {"prompt OK", {Kind::prompt, "Name?", "Ada"}, "", 0, "Grace", "This page asks", {"OK", "Cancel"},
         std::string("Ada"), true, std::string("Grace")},
        {"prompt OK with an empty field", {Kind::prompt, "Name?", ""}, "canvas.test", 0, "", "canvas.test asks",
         {"OK", "Cancel"}, std::string(""), true, std::string("")},
        {"prompt Cancel", {Kind::prompt, "Name?", "Ada"}, "", 1, "typed", "This page asks", {"OK", "Cancel"},
         std::string("Ada"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that index 0 below is this row's own panel and the count of one
        // shows that no second panel came up.
        panels.shown.clear();
        auto sent = ask(c.dialog, c.host, c.button, c.typed);
        ASSERT_EQ(panels.shown.size(), 1u) << c.name;
        const MessagePanel& shown = panels.shown[0].panel;
        EXPECT_EQ(shown.title, c.title) << c.name;
        EXPECT_EQ(shown.message, c.dialog.message) << c.name;
        EXPECT_EQ(shown.buttons, c.buttons) << c.name;
        EXPECT_EQ(shown.field, c.field) << c.name;
        ASSERT_TRUE(sent->has_value()) << c.name;
        EXPECT_EQ((*sent)->confirmed, c.confirmed) << c.name;
        EXPECT_EQ((*sent)->text, c.text) << c.name;
    }
    // The prompt's field has the size the panels are drawn with.
    EXPECT_EQ(panels.shown[0].panel.fieldWidth, 280);
    // The list still holds the panel of the last row after the loop, and that row is a prompt. A
    // row of another kind added at the end would change what is measured here.
    EXPECT_EQ(panels.shown[0].panel.fieldHeight, 24);
}

TEST_F(PanelsTest, MessagePanelsAttachOnlyToAVisibleWindowAndFilePanelsAlways)
{
    // The window comes back as the general type; the cast gives the test the fake's visible flag
    // to set.
    auto& fake = static_cast<test::FakePlatform::FakeWindow&>(*window);
    fake.visible = true;
    ask({ScriptDialog::Kind::alert, "a", ""}, "", 0);
    EXPECT_EQ(panels.shown.back().window, window.get());

    fake.visible = false; // miniaturised or hidden
    ask({ScriptDialog::Kind::alert, "b", ""}, "", 0);
    EXPECT_EQ(panels.shown.back().window, nullptr);

    // The outer optional says whether openPanel has returned at all, and the inner one is its
    // result, so waiting for the outer one does not depend on what was chosen.
    std::optional<std::optional<std::vector<std::string>>> chosen;
    // Kept in a named variable because the coroutine uses the lambda's captures after it resumes,
    // so the lambda has to live until the answer has been handled.
    auto choose = [&](FileChooserRequest request) -> Task<void> {
        chosen = co_await WebPanels::openPanel(panels, request, window.get());
    };
    spawn(choose(FileChooserRequest{true, {"image/png"}}));
    ASSERT_TRUE(test::pumpUntil([&] { return !panels.files.empty(); }));
    // The window is still marked as not visible from the step above, yet the file panel is
    // attached to it, unlike the message panel.
    EXPECT_EQ(panels.files[0].window, window.get());
    EXPECT_TRUE(panels.files[0].options.allowsMultiple);
    panels.files[0].done.resolve(std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"});
    ASSERT_TRUE(test::pumpUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, (std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"}));
}

TEST_F(PanelsTest, AQuestionAboutLeavingThePageLetsItGoWithoutAPanel)
{
    auto reply = std::make_unique<RecordedDialogReply>();
    auto sent = reply->sent;
    // Takes neither host nor window, since this kind of dialog is confirmed without anything being
    // shown.
    spawn(WebPanels::answer(panels, {ScriptDialog::Kind::beforeUnload, "Leave?", ""}, std::move(reply), "", nullptr));
    ASSERT_TRUE(test::pumpUntil([&] { return sent->has_value(); }));
    EXPECT_TRUE((*sent)->confirmed);
    EXPECT_TRUE(panels.shown.empty());
}

TEST(DownloadController, RunningDownloadsNeverShareANameAndFinishedOnesAreShown)
{
    test::TempDir dir;
    std::vector<std::string> revealed;
    // Records the files to be shown instead of opening anything, and keeps the downloads inside
    // the temporary folder.
    DownloadController downloads([&](const std::filesystem::path& file) { revealed.push_back(file.string()); },
                                 dir / "Downloads");
    // Download 1 is never finished or failed in this test, so its entry stays in destinations() to
    // the end.
    EXPECT_EQ(downloads.decideDestination(1, "notes.pdf"), (dir / "Downloads" / "notes.pdf").string());
    std::ofstream(dir / "Downloads" / "notes.pdf") << "already here";

    // Two more of the same name at once: their files do not exist yet, but
    // the names are taken.
    EXPECT_EQ(downloads.decideDestination(2, "notes.pdf"), (dir / "Downloads" / "notes 2.pdf").string());
    // The number goes before the extension and counts up past both kinds of taken names: notes.pdf
    // is on disk, and "notes 2.pdf" is only promised to download 2.
    EXPECT_EQ(downloads.decideDestination(3, "notes.pdf"), (dir / "Downloads" / "notes 3.pdf").string());
    EXPECT_EQ(downloads.destinations().size(), 3u);

    std::ofstream(dir / "Downloads" / "notes 2.pdf") << "two"; // the engine wrote it
    downloads.downloadFinished(2);
    EXPECT_EQ(revealed, (std::vector<std::string>{(dir / "Downloads" / "notes 2.pdf").string()}));
    std::string log = test::captureStderr([&] { downloads.downloadFailed(3, "The connection was lost."); });
    EXPECT_EQ(log, "[Orvel] warn: Download failed: The connection was lost.\n");
    EXPECT_EQ(revealed.size(), 1u); // a failed one is not shown
    // Of the three downloads, 2 has finished and 3 has failed. Both outcomes remove the entry,
    // which leaves download 1.
    EXPECT_EQ(downloads.destinations().size(), 1u);

    // A failed download's name is free again; an unknown download is nothing.
    EXPECT_EQ(downloads.decideDestination(4, "notes.pdf"), (dir / "Downloads" / "notes 3.pdf").string());
    downloads.downloadFinished(99);
    EXPECT_EQ(revealed.size(), 1u);

    // Whatever the page suggests, the file stays in the folder.
    for (const char* suggested : {"../../etc/passwd", "..", "/abs/path", "a\nb"}) {
        // Only the folder of the result is checked, so the names chosen in place of these
        // suggestions are left open. Even ".." must give some destination rather than none.
        auto chosen = downloads.decideDestination(10, suggested);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(std::filesystem::path(*chosen).parent_path(), dir / "Downloads") << suggested;
    }
}
