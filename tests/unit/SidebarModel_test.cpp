// The sidebar's model without a display: the menu over the four facts,
// hidden entries, the selection following the page, the throttles and the
// poll on a fake clock, the readers of the service's answers, and the loads
// against an HTTP client whose answers the test releases one by one.
#include "OrvelCore/MainWindow/SidebarModel.h"
#include "OrvelCore/MainWindow/SidebarView.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace orvel;
using Facts = SidebarModel::Facts;

namespace {

// Time stands still here until a test moves it, and a timer runs only when the test calls fire().
// Throttle limits can therefore be checked to the tenth of a second without waiting.
class FakeClock : public SidebarModel::Clock {
public:
    // Counted in seconds. Moving it runs no timer, so a test of the poll needs two steps: add to
    // t, then call fire().
    double t = 1000;
    // Keyed by the id that repeat() handed out. The interval is stored but fire() does not consult
    // it, so one call ticks every timer whatever its period, and size() tells how many are
    // running.
    std::map<uint64_t, std::pair<double, std::function<void()>>> timers;
    uint64_t next = 1;
    double now() override { return t; }
    uint64_t repeat(double seconds, std::function<void()> tick) override
    {
        // Stored under the id that the next line returns before raising it, so ids start at 1 and
        // are not used twice.
        timers[next] = {seconds, std::move(tick)};
        return next++;
    }
    void cancel(uint64_t id) override { timers.erase(id); }
    void fire()
    {
        // The loop runs over a copy because a tick may cancel or add timers, and erasing the
        // current entry would break iteration over the live map. A timer cancelled by an earlier
        // tick of the same round is therefore still called once.
        auto copy = timers;
        for (auto& [id, timer] : copy)
            timer.second();
    }
};

// Requests wait until the test answers them.
class HeldHttp : public HttpClient {
public:
    // Shared between the queue and the suspended send(), so the reply stays alive after the entry
    // has left the queue.
    struct Held {
        HttpRequest request;
        Completion<HttpResponse> reply;
    };
    std::deque<std::shared_ptr<Held>> held;
    // Every request ever made, answered or not; count() reads this list, so its numbers only grow
    // during a test.
    std::vector<HttpRequest> sent;
    // Records the request, then suspends until answer() or fail() settles the reply. Several loads
    // can wait at once, and the test chooses the order in which they finish.
    Task<HttpResponse> send(HttpRequest request) override
    {
        sent.push_back(request);
        auto entry = std::make_shared<Held>(Held{request, {}});
        held.push_back(entry);
        co_return co_await entry->reply;
    }
    // Answers the oldest request whose path starts with `path`.
    bool answer(const std::string& path, int status, const std::string& body)
    {
        // rfind with start 0 can match only at position 0, so this is a prefix test:
        // "/notes/v1/canvas" finds "/notes/v1/canvas/connection/status".
        for (auto it = held.begin(); it != held.end(); ++it)
            if ((*it)->request.url.path().rfind(path, 0) == 0) {
                auto entry = *it;
                // The entry leaves the queue before it is resolved, because the load that wakes up
                // may send another request and change the queue. The pointer copied above keeps it
                // alive meanwhile.
                held.erase(it);
                entry->reply.resolve(HttpResponse{status, {}, body});
                // Running the main loop lets the waiting load finish its work, so a test may look
                // at the model as soon as this returns.
                test::pumpFor(5);
                return true;
            }
        // False means that no such request was waiting. A test that asserts the result thus also
        // proves that the request was made.
        return false;
    }
    // Like answer(), but the load gets an exception in place of a response, so there is no status
    // or body to read.
    bool fail(const std::string& path)
    {
        for (auto it = held.begin(); it != held.end(); ++it)
            if ((*it)->request.url.path().rfind(path, 0) == 0) {
                auto entry = *it;
                held.erase(it);
                entry->reply.reject(std::make_exception_ptr(std::runtime_error("no connection")));
                test::pumpFor(5);
                return true;
            }
        return false;
    }
    // Started loads reach the client on the next turn of the main loop.
    size_t count(const std::string& path)
    {
        test::pumpFor(5);
        size_t n = 0;
        for (const auto& r : sent)
            if (r.url.path().rfind(path, 0) == 0)
                ++n;
        return n;
    }
};

// Joins title and id with a space, as in "Profile /profile", so one comparison covers both.
std::vector<std::string> ids(const std::vector<SidebarModel::Item>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.title + " " + i.id);
    return out;
}

