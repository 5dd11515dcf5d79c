/*
 * Decides what the native sidebar shows and remembers it between runs. Four facts go through
 * menu() to make the full list of rows, and the hidden keys then filter it; nothing built is
 * cached, so a change takes effect at the next call of shownGroups() or shownYou(). Clicks enter
 * through choose() and leave as callbacks, while page changes enter through follow() and only move
 * the selection. Changes are announced through notify(), and facts and hidden keys are also
 * written to the settings that the constructor reads back. Loads are throttled by timestamps, and
 * an alive flag shared with tasks and timer ticks stops them from touching a destroyed model.
 */
#include "OrvelCore/MainWindow/SidebarModel.h"

#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <glib.h>
#include <pango/pango.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace orvel {

namespace {

// Runs each repeat() as its own coroutine that shares nothing with the clock but a cancel flag, so
// a loop still sleeping can outlive this object.
class SystemClock final : public SidebarModel::Clock {
public:
    double now() override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    uint64_t repeat(double seconds, std::function<void()> tick) override
    {
        uint64_t id = next_++;
        auto cancelled = std::make_shared<bool>(false);
        cancelled_[id] = cancelled;
        // The interval is cut to whole milliseconds: 60 seconds becomes 60000.
        spawn(loop(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), std::move(tick), cancelled));
        return id;
    }
    void cancel(uint64_t id) override
    {
        if (auto it = cancelled_.find(id); it != cancelled_.end()) {
            *it->second = true;
            // Only the map's share of the flag goes away; the loop holds its own and can still
            // read it when it wakes.
            cancelled_.erase(it);
        }
    }

private:
    static Task<void> loop(std::chrono::milliseconds interval, std::function<void()> tick,
                           std::shared_ptr<bool> cancelled)
    {
        for (;;) {
            co_await sleepFor(interval);
            // Tested after the sleep and before the tick, so a cancel during the wait prevents the
            // next tick, though the coroutine itself lingers until the interval ends.
            if (*cancelled)
                co_return;
            tick();
        }
    }
    uint64_t next_ = 1;
    std::map<uint64_t, std::shared_ptr<bool>> cancelled_;
};

bool isWebPage(const std::optional<Url>& url)
{
    // Exactly "https" as written: an "HTTPS" link is not the web app's own.
    return url && url->rawScheme() == "https" && AppConfig::webHosts().count(toLower(url->host()));
}

std::string decodedPath(const Url& url)
{
    // GLib returns null for a malformed escape or an escaped NUL; the path is then used as
    // written. g_free accepts that null.
    char* decoded = g_uri_unescape_string(url.path().c_str(), nullptr);
    std::string path = decoded ? decoded : url.path();
    g_free(decoded);
    return path.empty() ? "/" : path;
}

std::string trimmedText(const std::string& text)
{
    return text::trimmed(text);
}

} // namespace

std::shared_ptr<SidebarModel::Clock> SidebarModel::systemClock() { return std::make_shared<SystemClock>(); }

// ---------------------------------------------------------------------------
// Facts

Json SidebarModel::Facts::toJSON() const
{
    return Json{{"highSchool", highSchool}, {"canvasLinked", canvasLinked}, {"instructor", instructor}, {"admin", admin}};
}

// Fills a local value and hands it out only when complete, so a half-read object never reaches the
// caller.
std::optional<SidebarModel::Facts> SidebarModel::Facts::fromJSON(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    Facts facts;
    for (auto [key, field] : {std::pair{"highSchool", &facts.highSchool}, std::pair{"canvasLinked", &facts.canvasLinked},
                              std::pair{"instructor", &facts.instructor}, std::pair{"admin", &facts.admin}}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_boolean())
            return std::nullopt;
        *field = it->get<bool>();
    }
    return facts;
}

// ---------------------------------------------------------------------------
// Construction

SidebarModel::SidebarModel(Settings& defaults, HttpClient& http, std::shared_ptr<Clock> clock)
    : defaults_(defaults), http_(http), clock_(std::move(clock)), alive_(std::make_shared<bool>(true))
{
    // One entry that is not text discards the whole stored list, and nothing is hidden.
    if (auto stored = defaults_.value(hiddenKey); stored && stored->is_array()) {
        bool allText = std::all_of(stored->begin(), stored->end(), [](const Json& v) { return v.is_string(); });
        if (allText)
            for (const auto& key : *stored)
                hidden_.insert(key.get<std::string>());
    }
    // Stored as JSON text (the encoded data); an object is read as well.
    if (auto stored = defaults_.value(factsKey)) {
        // Text that does not parse, or facts with a missing key, leave all four facts at false.
        std::optional<Json> decoded = stored->is_string() ? json::tryParse(stored->get<std::string>()) : *stored;
        if (decoded)
            if (auto facts = Facts::fromJSON(*decoded))
                facts_ = *facts;
    }
}

