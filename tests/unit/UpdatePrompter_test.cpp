/*
 * Drives UpdatePrompter through a fake dialog host and a fake main window, so prompts can be shown
 * and answered without a display. A test hands present a Prompt and a flag for whether the user
 * asked, and the host records each modal, sheet and forward event. press then answers the open
 * dialog by its button label, and the response travels back through the callback the host stored.
 * The Prompter fixture collects the effects: the stored Later version, the downloads and the
 * number of quits.
 */
#include "OrvelCore/Settings/UpdatePrompter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace orvel {
namespace {

using Prompt = UpdateChecker::Prompt;

// Dialogs without a display: each open dialog is kept until the test (or
// the prompter) ends it.
class FakeDialogs : public DialogHost {
public:
    struct Shown {
        Alert alert;
        std::function<void(int)> response;
        bool sheet;
        // An entry built from three initializers starts open. Ending a dialog clears the flag but
        // keeps the entry, so its alert can still be read.
        bool open = true;
    };
    std::map<Id, Shown> shown;
    std::vector<std::string> events;
    // Ids start at 1 because 0 is what beginSheet returns when it refuses.
    Id next = 1;
    // Set by a test to act as a sheet from elsewhere; beginSheet reads it but does not set it for
    // its own sheets.
    bool parentHasSheet = false;
    std::function<void()> keyHandler;

    Id showModal(const Alert& alert, std::function<void(int)> response) override
    {
        events.push_back("modal: " + alert.message);
        shown[next] = {alert, std::move(response), false};
        return next++;
    }
    Id beginSheet(Window& parent, const Alert& alert, std::function<void(int)> response) override
    {
        // A refusal records no event and stores no dialog, so a held prompt leaves both containers
        // untouched.
        if (!parent.isVisible() || parentHasSheet)
            return 0;
        events.push_back("sheet: " + alert.message);
        shown[next] = {alert, std::move(response), true};
        return next++;
    }
    void end(Id id, int response) override
    {
        auto it = shown.find(id);
        // An unknown or already ended dialog is ignored, so a response is delivered at most once
        // per dialog.
        if (it == shown.end() || !it->second.open)
            return;
        // Marked closed before the callback runs, because the response may show another dialog and
        // must not find this one still open.
        it->second.open = false;
        // Called through a local copy, so the function stays valid whatever the response does to
        // the map.
        auto callback = it->second.response;
        callback(response);
    }
    bool isOpen(Id id) const override { return shown.count(id) && shown.at(id).open; }
    bool isSheet(Id id) const override { return shown.count(id) && shown.at(id).sheet; }
    void bringForward(Id id) override { events.push_back("forward: " + shown.at(id).alert.message); }
    Window* window(Id) override { return nullptr; }
    // Keeps the latest handler for a test to call by hand, in place of a real window's
    // notification.
    void watchKey(Window&, std::function<void()> handler) override { keyHandler = std::move(handler); }

    // The open dialog, if exactly one is open.
    const Shown* open() const
    {
        const Shown* found = nullptr;
        for (const auto& [id, s] : shown)
            if (s.open)
                found = &s;
        return found;
    }
    Id openId() const
    {
        for (const auto& [id, s] : shown)
            if (s.open)
                return id;
        return 0;
    }
};

struct FakeMainWindow : Window {
    bool visible = true;
    void present() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setTitle(const std::string&) override {}
    void onClosed(std::function<void()>) override {}
};

// Member order matters: checker takes defaults, and prompter takes checker and dialogs, so those
// must be constructed first. The lambdas capture this, so a Prompter must stay where it was built.
struct Prompter {
    Settings defaults;
    double clock = 1'700'000'000;
    // The fetch function is null because no test here runs a check; prompts go straight to
    // present.
    UpdateChecker checker{"1.9", defaults, nullptr, [this] { return clock; }};
    FakeDialogs dialogs;
    FakeMainWindow main;
    UpdatePrompter prompter{checker, dialogs, [this] { return &main; }};
    std::vector<std::string> downloads;
    int quits = 0;
    Prompter()
    {
        prompter.openDownload = [this](const Url& url) { downloads.push_back(url.text()); };
        prompter.quit = [this] { ++quits; };
    }
};

UpdateManifest manifest(const std::string& latest, const std::string& extra = "")
{
    // The extra text is pasted in before the closing brace, so it has to begin with a comma:
    // manifest("3.0", R"(, "minimum": "2.5")") reads {"latest": "3.0", "minimum": "2.5"}.
    return UpdateManifest::read(R"({"latest": ")" + latest + "\"" + extra + "}");
}
Prompt available(const std::string& v) { return {Prompt::Kind::available, manifest(v), {}}; }
Prompt required(const std::string& v, const std::string& minimum)
{
    return {Prompt::Kind::required, manifest(v, R"(, "minimum": ")" + minimum + "\""), {}};
}