// Writes each group as one line, with "-" for a group without a title, as in "-: Home=/home Week
// Calendar Prep". Ids are added for Home and Review alone, since theirs change with the facts
// while the title stays the same.
std::vector<std::string> titles(const std::vector<SidebarModel::Group>& groups)
{
    std::vector<std::string> out;
    for (const auto& g : groups) {
        std::string line = g.title.value_or("-") + ":";
        for (const auto& i : g.items)
            line += " " + i.title + (i.title == "Home" || i.title == "Review" ? "=" + i.id : "");
        out.push_back(line);
    }
    return out;
}

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override { AppConfig::reloadForTesting(); }
    Settings defaults;
    HeldHttp http;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // make() runs here while the fixture is still being built. It can use defaults, http and clock
    // because they are declared above; user, token and callbacks do not exist yet, so it may only
    // store lambdas that read them later.
    std::unique_ptr<SidebarModel> model = make();
    std::optional<std::string> user = "u1";
    std::optional<std::string> token = "tok";
    std::vector<std::string> callbacks;

    // Each model made here shares the same settings, client and clock. A second one therefore
    // finds what the first one stored, which is how a restart is played out.
    std::unique_ptr<SidebarModel> make()
    {
        auto m = std::make_unique<SidebarModel>(defaults, http, clock);
        // Reads the fixture's variable at the time of the call, so a test signs out with
        // user.reset() or changes account by assigning to it, even while a load is waiting.
        m->userID = [this] { return user; };
        m->token = [this] { return token; };
        // The callbacks write to one list, so a test can check their order and that nothing else
        // was called.
        m->onNavigate = [this](const std::string& p) { callbacks.push_back("navigate " + p); };
        m->onNewChat = [this] { callbacks.push_back("newChat"); };
        m->onOpenChat = [this](const std::string& id) { callbacks.push_back("openChat " + id); };
        m->onOpenChats = [this] { callbacks.push_back("openChats"); };
        return m;
    }
    std::optional<Url> web(const std::string& pathAndQuery) { return Url::parse("https://www.orvel.ai" + pathAndQuery); }
};

} // namespace

TEST_F(SidebarTest, MenuFollowsTheFacts)
{
    // Facts are given by position: high school, Canvas linked, instructor, administrator. The
    // Canvas fact matters only in high school: the first case has it false and still shows Week,
    // Prep and LMS, while the second loses them. High school also turns Review into "/practice"
    // and drops MCP Access; an instructor gets Home as "/chat" plus Today.
    struct Case {
        Facts facts;
        std::vector<std::string> groups;
        std::vector<std::string> you;
    } cases[] = {
        {{},
         {"-: Home=/home Week Calendar Prep", "Your stuff: LMS Notes Drive",
          "Study: Labs Explore Practice Review=/wiki/flashcards Classes",
          "What's next: Careers Interview prep Research Funding"},
         {"Notifications", "Activity", "MCP Access", "Referrals", "Profile", "Settings"}},
        // High school without Canvas: no workload rows, nothing of what comes next.
        {{true, false, false, false},
         {"-: Home=/home Calendar", "Your stuff: Notes Drive", "Study: Labs Explore Practice Review=/practice Classes"},
         {"Notifications", "Activity", "Referrals", "Profile", "Settings"}},
        {{true, true, false, false},
         {"-: Home=/home Week Calendar Prep", "Your stuff: LMS Notes Drive",
          "Study: Labs Explore Practice Review=/practice Classes"},
         {"Notifications", "Activity", "Referrals", "Profile", "Settings"}},
        {{false, false, true, true},
         {"-: Home=/chat Today Week Calendar Prep", "Your stuff: LMS Notes Drive",
          "Study: Labs Explore Practice Review=/wiki/flashcards Classes",
          "What's next: Careers Interview prep Research Funding", "Teach: Teaching"},
         {"Notifications", "Activity", "MCP Access", "Referrals", "Profile", "Settings", "Admin"}},
        // A high-school instructor has no Teach group.
        {{true, true, true, false},
         {"-: Home=/chat Today Week Calendar Prep", "Your stuff: LMS Notes Drive",
          "Study: Labs Explore Practice Review=/practice Classes"},
         {"Notifications", "Activity", "Referrals", "Profile", "Settings"}},
    };
    for (const auto& c : cases) {
        auto menu = SidebarModel::menu(c.facts);
        EXPECT_EQ(titles(menu.groups), c.groups);
        std::vector<std::string> you;
        for (const auto& i : menu.you)
            you.push_back(i.title);
        EXPECT_EQ(you, c.you);
    }
}

