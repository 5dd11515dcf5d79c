// What the task prompt and the progress panel show, apart from drawing:
// the footer per phase, the step line, the Start and Send rules, the
// explanation and where the progress panel goes; and when the prompt opens.
#include "OrvelCore/ComputerUse/ComputerPanels.h"
#include "OrvelCore/Foundation/Text.h"
#include "support/FakeComputer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using Kind = ComputerUseController::Phase::Kind;
using Scope = ComputerUseController::Scope;
using namespace computerpanels;

TEST(ComputerPanelText, FooterPerPhase)
{
    const std::pair<Kind, Footer> cases[] = {
        {Kind::confirming, Footer::confirm}, {Kind::paused, Footer::resume}, {Kind::waiting, Footer::reply},
        {Kind::failed, Footer::close},       {Kind::working, Footer::stop},  {Kind::idle, Footer::stop},
    };
    for (auto [phase, footer] : cases)
        EXPECT_EQ(footerFor(phase), footer) << int(phase);
}

TEST(ComputerPanelText, StepLineAndButtonRules)
{
    EXPECT_EQ(stepLine(0, 40), "Step 0 of 40 \u00B7 Esc stops");
    EXPECT_EQ(stepLine(12, 100), "Step 12 of 100 \u00B7 Esc stops");

    EXPECT_FALSE(canSend(""));
    EXPECT_FALSE(canSend("  \t "));
    EXPECT_TRUE(canSend(" yes "));

    struct Case {
        const char* draft;
        Scope scope;
        bool permitted;
        bool start;
    } cases[] = {
        {"Open the syllabus", Scope::browser, false, true},
        {"Open the syllabus", Scope::mac, true, true},
        {"Open the syllabus", Scope::mac, false, false},
        {" \n\t\u00A0", Scope::browser, true, false},
        {"", Scope::mac, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canStart(c.draft, c.scope, c.permitted), c.start) << c.draft << int(c.scope) << c.permitted;
}

TEST(ComputerPanelText, ExplanationFollowsTheScope)
{
    const std::string browser = explanation(Scope::browser), desktop = explanation(Scope::mac);
    EXPECT_EQ(browser.rfind("Orvel sees its browser window and uses it while it works. Press Esc to stop it.", 0), 0u);
    EXPECT_EQ(desktop.rfind("Orvel sees your screen and uses your mouse and keyboard while it works.", 0), 0u);
    EXPECT_NE(desktop.find("never submits work, takes quizzes, types passwords or sends messages for you"),
              std::string::npos);
}

TEST(ComputerPanelText, PlacesTheProgressPanelInTheTopRightCorner)
{
    EXPECT_EQ(hudPlace({0, 0, 1280, 800}, 360, 300), (ScreenRect{904, 16, 360, 300}));
    // A work area that leaves a top bar and starts on a second monitor.
    EXPECT_EQ(hudPlace({1280, 27, 1920, 1053}, 360, 300), (ScreenRect{2824, 43, 360, 300}));
    EXPECT_EQ(centred({0, 0, 1280, 800}, 480, 420), (ScreenRect{400, 190, 480, 420}));
}

TEST(ComputerPrompt, OpensOnlyWhenSignedInAndIdle)
{
    {
        test::ComputerFixture f;
        f.signedIn = false;
        f->showPrompt(std::string("Read chapter 2"));
        EXPECT_EQ(f.mainWindowShown, 1);
        EXPECT_TRUE(f.panels->events.empty());
        EXPECT_EQ(f->draft, "") << "the prefill is dropped";
    }
    {
        test::ComputerFixture f;
        f->draft = "Earlier task";
        f->showPrompt();
        EXPECT_EQ(f.panels->events, std::vector<std::string>{"showPrompt"});
        EXPECT_EQ(f->draft, "Earlier task");
        // A prefill replaces the draft with its first 1000 characters,
        // untrimmed; a character of two code points counts as one.
        std::string prefill = "  ";
        for (int i = 0; i < 1499; ++i)
            prefill += "e\xCC\x81";
        f->showPrompt(prefill);
        EXPECT_EQ(text::length(f->draft), 1000u);
        EXPECT_EQ(f->draft.substr(0, 2), "  ");
        EXPECT_EQ(f->draft.substr(f->draft.size() - 3), "e\xCC\x81");
    }
    {
        // A run under way: the progress panel comes forward instead.
        test::ComputerFixture f;
        f.holdSleeps = true;
        f.http->answer(200, {{"actions", Json::array({test::action("1", "wait", {{"seconds", 1}})})}});
        f.start();
        ASSERT_TRUE(f.waitForPhase(Kind::working));
        f.panels->events.clear();
        const std::string before = f->draft;
        f->showPrompt(std::string("Something else"));
        EXPECT_EQ(f.panels->events, std::vector<std::string>{"bringHUDForward"});
        EXPECT_EQ(f->draft, before);
        f->stop();
        f.releaseSleep();
        f.waitForEnd();
    }
}

} // namespace
} // namespace orvel