SidebarModel::~SidebarModel()
{
    *alive_ = false;
    if (poll_)
        clock_->cancel(*poll_);
}

// One set for the whole program, created at first use and returned by reference so that it can be
// filled. isAdmin() compares lower-cased addresses with it, so entries must be lower case to
// match.
std::set<std::string>& SidebarModel::adminEmails()
{
    static std::set<std::string> emails;
    return emails;
}

std::set<std::string>& SidebarModel::adminDomains()
{
    static std::set<std::string> domains;
    return domains;
}

// ---------------------------------------------------------------------------
// The menu

SidebarModel::Menu SidebarModel::menu(const Facts& facts)
{
    // False only for a high-school student without a linked Canvas; this removes Week, Prep and
    // LMS together.
    bool workload = !(facts.highSchool && !facts.canvasLinked);
    bool college = !facts.highSchool;
    Menu menu;

    Group main{"main", std::nullopt, {}};
    main.items.push_back({facts.instructor ? "/chat" : "/home", "Home", "house", std::nullopt});
    if (facts.instructor)
        main.items.push_back({"/home", "Today", "sun", std::nullopt});
    if (workload)
        main.items.push_back({"/your-week", "Week", "calendar-range", std::nullopt});
    main.items.push_back({"/calendar", "Calendar", "calendar", std::nullopt});
    if (workload)
        main.items.push_back({"/daily-prep", "Prep", "sunrise", std::nullopt});

    Group stuff{"stuff", "Your stuff", {}};
    if (workload)
        stuff.items.push_back({"/canvas", "LMS", "school", std::nullopt});
    stuff.items.push_back({"/notes", "Notes", "file-text", std::nullopt});
    stuff.items.push_back({"/drive", "Drive", "folder-open", std::nullopt});

    Group study{"study", "Study", {}};
    study.items.push_back({"/artifacts", "Labs", "flask-conical", std::nullopt});
    study.items.push_back({"/explore", "Explore", "compass", std::nullopt});
    study.items.push_back({"/study/practice", "Practice", "target", std::nullopt});
    // Review opens a different route in high school but keeps the college route as its hide key.
    // Hiding "/wiki/flashcards" therefore hides Review for both kinds of student, and hiding
    // "/practice" affects only the college Interview prep row.
    if (facts.highSchool)
        study.items.push_back({"/practice", "Review", "repeat", std::string("/wiki/flashcards")});
    else
        study.items.push_back({"/wiki/flashcards", "Review", "repeat", std::nullopt});
    study.items.push_back({"/study", "Classes", "book-open", std::nullopt});

    Group next{"next", "What's next", {}};
    if (college) {
        next.items.push_back({"/skills", "Careers", "briefcase", std::nullopt});
        next.items.push_back({"/practice", "Interview prep", "messages-square", std::nullopt});
        next.items.push_back({"/research-opportunities", "Research", "microscope", std::nullopt});
        next.items.push_back({"/funding", "Funding", "hand-coins", std::nullopt});
    }

    Group teach{"teach", "Teach", {}};
    if (college && facts.instructor)
        teach.items.push_back({"/instructor", "Teaching", "graduation-cap", std::nullopt});

    // The order here is the order on screen. Groups left without items are dropped, so a
    // high-school menu has just main, stuff and study.
    for (auto* group : {&main, &stuff, &study, &next, &teach})
        if (!group->items.empty())
            menu.groups.push_back(std::move(*group));

    menu.you.push_back({"/notifications", "Notifications", "bell", std::nullopt});
    menu.you.push_back({"/activity", "Activity", "receipt-text", std::nullopt});
    if (college)
        menu.you.push_back({"/settings/mcp", "MCP Access", "plug", std::nullopt});
    menu.you.push_back({"/referrals", "Referrals", "gift", std::nullopt});
    menu.you.push_back({"/profile", "Profile", "user", std::nullopt});
    menu.you.push_back({"/settings", "Settings", "settings", std::nullopt});
    if (facts.admin)
        menu.you.push_back({"/admin", "Admin", "shield", std::nullopt});
    return menu;
}