TEST_F(SidebarTest, HidingDropsEntriesGroupsAndVanishedSelections)
{
    // hide() takes the whole new set, not an addition to the old one, and returns whether the set
    // changed.
    EXPECT_TRUE(model->hide({"/notes", "/drive"}));
    auto groups = titles(model->shownGroups());
    EXPECT_EQ(groups[1], "Your stuff: LMS");
    EXPECT_TRUE(model->hide({"/notes", "/drive", "/canvas"}));
    // With its last entry hidden the group itself goes, so no bare heading is left. It is looked
    // up by id because the positions of the later groups shift.
    for (const auto& g : model->shownGroups())
        EXPECT_NE(g.id, "stuff");
    // The keys are stored in sorted order, whatever order they were given in.
    EXPECT_EQ(*defaults.value(SidebarModel::hiddenKey), (Json{"/canvas", "/drive", "/notes"}));

    // The same keys in another order change nothing and write nothing.
    defaults.remove(SidebarModel::hiddenKey);
    // "/notes" is listed twice; taken as a set this equals the three keys already hidden, hence
    // false.
    EXPECT_FALSE(model->hide({"/canvas", "/notes", "/drive", "/notes"}));
    // The key was removed just above, so even a write of the same value would show up here.
    EXPECT_FALSE(defaults.value(SidebarModel::hiddenKey));

    // One key hides both variants of Review, and "/practice" hides neither.
    model->use({true, false, false, false});
    // The result is true because the set did change, although no row disappears. Review has the id
    // "/practice" in high school, yet it is hidden by the key "/wiki/flashcards" alone.
    EXPECT_TRUE(model->hide({"/practice"}));
    EXPECT_EQ(titles(model->shownGroups())[2], "Study: Labs Explore Practice Review=/practice Classes");
    EXPECT_TRUE(model->hide({"/wiki/flashcards", "/settings"}));
    EXPECT_EQ(titles(model->shownGroups())[2], "Study: Labs Explore Practice Classes");
    // With Settings hidden, Profile becomes the last entry, since these facts have no Admin row.
    EXPECT_EQ(ids(model->shownYou()).back(), "Profile /profile");

    // A selected entry that becomes hidden is no longer selected; a chat stays.
    model->use({});
    // The previous hide() did not name "/drive", so the row is visible and can be selected before
    // it is taken away.
    model->choose("/drive");
    EXPECT_TRUE(model->hide({"/drive"}));
    EXPECT_FALSE(model->selection());
    model->choose("chat:9");
    EXPECT_TRUE(model->hide({}));
    // Changing the facts rebuilds the menu. The chat is not a menu entry, so neither this nor a
    // new hidden set may clear it.
    model->use({true, false, true, true});
    EXPECT_EQ(model->selection(), "chat:9");
    // An emptied set is stored as an empty array; the key is not removed.
    EXPECT_EQ(*defaults.value(SidebarModel::hiddenKey), Json::array());
}

TEST_F(SidebarTest, ChoosingCallsOneCallback)
{
    model->choose("/calendar");
    model->choose("/calendar"); // the selected row again: nothing
    model->choose("/home");
    model->choose("chat:abc");
    // This opens the full list but leaves the selection on the chat chosen before. Choosing
    // nothing, on the next line, calls no callback and leaves the selection alone too.
    model->choose(SidebarModel::allChatsID);
    model->choose(std::nullopt);
    // Six choices give four callbacks: the repeated "/calendar" and the empty choice add none.
    // "/home" starts a new chat here because it is the id of Home under the default facts.
    EXPECT_EQ(callbacks, (std::vector<std::string>{"navigate /calendar", "newChat", "openChat abc", "openChats"}));
    EXPECT_EQ(model->selection(), "chat:abc"); // "All Chats…" never stays selected

    // For an instructor Home is "/chat" and "/home" is Today.
    callbacks.clear();
    // With the instructor fact the new-chat action moves to the id "/chat", and "/home" becomes an
    // ordinary page. The action belongs to the Home entry, not to a fixed path.
    model->use({false, false, true, false});
    model->choose("/chat");
    model->choose("/home");
    EXPECT_EQ(callbacks, (std::vector<std::string>{"newChat", "navigate /home"}));
}