TEST(UpdatePrompter, TheDialogsSayWhatTheStudentNeedsToKnow)
{
    const std::string site = UpdateManifest::siteName();
    const auto failed = UpdatePrompter::failedDialog("Offline.");
    EXPECT_EQ(failed.message, "Couldn't check for updates");
    EXPECT_EQ(failed.detail, "Offline. Try again later, or download the newest Orvel from " + site + ".");
    EXPECT_EQ(UpdatePrompter::upToDateDialog("2.0").detail, "Orvel 2.0 is the newest version.");

    const auto plain = UpdatePrompter::availableDialog(manifest("2.1"), "1.9");
    EXPECT_EQ(plain.message, "Orvel 2.1 is available");
    EXPECT_EQ(plain.detail, "You have 1.9. Download it, quit Orvel, then install the download and open Orvel again.");
    EXPECT_EQ(plain.buttons, (std::vector<std::pair<std::string, int>>{{"Download", 1000}, {"Later", 1001}}));
    EXPECT_EQ(plain.dismissResponse, 1001) << "Escape answers Later";

    // Inside the raw string \n is a JSON escape, which the reader turns into the real line break
    // expected in the detail below.
    const auto noted = UpdatePrompter::availableDialog(manifest("2.1", R"(, "notes": "Faster.\nFixes.")"), "1.9");
    EXPECT_EQ(noted.detail, plain.detail + "\n\nFaster.\nFixes.");

    const auto req = UpdatePrompter::requiredDialog(manifest("3.0", R"(, "minimum": "2.5")"), "1.9");
    EXPECT_EQ(req.message, "This version of Orvel is no longer supported");
    EXPECT_EQ(req.detail, "Orvel 3.0 is available. You have 1.9, and Orvel needs 2.5 or later. Download it, quit "
                          "Orvel, then install the download and open Orvel again.");
    EXPECT_EQ(req.dismissResponse, std::nullopt) << "a stray Escape never quits";
    // Without a minimum in the manifest the latest version takes its place in the sentence, here
    // 3.0.
    EXPECT_NE(UpdatePrompter::requiredDialog(manifest("3.0"), "1.9").detail.find("needs 3.0 or later"), std::string::npos);
}

TEST(UpdatePrompter, AnAutomaticNewVersionWaitsForTheMainWindow)
{
    Prompter p;
    p.main.visible = false;
    // The second argument tells whether the user asked. An automatic prompt with the window hidden
    // is held, and no dialog event is recorded.
    p.prompter.present(available("2.1"), false);
    EXPECT_TRUE(p.dialogs.events.empty());
    ASSERT_TRUE(p.prompter.held());
    EXPECT_EQ(p.prompter.held()->latest.description, "2.1");
    p.prompter.present(available("2.2"), false);
    EXPECT_EQ(p.prompter.held()->latest.description, "2.2") << "a newer held prompt replaces an older one";

    p.main.visible = true;
    // Checked first because calling an empty std::function would throw.
    ASSERT_TRUE(p.dialogs.keyHandler);
    // Plays the window coming forward; the held prompt is then shown as a sheet and no longer
    // held.
    p.dialogs.keyHandler();
    EXPECT_EQ(p.dialogs.events, (std::vector<std::string>{"sheet: Orvel 2.2 is available"}));
    EXPECT_FALSE(p.prompter.held());
    EXPECT_EQ(p.prompter.alertMessage(), "Orvel 2.2 is available");

    // A second automatic prompt while the sheet is open is dropped.
    p.prompter.present(available("2.3"), false);
    EXPECT_FALSE(p.prompter.held());
    EXPECT_EQ(p.dialogs.events.size(), 1u);
    // A manual one brings the sheet forward.
    p.prompter.present(available("2.3"), true);
    EXPECT_EQ(p.dialogs.events.back(), "forward: Orvel 2.2 is available");
}

TEST(UpdatePrompter, AnotherSheetOnTheMainWindowAlsoHoldsThePrompt)
{
    Prompter p;
    p.dialogs.parentHasSheet = true;
    p.prompter.present(available("2.1"), false);
    // The window is visible in this case, so the other sheet alone is what makes the host refuse.
    EXPECT_TRUE(p.prompter.held());
    EXPECT_TRUE(p.dialogs.events.empty());
}