std::vector<SidebarModel::Group> SidebarModel::shownGroups() const
{
    std::vector<Group> shown;
    for (auto& group : menu(facts_).groups) {
        Group kept{group.id, group.title, {}};
        for (auto& item : group.items)
            if (!hidden_.count(item.hideKey()))
                kept.items.push_back(item);
        // A group whose every entry is hidden disappears along with its title.
        if (!kept.items.empty())
            shown.push_back(std::move(kept));
    }
    return shown;
}

std::vector<SidebarModel::Item> SidebarModel::shownYou() const
{
    std::vector<Item> shown;
    for (auto& item : menu(facts_).you)
        if (!hidden_.count(item.hideKey()))
            shown.push_back(item);
    return shown;
}

// ---------------------------------------------------------------------------
// Selection

void SidebarModel::setSelection(std::optional<std::string> id)
{
    if (selection_ == id)
        return;
    selection_ = std::move(id);
    notify();
}

// Handles a click. The selection moves before the callback runs, so the row is already marked when
// the page starts to change. Clicking the selected row does nothing.
void SidebarModel::choose(const std::optional<std::string>& id)
{
    if (!id || id == selection_)
        return;
    // This row opens the chat list without becoming the selection; otherwise a second click on it
    // would be swallowed by the test above.
    if (*id == allChatsID) {
        if (onOpenChats)
            onOpenChats();
        return;
    }
    setSelection(*id);
    // Chat rows carry the prefix "chat:", five characters long, so "chat:42" opens chat "42".
    if (id->rfind("chat:", 0) == 0) {
        if (onOpenChat)
            onOpenChat(id->substr(5));
    } else if (*id == homeID()) {
        if (onNewChat)
            onNewChat();
    } else if (onNavigate) {
        onNavigate(*id);
    }
}

// Moves the selection to match the page without firing the click callbacks, so following a page
// cannot trigger another navigation. Pages outside the web app leave the selection as it was.
void SidebarModel::follow(const std::optional<Url>& url)
{
    if (!isWebPage(url))
        return;
    refreshChatsSoon();
    std::string path = decodedPath(*url);
    if (path == "/notifications")
        seen();
    if (path == "/chat")
        if (auto chatID = url->queryValue("chatId")) {
            setSelection("chat:" + *chatID);
            return;
        }
    // An instructor's "/home" is the separate Today row, so it falls through to the route search
    // below. A selected chat stays selected when the page shows "/chat" without a chat ID.
    if (path == "/chat" || (path == "/home" && !facts_.instructor)) {
        if (selection_ && selection_->rfind("chat:", 0) == 0)
            return;
        setSelection(homeID());
        return;
    }
    // The longest covering route wins: "/study/practice/7" is covered by "/study" and
    // "/study/practice", and the latter is chosen. The added slash keeps "/studying" from matching
    // "/study". Hidden rows and the entries of shownYou() are not considered, so a page only they
    // cover clears the selection.
    std::optional<std::string> best;
    for (const auto& group : shownGroups())
        for (const auto& item : group.items) {
            bool covers = path == item.id || path.rfind(item.id + "/", 0) == 0;
            if (covers && (!best || item.id.size() > best->size()))
                best = item.id;
        }
    setSelection(best);
}

void SidebarModel::showingHome() { setSelection(homeID()); }

void SidebarModel::dropSelectionIfGone()
{
    // Chats are not menu rows, so a change of menu cannot remove them.
    if (!selection_ || selection_->rfind("chat:", 0) == 0)
        return;
    for (const auto& group : shownGroups())
        for (const auto& item : group.items)
            if (item.id == *selection_)
                return;
    setSelection(std::nullopt);
}

// ---------------------------------------------------------------------------
// Hidden entries, facts, account

bool SidebarModel::hide(const std::vector<std::string>& keys)
{
    // As a set, order and duplicates do not count: "b", "a", "a" equals a stored "a", "b" and
    // returns false without writing or notifying.
    std::set<std::string> set(keys.begin(), keys.end());
    if (set == hidden_)
        return false;
    hidden_ = std::move(set);
    Json stored = Json::array();
    for (const auto& key : hidden_) // std::set keeps them sorted
        stored.push_back(key);
    defaults_.set(hiddenKey, stored);
    notify();
    dropSelectionIfGone();
    return true;
}

void SidebarModel::use(const Facts& facts)
{
    if (facts == facts_)
        return;
    facts_ = facts;
    defaults_.set(factsKey, json::serialize(facts_.toJSON()));
    notify();
    dropSelectionIfGone();
}