TEST_F(SidebarTest, SelectionFollowsThePage)
{
    // The selection before, the page, the selection after. A bare "/chat" or "/home" keeps a
    // selected chat, but "/chat" replaces "/notes" with Home. The longest route wins:
    // "/study/practice/set/4" gives "/study/practice", not "/study". Routes match whole segments,
    // so "/studying" matches none and clears "/notes". The host is compared without regard to
    // case.
    struct Case {
        std::optional<std::string> before;
        std::string url;
        std::optional<std::string> after;
    } cases[] = {
        {std::nullopt, "https://www.orvel.ai/chat?chatId=x1", "chat:x1"},
        {std::nullopt, "https://www.orvel.ai/chat?chatId=", "chat:"},
        {"chat:x1", "https://www.orvel.ai/chat", "chat:x1"},
        {"/notes", "https://www.orvel.ai/chat", "/home"},
        {"chat:x1", "https://www.orvel.ai/home", "chat:x1"},
        {std::nullopt, "https://www.orvel.ai/", std::nullopt},
        {std::nullopt, "https://www.orvel.ai/study/practice/set/4", "/study/practice"},
        {std::nullopt, "https://www.orvel.ai/study/biology", "/study"},
        {"/notes", "https://www.orvel.ai/studying", std::nullopt},
        {std::nullopt, "https://WWW.ORVEL.AI/calendar", "/calendar"},
        // Other sites, and http, leave the selection alone.
        {"/notes", "http://www.orvel.ai/calendar", "/notes"},
        {"/notes", "https://elsewhere.example/calendar", "/notes"},
    };
    for (const auto& c : cases) {
        // A new model for each case, so that the selection left by one does not become the start
        // of the next.
        auto m = make();
        // Without a starting value the model keeps its initial empty selection.
        if (c.before)
            m->choose(*c.before);
        m->follow(Url::parse(c.url));
        EXPECT_EQ(m->selection(), c.after) << c.url;
    }
    // An instructor's "/home" is Today, found by its route.
    model->use({false, false, true, false});
    model->follow(web("/home"));
    EXPECT_EQ(model->selection(), "/home");
    // The selection is "/home" at this point, not a chat, so a bare "/chat" moves it to the
    // instructor's Home entry.
    model->follow(web("/chat"));
    EXPECT_EQ(model->selection(), "/chat");
}

TEST_F(SidebarTest, FactsAndHiddenKeysSurviveARestartAndClearRemovesThem)
{
    model->use({true, true, false, false});
    model->hide({"/notes"});
    // Made on the same settings while the first model still exists; what it knows can only have
    // come from the stored values.
    auto again = make();
    EXPECT_EQ(again->facts(), (Facts{true, true, false, false}));
    EXPECT_EQ(again->hidden(), (std::set<std::string>{"/notes"}));

    // Polling is started so that clear() has a timer to stop, besides the two keys to remove and
    // the facts to reset.
    again->startPolling();
    EXPECT_TRUE(again->polling());
    again->clear();
    EXPECT_FALSE(defaults.value(SidebarModel::factsKey));
    EXPECT_FALSE(defaults.value(SidebarModel::hiddenKey));
    EXPECT_EQ(again->facts(), Facts{});
    EXPECT_FALSE(again->polling());

    // Broken stored values start from nothing.
    defaults.set(SidebarModel::factsKey, "{\"highSchool\":true}");
    // One number among the keys discards the whole list, so "/a" is not hidden either.
    defaults.set(SidebarModel::hiddenKey, Json{"/a", 3});
    auto broken = make();
    EXPECT_EQ(broken->facts(), Facts{});
    EXPECT_TRUE(broken->hidden().empty());
}