TEST(UpdatePrompter, LaterAndDownloadDoWhatTheySay)
{
    Prompter p;
    p.prompter.present(available("2.1"), false);
    // The answer is also written to stderr, so the press runs inside the capture.
    std::string log = test::captureStderr([&] { EXPECT_TRUE(p.prompter.press("Later")); });
    EXPECT_NE(log.find("Update prompt for 2.1: Later"), std::string::npos) << log;
    EXPECT_EQ(p.defaults.string("updateLaterVersion"), "2.1");
    EXPECT_FALSE(p.prompter.alert());
    EXPECT_FALSE(p.prompter.press("Later")) << "nothing is open any more";

    // A manual prompt opens as a modal dialog although the visible main window could take a sheet.
    p.prompter.present(available("2.2"), true);
    EXPECT_EQ(p.dialogs.events.back(), "modal: Orvel 2.2 is available");
    // An unknown label changes nothing: the dialog stays open, as the Download press after it
    // shows.
    EXPECT_FALSE(p.prompter.press("Not a button"));
    EXPECT_TRUE(p.prompter.press("Download"));
    // The manifest names no download of its own, so the default one is opened.
    EXPECT_EQ(p.downloads, (std::vector<std::string>{UpdateManifest::defaultDownload().text()}));
}

TEST(UpdatePrompter, ARequiredUpdateEndsTheSheetAndStaysUntilQuit)
{
    Prompter p;
    p.prompter.present(available("2.1"), false);
    // The open sheet for 2.1 is ended from code with -1001, which matches neither button, so it is
    // logged as closed and stores no Later.
    std::string log = test::captureStderr([&] { p.prompter.present(required("3.0", "2.5"), false); });
    EXPECT_NE(log.find("Update prompt for 2.1: closed (-1001)"), std::string::npos) << log;
    EXPECT_FALSE(p.defaults.string("updateLaterVersion")) << "the aborted sheet is not a Later";
    EXPECT_TRUE(p.downloads.empty());
    EXPECT_EQ(p.dialogs.events.back(), "modal: This version of Orvel is no longer supported");

    p.prompter.present(required("3.0", "2.5"), false);
    p.prompter.present(available("3.0"), true);
    // Counts by prefix, so both repeated prompts, the required one and the manual one, must have
    // added no modal event.
    EXPECT_EQ(std::count_if(p.dialogs.events.begin(), p.dialogs.events.end(),
                            [](const std::string& e) { return e.rfind("modal:", 0) == 0; }),
              1)
        << "one required dialog per run, and nothing on top of it";

    log = test::captureStderr([&] { EXPECT_TRUE(p.prompter.press("Download")); });
    EXPECT_NE(log.find("Update required (2.5): Download"), std::string::npos) << log;
    EXPECT_EQ(p.downloads.size(), 1u);
    // Download does not get the user past a required update: the dialog is back afterwards, and
    // quits is still 0 until Quit Orvel is pressed.
    EXPECT_EQ(p.prompter.alertMessage(), "This version of Orvel is no longer supported") << "shown again";
    EXPECT_EQ(p.quits, 0);
    log = test::captureStderr([&] { EXPECT_TRUE(p.prompter.press("Quit Orvel")); });
    EXPECT_NE(log.find("Update required (2.5): Quit Orvel"), std::string::npos) << log;
    EXPECT_EQ(p.quits, 1);
}

TEST(UpdatePrompter, ARequiredUpdateWaitsForAnOpenModalDialog)
{
    Prompter p;
    p.prompter.present({Prompt::Kind::upToDate, std::nullopt, {}}, true);
    // The required prompt arrives while another dialog is open, so it adds no event yet; the
    // answer to that dialog brings it up.
    p.prompter.present(required("3.0", "2.5"), false);
    EXPECT_EQ(p.dialogs.events, (std::vector<std::string>{"modal: You're up to date"}));
    EXPECT_TRUE(p.prompter.press("OK"));
    EXPECT_EQ(p.dialogs.events.back(), "modal: This version of Orvel is no longer supported");
}

TEST(UpdatePrompter, FailuresAndUpToDateAreNotStacked)
{
    Prompter p;
    p.prompter.present({Prompt::Kind::failed, std::nullopt, "Offline."}, true);
    // The second prompt is not shown or kept. It brings the open dialog forward, and after OK no
    // alert remains.
    p.prompter.present({Prompt::Kind::upToDate, std::nullopt, {}}, true);
    EXPECT_EQ(p.dialogs.events,
              (std::vector<std::string>{"modal: Couldn't check for updates", "forward: Couldn't check for updates"}));
    EXPECT_TRUE(p.prompter.press("OK"));
    EXPECT_FALSE(p.prompter.alert());
}

} // namespace
} // namespace orvel