void SidebarModel::account(const std::optional<std::string>& name, const std::optional<std::string>& email)
{
    name_ = name.value_or("");
    email_ = email.value_or("");
    notify();
    // Starts from the current facts so that only admin changes; use() stores and notifies again
    // only if it did. Without an email, admin becomes false.
    Facts next = facts_;
    next.admin = isAdmin(email);
    use(next);
}

bool SidebarModel::isAdmin(const std::optional<std::string>& email)
{
    std::string address = trimmedText(email.value_or(""));
    std::string lower;
    for (const char* p = address.c_str(); *p; p = g_utf8_next_char(p)) {
        char buffer[8];
        gint n = g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(p)), buffer);
        lower.append(buffer, static_cast<size_t>(n));
    }
    if (lower.empty())
        return false;
    // An address listed in full is accepted before the domain rules, even if it contains a plus
    // sign.
    if (adminEmails().count(lower))
        return true;
    auto at = lower.find('@');
    if (at == std::string::npos)
        return false;
    std::string local = lower.substr(0, at);
    for (const auto& domain : adminDomains()) {
        std::string suffix = "@" + domain;
        if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
            return local.find('+') == std::string::npos;
    }
    return false;
}

// Resets the fields directly rather than through hide() or use(), which would write the settings
// again and notify at each step; listeners hear once, when all is reset. Clearing the timestamps
// lets the next account load at once. Name and email stay until account() replaces them, and
// polling must be started again.
void SidebarModel::clear()
{
    ++accountSerial_;
    chats_.clear();
    chatsLoadedAt.reset();
    selection_.reset();
    hidden_.clear();
    defaults_.remove(hiddenKey);
    facts_ = Facts{};
    defaults_.remove(factsKey);
    factsAskedAt.reset();
    unread_ = 0;
    unreadAskedAt.reset();
    seenAt_.reset();
    if (poll_) {
        clock_->cancel(*poll_);
        poll_.reset();
    }
    notify();
}

void SidebarModel::seen()
{
    double now = clock_->now();
    seenAt_ = now;
    // Counts as a fresh request, so an unforced refreshUnread() stays quiet for the next 30
    // seconds.
    unreadAskedAt = now;
    if (unread_ != 0) {
        unread_ = 0;
        notify();
    }
}

// ---------------------------------------------------------------------------
// Throttles and the poll

void SidebarModel::startLoad(Task<void> (SidebarModel::*load)())
{
    // The task starts on the next turn of the main loop: by then the model
    // may be gone.
    auto run = [](std::weak_ptr<bool> alive, SidebarModel* self, Task<void> (SidebarModel::*load)()) -> Task<void> {
        // Must come before any use of self, which may dangle by now; the flag is reached through
        // its own weak pointer.
        if (auto a = alive.lock(); !a || !*a)
            co_return;
        co_await (self->*load)();
    };
    // Everything is passed as arguments, which the coroutine keeps in its frame; captures would
    // die with the lambda when this function returns.
    spawn(run(alive_, this, load));
}

void SidebarModel::refreshChatsSoon()
{
    // Unlike the two refreshes below, this sets no timestamp itself, so calls made while
    // chatsLoadedAt is empty each start a load.
    if (chatsLoadedAt && clock_->now() - *chatsLoadedAt < 15)
        return;
    startLoad(&SidebarModel::refreshChats);
}

void SidebarModel::refreshFacts(bool now)
{
    double t = clock_->now();
    if (!now && factsAskedAt && t - *factsAskedAt < 600)
        return;
    // Stamped when asking, not when answered, so a slow load is not started twice. Asked at 100,
    // an unforced call at 699 is skipped and one at 700 loads; a forced call also restarts the
    // wait.
    factsAskedAt = t;
    startLoad(&SidebarModel::loadFacts);
}

void SidebarModel::refreshUnread(bool now)
{
    double t = clock_->now();
    if (!now && unreadAskedAt && t - *unreadAskedAt < 30)
        return;
    unreadAskedAt = t;
    startLoad(&SidebarModel::loadUnread);
}

void SidebarModel::startPolling()
{
    // Replaces a running timer, so repeated calls never leave two polls going.
    if (poll_)
        clock_->cancel(*poll_);
    // The clock is shared and may outlive the model, so each tick checks the flag before using
    // this.
    std::weak_ptr<bool> alive = alive_;
    poll_ = clock_->repeat(60, [this, alive] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // The 60-second poll still obeys the 30-second throttle: if seen() ran at 50, the tick at
        // 60 asks nothing and the one at 120 does. An unset isAppActive counts as inactive.
        if (isAppActive && isAppActive())
            refreshUnread(false);
    });
}

} // namespace orvel