TEST_F(SidebarTest, AdministratorTest)
{
    // Both lists are handed out by reference and shared by all models, so the test fills them here
    // and must empty them at its end.
    SidebarModel::adminEmails() = {"boss@school.example"};
    SidebarModel::adminDomains() = {"orvel.ai"};
    // Surrounding white space and letter case do not count. The part after "@" must equal a listed
    // domain, so neither "notorvel.ai" nor "sub.orvel.ai" passes, and an address with a "+" is
    // refused even in a listed domain. Missing and blank addresses are not administrators.
    struct Case {
        std::optional<std::string> email;
        bool admin;
    } cases[] = {
        {"  Boss@School.Example\n", true}, {"ann@orvel.ai", true},     {"ann+test@orvel.ai", false},
        {"ann@notorvel.ai", false},        {"ann@sub.orvel.ai", false}, {"", false},
        {std::nullopt, false},             {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarModel::isAdmin(c.email), c.admin) << c.email.value_or("(none)");
    // The name may be missing; the address alone decides the fact, and the Admin row appears at
    // once.
    model->account(std::nullopt, "ann@orvel.ai");
    EXPECT_TRUE(model->facts().admin);
    EXPECT_EQ(ids(model->shownYou()).back(), "Admin /admin");
    // Left filled, the lists would make administrators in tests that run later in the same
    // process.
    SidebarModel::adminEmails().clear();
    SidebarModel::adminDomains().clear();
}

TEST_F(SidebarTest, ThrottlesOnTheClock)
{
    // No request is answered in this test. The later loads still go out, which shows that the
    // throttles count from the start of a load and do not wait for its answer.
    model->refreshChatsSoon();
    EXPECT_EQ(http.count("/university/api/chat/history"), 1u);
    model->refreshChatsSoon();
    EXPECT_EQ(http.count("/university/api/chat/history"), 1u);
    // 1000 + 14.9 = 1014.9, still inside the 15 seconds that began at 1000.
    clock->t += 14.9;
    model->refreshChatsSoon();
    EXPECT_EQ(http.count("/university/api/chat/history"), 1u);
    clock->t += 0.1; // exactly 15 s: a new load
    model->refreshChatsSoon();
    EXPECT_EQ(http.count("/university/api/chat/history"), 2u);

    model->refreshFacts(false);
    clock->t += 599;
    model->refreshFacts(false);
    EXPECT_EQ(http.count("/university/api/v1/user/config"), 1u);
    // Passing true asks again although the same call with false was just held back at this very
    // time.
    model->refreshFacts(true);
    EXPECT_EQ(http.count("/university/api/v1/user/config"), 2u);

    model->refreshUnread(false);
    // 29 seconds after the first load is too soon; one more second makes exactly 30, and that is
    // enough.
    clock->t += 29;
    model->refreshUnread(false);
    EXPECT_EQ(http.count("/notes/user/v1/notification"), 1u);
    clock->t += 1;
    model->refreshUnread(false);
    EXPECT_EQ(http.count("/notes/user/v1/notification"), 2u);

    // The poll asks only while the program is active, and is throttled too.
    bool active = false;
    model->isAppActive = [&] { return active; };
    model->startPolling();
    // A minute has passed, so the 30-second throttle cannot be what holds the next tick back; only
    // the inactive program can.
    clock->t += 60;
    clock->fire();
    EXPECT_EQ(http.count("/notes/user/v1/notification"), 2u);
    active = true;
    // The clock has not moved since the tick that was ignored. That this one asks shows that an
    // ignored tick does not use up the throttle.
    clock->fire();
    EXPECT_EQ(http.count("/notes/user/v1/notification"), 3u);
    model->startPolling(); // restarting keeps one timer
    EXPECT_EQ(clock->timers.size(), 1u);
    model->clear();
    EXPECT_TRUE(clock->timers.empty());
}

TEST_F(SidebarTest, RequestsCarryTheirHeaders)
{
    auto headers = model->headers(SidebarModel::userConfigURL(), "u1");
    // The pairs are compared as a list, so their order counts as well as their values.
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"},
                                                                          {"USER-ID", "u1"},
                                                                          {"userId", "u1"},
                                                                          {"Authorization", "Bearer tok"},
                                                                          {"ORVEL-USER-ID", "u1"}}));
    token.reset();
    // Without a token two of the five headers go. The Canvas address below gets only three even
    // when there is a token.
    EXPECT_EQ(model->headers(SidebarModel::userConfigURL(), "u1").size(), 3u);
    token = "tok";
    EXPECT_EQ(model->headers(SidebarModel::canvasConnectionURL(), "u1").size(), 3u);
    EXPECT_EQ(SidebarModel::chatHistoryURL().text(), "https://api.orvel.ai/university/api/chat/history?size=12&page=1");
    // The id is percent-encoded: the space becomes %20 and "&" becomes %26. A raw "&" would end
    // the userId parameter early.
    EXPECT_EQ(SidebarModel::notificationsURL("a b&c")->text(),
              "https://api.orvel.ai/notes/user/v1/notification?userId=a%20b%26c&page=1&size=30");

    spawn(model->refreshChats());
    test::pumpFor(5);
    // An assertion that stops the test, because the next lines read sent[0].
    ASSERT_EQ(http.sent.size(), 1u);
    EXPECT_EQ(http.sent[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"}}));
    // A redirect reaches the model as its own status and counts as a failed load, which
    // StaleAnswersAreDropped checks with a 302.
    EXPECT_FALSE(http.sent[0].followRedirects);
    EXPECT_EQ(http.sent[0].timeout, std::chrono::milliseconds(10000));
}

TEST_F(SidebarTest, ChatHistoryReader)
{
    std::string hundred(100, 'x');
    // An answer is a list of rows, one per chat, each a list of messages whose first carries the
    // chat's id. A row is skipped when it is empty, has no id or an empty one, or holds anything
    // but objects, such as the 3. If an id comes twice the first row stays. Titles have white
    // space folded to single spaces, and a blank one becomes "New chat".
    struct Case {
        const char* name;
        Json answer;
        std::vector<SidebarModel::Chat> chats;
    } cases[] = {
        {"bare rows", Json::parse(R"([[{"chatId":"a","by":"user","message":"Hi"}]])"), {{"a", "Hi"}}},
        {"under data", Json::parse(R"({"data":[[{"chatId":"a","by":"user","message":"Hi"}]]})"), {{"a", "Hi"}}},
        {"skipped rows",
         Json::parse(R"([[], [{"chatId":""}], [{"message":"x"}], [{"chatId":"a"}, 3], [{"chatId":"b","message":"B"}],
                         [{"chatId":"b","message":"again"}]])"),
         {{"b", "B"}}},
        {"last user message wins",
         Json::parse(R"([[{"chatId":"a","by":"user","message":"first"},{"by":"bot","message":"x"},
                          {"by":"user","message":"second"}]])"),
         {{"a", "second"}}},
        {"no user message: the first",
         Json::parse(R"([[{"chatId":"a","by":"bot","message":"Opening"},{"by":"bot","message":"x"}]])"),
         {{"a", "Opening"}}},
        {"user message without text: the first",
         Json::parse(R"([[{"chatId":"a","message":"Opening"},{"by":"user","message":3}]])"), {{"a", "Opening"}}},
        {"one line", Json::parse(R"([[{"chatId":"a","message":"  two\nlines \n"}]])"), {{"a", "two lines"}}},
        {"blank", Json::parse(R"([[{"chatId":"a","message":" \n\t "}]])"), {{"a", "New chat"}}},
        {"no text at all", Json::parse(R"([[{"chatId":"a"}]])"), {{"a", "New chat"}}},
        {"cut at 80", Json::array({Json::array({Json{{"chatId", "a"}, {"message", hundred}}})}), {{"a", std::string(80, 'x')}}},
        {"not rows", Json::parse(R"({"rows":[]})"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarModel::chatsFrom(c.answer), c.chats) << c.name;
    // Characters, not bytes: 81 accented letters (two code points each) give 80.
    std::string accented;
    // Each letter is "e" followed by a combining accent: three bytes, two code points, one visible
    // character.
    for (int i = 0; i < 81; ++i)
        accented += "e\xCC\x81";
    auto cut = SidebarModel::chatsFrom(Json::array({Json::array({Json{{"chatId", "a"}, {"message", accented}}})}));
    // 80 letters are 240 of the 243 bytes. Counting code points would keep only 40 letters, and
    // cutting at 80 bytes would split an accent in half.
    EXPECT_EQ(cut[0].title, accented.substr(0, 80 * 3));
}

