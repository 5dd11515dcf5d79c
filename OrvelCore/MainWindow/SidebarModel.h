#pragma once

#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

// The model behind the native sidebar of the main window: which sections
// and entries it shows (from four facts about the student), which row is
// selected (following the page the web view shows), the recent chats, the
// unread count and the entries the web app asked to hide. A click on a row
// becomes one of six callbacks; the model itself never loads a page.
class SidebarModel {
public:
    struct Facts {
        bool highSchool = false;
        bool canvasLinked = false;
        bool instructor = false;
        bool admin = false;
        bool operator==(const Facts&) const = default;
        Json toJSON() const;
        // Nothing unless all four keys hold Booleans.
        static std::optional<Facts> fromJSON(const Json& value);
    };

    struct Chat {
        std::string id;
        std::string title;
        bool operator==(const Chat&) const = default;
    };

    struct Item {
        std::string id; // the web route it opens, also its row id
        std::string title;
        std::string glyph; // the line icon's name, e.g. "house"
        std::optional<std::string> collegePath;
        const std::string& hideKey() const { return collegePath ? *collegePath : id; }
        bool operator==(const Item&) const = default;
    };

    struct Group {
        std::string id;
        std::optional<std::string> title;
        std::vector<Item> items;
        bool operator==(const Group&) const = default;
    };

    struct Menu {
        std::vector<Group> groups;
        std::vector<Item> you;
    };

    // Time and the poll timer; tests pass a fake.
    class Clock {
    public:
        virtual ~Clock() = default;
        // Seconds on a clock that never goes back.
        virtual double now() = 0;
        // Calls `tick` every `seconds` from the main loop until cancelled.
        virtual uint64_t repeat(double seconds, std::function<void()> tick) = 0;
        virtual void cancel(uint64_t id) = 0;
    };
    static std::shared_ptr<Clock> systemClock();

    static constexpr const char* hiddenKey = "sidebarHidden";
    static constexpr const char* factsKey = "sidebarFacts";
    static constexpr const char* allChatsID = "chats:all";

    SidebarModel(Settings& defaults, HttpClient& http, std::shared_ptr<Clock> clock = systemClock());
    ~SidebarModel();
    SidebarModel(const SidebarModel&) = delete;
    SidebarModel& operator=(const SidebarModel&) = delete;

    // Observable state; `changed` fires after every change of any of it.
    const std::optional<std::string>& selection() const { return selection_; }
    const std::vector<Chat>& chats() const { return chats_; }
    const std::string& name() const { return name_; }
    const std::string& email() const { return email_; }
    const std::set<std::string>& hidden() const { return hidden_; }
    const Facts& facts() const { return facts_; }
    int64_t unread() const { return unread_; }
    Signal<> changed;

    std::function<void(const std::string&)> onNavigate;
    std::function<void()> onSettings;
    std::function<void()> onSignOut;
    std::function<void()> onNewChat;
    std::function<void(const std::string&)> onOpenChat;
    std::function<void()> onOpenChats;

    std::function<std::optional<std::string>()> token = [] { return std::nullopt; };
    std::function<std::optional<std::string>()> userID = [] { return std::nullopt; };
    // Whether the program is the active application (the poll runs only then).
    std::function<bool()> isAppActive = [] { return true; };

    std::optional<double> chatsLoadedAt;
    std::optional<double> factsAskedAt;
    std::optional<double> unreadAskedAt;

    // Administrator lists from the configuration (lower case).
    static std::set<std::string>& adminEmails();
    static std::set<std::string>& adminDomains();

    static Menu menu(const Facts& facts);
    std::vector<Group> shownGroups() const;
    std::vector<Item> shownYou() const;
    std::string homeID() const { return facts_.instructor ? "/chat" : "/home"; }

    void choose(const std::optional<std::string>& id);
    void follow(const std::optional<Url>& url);
    void showingHome();
    bool hide(const std::vector<std::string>& keys);
    void use(const Facts& facts);
    void account(const std::optional<std::string>& name, const std::optional<std::string>& email);
    static bool isAdmin(const std::optional<std::string>& email);
    void clear();

    void refreshChatsSoon();
    void refreshFacts(bool now);
    void refreshUnread(bool now);
    void startPolling();
    // Starts `refreshChats()` as a task of its own, whatever the throttle.
    void startChatsLoad() { startLoad(&SidebarModel::refreshChats); }
    bool polling() const { return poll_.has_value(); }

    // The loads.
    Task<void> refreshChats();
    Task<void> loadFacts();
    Task<void> loadUnread();

    // Readers of the service's answers.
    static std::vector<Chat> chatsFrom(const Json& answer);
    static std::optional<bool> highSchool(const std::optional<Json>& config);
    static std::optional<bool> approvedInstructor(const std::optional<Json>& answer);
    static std::optional<bool> canvasLinked(const std::optional<Json>& answer);
    static std::optional<int64_t> unreadCount(const std::optional<Json>& answer);

    // The request URLs and headers (exposed for tests).
    static Url chatHistoryURL();
    static Url userConfigURL();
    static Url instructorURL();
    static Url canvasConnectionURL();
    static std::optional<Url> notificationsURL(const std::string& userID);
    std::vector<std::pair<std::string, std::string>> headers(const Url& url, const std::string& userID) const;

    // The first `count` user-perceived characters of `text`.
    static std::string prefixCharacters(const std::string& text, size_t count);

private:
    Task<std::optional<Json>> get(Url url, std::string userID);
    Task<std::optional<Json>> fetch(HttpRequest request);
    void startLoad(Task<void> (SidebarModel::*load)());
    void seen();
    void dropSelectionIfGone();
    void setSelection(std::optional<std::string> id);
    void notify() { changed(); }

    Settings& defaults_;
    HttpClient& http_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<bool> alive_;

    std::optional<std::string> selection_;
    std::vector<Chat> chats_;
    std::string name_;
    std::string email_;
    std::set<std::string> hidden_;
    Facts facts_;
    int64_t unread_ = 0;
    std::optional<double> seenAt_;
    std::optional<uint64_t> poll_;
    // Bumped by clear(): a chat answer for an earlier account is dropped.
    uint64_t accountSerial_ = 0;
};

} // namespace orvel