TEST_F(SidebarTest, FactAndUnreadReaders)
{
    using J = std::optional<Json>;
    auto p = [](const char* text) { return J(Json::parse(text)); };
    // An empty input stands for a question that got no answer, and the result stays empty too. The
    // caller can thus tell "not known", which keeps the old fact, from a plain false.
    EXPECT_EQ(SidebarModel::highSchool(std::nullopt), std::nullopt);
    EXPECT_EQ(SidebarModel::highSchool(p("[1]")), std::nullopt);
    EXPECT_EQ(SidebarModel::highSchool(p("{}")), false);
    EXPECT_EQ(SidebarModel::highSchool(p(R"({"onboardingData":"high_school"})")), false);
    EXPECT_EQ(SidebarModel::highSchool(p(R"({"onboardingData":{"educationLevel":"high_school"}})")), true);

    // A present instructor_status decides even when it is null; "status" is read only when that
    // field is absent.
    EXPECT_EQ(SidebarModel::approvedInstructor(p(R"({"instructor_status":null,"status":"approved"})")), false);
    EXPECT_EQ(SidebarModel::approvedInstructor(p(R"({"status":"approved"})")), true);
    EXPECT_EQ(SidebarModel::approvedInstructor(p(R"({"instructor_status":"approved"})")), true);
    EXPECT_EQ(SidebarModel::approvedInstructor(p(R"({"status":"pending"})")), false);
    EXPECT_EQ(SidebarModel::approvedInstructor(p("\"approved\"")), std::nullopt);

    EXPECT_EQ(SidebarModel::canvasLinked(p(R"({"linked":true})")), true);
    // The flag may stand at the top or under "data", and true in either place is enough, whatever
    // the other says.
    EXPECT_EQ(SidebarModel::canvasLinked(p(R"({"data":{"linked":false},"linked":true})")), true);
    EXPECT_EQ(SidebarModel::canvasLinked(p(R"({"data":{"linked":true},"linked":false})")), true);
    EXPECT_EQ(SidebarModel::canvasLinked(p(R"({"data":{}})")), false);
    // Only the boolean true counts, not a text that sounds like it.
    EXPECT_EQ(SidebarModel::canvasLinked(p(R"({"linked":"yes"})")), false);

    Json thirty = Json::array();
    // The first three entries are seen. The other 27 alternate between a null and a missing
    // "seen", and both count as unread, so the result is 30 - 3 = 27.
    for (int i = 0; i < 30; ++i)
        thirty.push_back(i < 3 ? Json{{"seen", true}} : (i % 2 ? Json{{"seen", nullptr}} : Json::object()));
    EXPECT_EQ(SidebarModel::unreadCount(Json{{"notifications", thirty}}), 27);
    EXPECT_EQ(SidebarModel::unreadCount(Json{{"data", {{"notifications", thirty}}}}), 27);
    // No list means no known count, which differs from zero: zero would wipe the number shown so
    // far. One entry that is not an object makes the whole count unknown as well.
    EXPECT_EQ(SidebarModel::unreadCount(p(R"({"data":{}})")), std::nullopt);
    EXPECT_EQ(SidebarModel::unreadCount(p(R"({"notifications":{"seen":false}})")), std::nullopt);
    EXPECT_EQ(SidebarModel::unreadCount(p(R"({"notifications":[1]})")), std::nullopt);
    // The text "true" is not the boolean, so this entry is still unread.
    EXPECT_EQ(SidebarModel::unreadCount(p(R"({"notifications":[{"seen":"true"}]})")), 1);
}

TEST_F(SidebarTest, FactsLoadKeepsWhatDidNotAnswerAndAsksCanvasOnlyInHighSchool)
{
    // Starting with Canvas and instructor both true makes a lost fact visible, since a reset would
    // turn them to false.
    model->use({false, true, true, false});
    spawn(model->loadFacts());
    test::pumpFor(5);
    // Both questions are in flight together.
    EXPECT_EQ(http.held.size(), 2u);
    // A 500 is no answer, so the instructor fact stays true even though the body is valid JSON.
    ASSERT_TRUE(http.answer("/university/api/v1/instructor/me", 500, "{}"));
    ASSERT_TRUE(http.answer("/university/api/v1/user/config", 200, R"({"onboardingData":{}})"));
    EXPECT_EQ(http.count("/notes/v1/canvas"), 0u); // not in high school
    // Canvas was not asked about, so its fact keeps the old value as well.
    EXPECT_EQ(model->facts(), (Facts{false, true, true, false}));

    spawn(model->loadFacts());
    test::pumpFor(5);
    ASSERT_TRUE(http.answer("/university/api/v1/user/config", 200, R"({"onboardingData":{"educationLevel":"high_school"}})"));
    ASSERT_TRUE(http.fail("/university/api/v1/instructor/me"));
    // This request exists only because the user config has just said high school. Its false is a
    // real answer and replaces the true kept until now.
    ASSERT_TRUE(http.answer("/notes/v1/canvas/connection/status", 200, R"({"linked":false})"));
    EXPECT_EQ(model->facts(), (Facts{true, false, true, false}));
    ASSERT_TRUE(defaults.value(SidebarModel::factsKey));
}

TEST_F(SidebarTest, StaleAnswersAreDropped)
{
    // Signing out while the facts are asked for: the answer is dropped.
    spawn(model->loadFacts());
    test::pumpFor(5);
    user.reset();
    model->clear();
    // The results of answer() are ignored in this block, since a load that has been dropped need
    // not go on to ask about Canvas.
    http.answer("/university/api/v1/user/config", 200, R"({"onboardingData":{"educationLevel":"high_school"}})");
    http.answer("/university/api/v1/instructor/me", 200, R"({"status":"approved"})");
    http.answer("/notes/v1/canvas", 200, R"({"linked":true})");
    EXPECT_EQ(model->facts(), Facts{});

    // Another account answering for the first one's unread count.
    user = "u1";
    spawn(model->loadUnread());
    test::pumpFor(5);
    // Only the id changes, without clear(), so the load itself must compare the user it asked for
    // with the one signed in when the answer comes.
    user = "u2";
    http.answer("/notes/user/v1/notification", 200, R"({"notifications":[{"seen":false}]})");
    EXPECT_EQ(model->unread(), 0);

    // Notifications seen while the count was asked for.
    user = "u1";
    spawn(model->loadUnread());
    test::pumpFor(5);
    // Time moves on so that the visit to the page is later than the start of the load. The answer,
    // from before the visit, must not bring the badge back.
    clock->t += 1;
    model->follow(web("/notifications"));
    http.answer("/notes/user/v1/notification", 200, R"({"notifications":[{"seen":false}]})");
    EXPECT_EQ(model->unread(), 0);
    // (Following the page asked for the chats as well.)
    ASSERT_TRUE(http.answer("/university/api/chat/history", 200, "[]"));

    // A chat list for an account that has gone is not shown to the next one.
    spawn(model->refreshChats());
    test::pumpFor(5);
    // The user is still "u1" when the answer comes, so clear() by itself has to make a waiting
    // load stale.
    model->clear();
    http.answer("/university/api/chat/history", 200, R"([[{"chatId":"a","message":"old"}]])");
    EXPECT_TRUE(model->chats().empty());

    // And the ordinary case applies.
    spawn(model->loadUnread());
    spawn(model->refreshChats());
    test::pumpFor(5);
    http.answer("/notes/user/v1/notification", 200, R"({"data":{"notifications":[{"seen":false},{"seen":false}]}})");
    http.answer("/university/api/chat/history", 200, R"([[{"chatId":"a","message":"new"}]])");
    EXPECT_EQ(model->unread(), 2);
    EXPECT_EQ(model->chats(), (std::vector<SidebarModel::Chat>{{"a", "new"}}));
    // A failed load keeps what was there.
    spawn(model->refreshChats());
    spawn(model->loadUnread());
    test::pumpFor(5);
    // The body is a valid empty list. Were the status ignored, it would empty the chats.
    http.answer("/university/api/chat/history", 302, R"([])");
    http.answer("/notes/user/v1/notification", 200, "not json");
    EXPECT_EQ(model->chats().size(), 1u);
    EXPECT_EQ(model->unread(), 2);
}

TEST_F(SidebarTest, AccountRowTextsAndMenu)
{
    // No text at all for zero, so the tooltip below stays at "Your account" with nothing after it.
    EXPECT_EQ(SidebarText::unreadLine(0), std::nullopt);
    EXPECT_EQ(SidebarText::unreadLine(1), "1 new notification");
    EXPECT_EQ(SidebarText::unreadLine(2), "2 new notifications");
    EXPECT_EQ(SidebarText::badge(99), "99");
    // Only the badge is capped; the line of text for 100 gives the full number.
    EXPECT_EQ(SidebarText::badge(100), "99+");
    EXPECT_EQ(SidebarText::unreadLine(100), "100 new notifications");
    EXPECT_EQ(SidebarText::accountTooltip(0), "Your account");
    EXPECT_EQ(SidebarText::accountTooltip(1), "Your account: 1 new notification");
    EXPECT_EQ(SidebarText::accountLabel(2), "Your account, 2 new notifications");
    EXPECT_EQ(SidebarText::avatarInitial("", "zed@school.example"), "Z");
    // The first letter is two bytes in UTF-8. It has to be taken whole and put in upper case, é to
    // É, not cut after one byte.
    EXPECT_EQ(SidebarText::avatarInitial("\xC3\xA9lise", "x@y"), "\xC3\x89");
    EXPECT_EQ(SidebarText::avatarInitial("", ""), "");

    // Flattens a menu to its titles, with "--" for a separator, so that order and dividers are
    // compared together.
    auto kinds = [](const std::vector<SidebarText::MenuEntry>& menu) {
        std::vector<std::string> out;
        for (const auto& e : menu)
            out.push_back(e.kind == SidebarText::MenuEntry::Kind::separator ? "--" : e.title);
        return out;
    };
    // No account has been set, so the menu starts with the entries: no address row and no
    // separator above them.
    EXPECT_EQ(kinds(SidebarText::accountMenu(*model)),
              (std::vector<std::string>{"Notifications", "Activity", "MCP Access", "Referrals", "Profile", "Settings",
                                        "--", "App Settings\u2026", "Sign Out"}));
    model->account("Ann", "ann@school.example");
    model->use({true, false, false, false});
    model->hide({"/referrals"});
    spawn(model->loadUnread());
    test::pumpFor(5);
    http.answer("/notes/user/v1/notification", 200, R"({"notifications":[{"seen":false}]})");
    auto menu = SidebarText::accountMenu(*model);
    // The address heads the menu, not the name. MCP Access is gone because of high school, and
    // Referrals because it is hidden.
    EXPECT_EQ(kinds(menu), (std::vector<std::string>{"ann@school.example", "--", "Notifications", "Activity", "Profile",
                                                     "Settings", "--", "App Settings\u2026", "Sign Out"}));
    // Index 2 is Notifications, after the address and the separator. The next entry, Activity,
    // carries no badge.
    EXPECT_EQ(menu[2].badge, 1);
    EXPECT_EQ(menu[3].badge, std::nullopt);
}
