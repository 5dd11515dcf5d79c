// The sidebar's three loads from the service's API: recent chats, the four
// facts and the unread count. A failed load changes nothing and says nothing.

#include "OrvelCore/MainWindow/SidebarModel.h"

#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <glib.h>
#include <pango/pango.h>

namespace orvel {

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{10000};

// Expects a path that starts with a slash. Trailing slashes are stripped from the origin first, so
// an origin ending in "//" joined with "/notes/x" still has a single slash between them.
Url apiURL(const std::string& path)
{
    std::string base = AppConfig::apiOrigin().text();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return *Url::parse(base + path);
}

// With no extra characters allowed and UTF-8 turned off, GLib percent-encodes all but letters,
// digits and "-._~". A value "a&b=c" becomes "a%26b%3Dc", so it cannot end its parameter or start
// another.
std::string encodeQueryValue(const std::string& value)
{
    char* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    std::string out = escaped ? escaped : "";
    g_free(escaped);
    return out;
}

// Newlines become spaces before trimming, so "Hi\nthere" gives "Hi there". The limit of 80 counts
// characters as the user sees them, not bytes.
std::string oneLineTitle(const std::string& raw)
{
    std::string text = raw;
    for (auto& c : text)
        if (c == '\n')
            c = ' ';
    // The name before "::" is looked up only among namespaces and types, so the local variable
    // called text does not hide the namespace.
    const std::string trimmed = text::trimmed(text);
    if (trimmed.empty())
        return "New chat";
    return SidebarModel::prefixCharacters(trimmed, 80);
}

} // namespace

std::string SidebarModel::prefixCharacters(const std::string& text, size_t count)
{
    // Pango and the pointer steps below need valid UTF-8. For other input the count is taken as
    // bytes, so the result may end inside a sequence.
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        return text.substr(0, count);
    glong chars = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    // Pango fills one entry for each character and one more for the position after the last.
    std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
    pango_get_log_attrs(text.c_str(), static_cast<int>(text.size()), -1, pango_language_from_string("en"),
                        attrs.data(), static_cast<int>(attrs.size()));
    // attrs[i].is_cursor_position: a cluster boundary before character i.
    size_t seen = 0;
    const char* p = text.c_str();
    // Walks code points but counts clusters. For "e", a combining accent and "x" with a count of
    // 1, i=0 raises seen to 1, i=1 is no boundary, and i=2 returns the first two code points. Text
    // with no more than count clusters falls through and is returned whole.
    for (glong i = 0; i < chars; ++i, p = g_utf8_next_char(p)) {
        if (attrs[static_cast<size_t>(i)].is_cursor_position) {
            if (seen == count)
                return std::string(text.c_str(), p);
            ++seen;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Requests

Url SidebarModel::chatHistoryURL() { return apiURL("/university/api/chat/history?size=12&page=1"); }
Url SidebarModel::userConfigURL() { return apiURL("/university/api/v1/user/config"); }
Url SidebarModel::instructorURL() { return apiURL("/university/api/v1/instructor/me"); }
Url SidebarModel::canvasConnectionURL() { return apiURL("/notes/v1/canvas/connection/status"); }

std::optional<Url> SidebarModel::notificationsURL(const std::string& userID)
{
    std::string base = apiURL("/notes/user/v1/notification").text();
    return Url::parse(base + "?userId=" + encodeQueryValue(userID) + "&page=1&size=30");
}

// The user id goes out with each request built here, but the bearer token only with paths under
// "/university/". An unset token callback, or one that returns nothing, leaves both extra headers
// out.
std::vector<std::pair<std::string, std::string>> SidebarModel::headers(const Url& url, const std::string& userID) const
{
    std::vector<std::pair<std::string, std::string>> out{
        {"Accept", "application/json"}, {"USER-ID", userID}, {"userId", userID}};
    if (url.path().rfind("/university/", 0) == 0)
        if (auto bearer = token ? token() : std::nullopt) {
            out.emplace_back("Authorization", "Bearer " + *bearer);
            out.emplace_back("ORVEL-USER-ID", userID);
        }
    return out;
}

// Folds a thrown error, a status other than 200 and an unparsable body into one empty result, so
// callers have a single failure case to handle.
Task<std::optional<Json>> SidebarModel::fetch(HttpRequest request)
{
    // The bearer token goes only to the API origin: redirects are never
    // followed, and a 3xx is no answer.
    request.followRedirects = false;
    request.timeout = kRequestTimeout;
    // Read before the suspension: after the co_await nothing here touches the model, which may be
    // gone by then. Callers make their own check before they use members again.
    HttpClient& http = http_;
    try {
        HttpResponse response = co_await http.send(std::move(request));
        if (response.status != 200)
            co_return std::nullopt;
        co_return json::tryParse(response.body);
    } catch (...) {
        co_return std::nullopt;
    }
}

// The arguments are taken by value so that they live in the coroutine's frame. loadFacts passes
// temporaries to a task that runs on after that statement has ended.
Task<std::optional<Json>> SidebarModel::get(Url url, std::string userID)
{
    HttpRequest request;
    request.url = url;
    request.headers = headers(url, userID);
    co_return co_await fetch(std::move(request));
}

// ---------------------------------------------------------------------------
// Loads

Task<void> SidebarModel::refreshChats()
{
    auto bearer = token ? token() : std::nullopt;
    if (!bearer)
        co_return;
    // Records when the list was asked for, not when it arrived, so a failed load moves it too.
    // Without a token it stays as it was.
    chatsLoadedAt = clock_->now();
    std::weak_ptr<bool> alive = alive_;
    uint64_t serial = accountSerial_;
    auto askedFor = userID ? userID() : std::nullopt;

    HttpRequest request;
    request.url = chatHistoryURL();
    request.headers = {{"Authorization", "Bearer " + *bearer}};
    auto answer = co_await fetch(std::move(request));
    // Must stay the first step after the wait, because the lines below read members. It only uses
    // the local weak pointer, which remains valid when the model is destroyed.
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // An answer for an account that has since signed out (or changed) is
    // not shown in the next one's sidebar.
    if (!answer || serial != accountSerial_ || (userID ? userID() : std::nullopt) != askedFor)
        co_return;
    // An answer without usable rows gives an empty list, and that replaces a filled one. Listeners
    // hear of it only if the list differs, which spares the view a rebuild.
    auto next = chatsFrom(*answer);
    if (next != chats_) {
        chats_ = std::move(next);
        notify();
    }
}

Task<void> SidebarModel::loadFacts()
{
    auto id = userID ? userID() : std::nullopt;
    if (!id)
        co_return;
    std::weak_ptr<bool> alive = alive_;
    // A snapshot taken before the waits. It supplies the old value for each fact whose request
    // brings no answer.
    Facts noted = facts_;
    noted.admin = isAdmin(email_);

    // Both requests are in flight together.
    Completion<std::optional<Json>> configDone;
    // Captures nothing: a coroutine lambda's captures live in the closure, which may be gone when
    // it resumes, while its parameters are kept in the frame.
    auto fetchInto = [](Task<std::optional<Json>> task, Completion<std::optional<Json>> done) -> Task<void> {
        done.resolve(co_await std::move(task));
    };
    // Started without waiting, so the instructor request below does not queue behind it. A failed
    // load still resolves configDone, with an empty value, and the wait on it ends.
    spawn(fetchInto(get(userConfigURL(), *id), configDone));
    auto instructor = co_await get(instructorURL(), *id);
    auto config = co_await configDone;
    if (auto a = alive.lock(); !a || !*a)
        co_return;

    Facts next = noted;
    // An empty result keeps the noted value, while a definite false overwrites it. A failed config
    // request therefore leaves highSchool alone, but an answer without "onboardingData" clears it.
    next.highSchool = highSchool(config).value_or(noted.highSchool);
    next.instructor = approvedInstructor(instructor).value_or(noted.instructor);
    // The third request is sent only for high school users; for others canvasLinked stays as
    // noted. It is another suspension, so the alive check has to be repeated after it.
    if (next.highSchool) {
        auto canvas = co_await get(canvasConnectionURL(), *id);
        if (auto a = alive.lock(); !a || !*a)
            co_return;
        next.canvasLinked = canvasLinked(canvas).value_or(noted.canvasLinked);
    }
    auto now = userID ? userID() : std::nullopt;
    if (!now || *now != *id)
        co_return;
    use(next);
}

Task<void> SidebarModel::loadUnread()
{
    auto id = userID ? userID() : std::nullopt;
    if (!id)
        co_return;
    // Taken before the request, for the comparison with seenAt_ below. Asked at 100 and seen at
    // 101, an answer that arrives at 102 is older news and is dropped.
    double askedAt = clock_->now();
    auto url = notificationsURL(*id);
    if (!url)
        co_return;
    std::weak_ptr<bool> alive = alive_;
    auto answer = co_await get(*url, *id);
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    auto n = unreadCount(answer);
    if (!n)
        co_return;
    auto now = userID ? userID() : std::nullopt;
    if (!now || *now != *id || (seenAt_ && *seenAt_ > askedAt))
        co_return;
    if (unread_ != *n) {
        unread_ = *n;
        notify();
    }
}

// ---------------------------------------------------------------------------
// Readers

std::vector<SidebarModel::Chat> SidebarModel::chatsFrom(const Json& answer)
{
    // Rows are accepted as a bare array or under "data" in an object. Each row is itself an array
    // of message objects, and its first message carries the chat's id.
    const Json* rows = nullptr;
    if (answer.is_array())
        rows = &answer;
    else if (answer.is_object())
        if (auto it = answer.find("data"); it != answer.end() && it->is_array())
            rows = &*it;
    std::vector<Chat> chats;
    if (!rows)
        return chats;
    for (const auto& row : *rows) {
        if (!row.is_array() || row.empty())
            continue;
        if (!std::all_of(row.begin(), row.end(), [](const Json& m) { return m.is_object(); }))
            continue;
        auto id = json::optionalString(row.front(), "chatId");
        if (!id || id->empty())
            continue;
        // The first row with an id wins, so the order of the answer is kept and each id occurs
        // once.
        if (std::any_of(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == *id; }))
            continue;
        std::optional<std::string> raw;
        // Searched from the end, so the last message by "user" names the chat. If that message has
        // no text, the search still stops and the row's first message is tried instead.
        for (auto it = row.rbegin(); it != row.rend(); ++it) {
            auto by = json::optionalString(*it, "by");
            if (by && *by == "user") {
                raw = json::optionalString(*it, "message");
                break;
            }
        }
        if (!raw)
            raw = json::optionalString(row.front(), "message");
        chats.push_back({*id, oneLineTitle(raw.value_or("New chat"))});
    }
    return chats;
}

std::optional<bool> SidebarModel::highSchool(const std::optional<Json>& config)
{
    if (!config || !config->is_object())
        return std::nullopt;
    auto it = config->find("onboardingData");
    if (it == config->end() || !it->is_object())
        return false;
    auto level = json::optionalString(*it, "educationLevel");
    return level && *level == "high_school";
}

// "status" is read only when "instructor_status" is absent. If that key is present with null or
// another text, the result is false whatever "status" says.
std::optional<bool> SidebarModel::approvedInstructor(const std::optional<Json>& answer)
{
    if (!answer || !answer->is_object())
        return std::nullopt;
    auto it = answer->find("instructor_status");
    if (it == answer->end())
        it = answer->find("status");
    return it != answer->end() && it->is_string() && it->get<std::string>() == "approved";
}

// Only a nested true decides at once. With "data.linked" false the top-level "linked" is still
// read, and if that is true the result is true.
std::optional<bool> SidebarModel::canvasLinked(const std::optional<Json>& answer)
{
    if (!answer || !answer->is_object())
        return std::nullopt;
    if (auto data = answer->find("data"); data != answer->end() && data->is_object())
        if (auto linked = data->find("linked"); linked != data->end() && linked->is_boolean() && linked->get<bool>())
            return true;
    if (auto linked = answer->find("linked"); linked != answer->end() && linked->is_boolean())
        return linked->get<bool>();
    return false;
}

// Counts only what the answer holds, and the request asks for one page of 30. An empty result
// means the shape was not understood, and the caller then keeps its old count.
std::optional<int64_t> SidebarModel::unreadCount(const std::optional<Json>& answer)
{
    if (!answer || !answer->is_object())
        return std::nullopt;
    const Json* list = nullptr;
    if (auto it = answer->find("notifications"); it != answer->end())
        list = &*it;
    else if (auto data = answer->find("data"); data != answer->end() && data->is_object())
        if (auto inner = data->find("notifications"); inner != data->end())
            list = &*inner;
    if (!list || !list->is_array())
        return std::nullopt;
    int64_t count = 0;
    for (const auto& item : *list) {
        if (!item.is_object())
            return std::nullopt;
        auto seenIt = item.find("seen");
        // A missing or non-boolean "seen" counts as unread, so entries with true, false and no
        // "seen" at all give 2.
        if (seenIt == item.end() || !seenIt->is_boolean() || !seenIt->get<bool>())
            ++count;
    }
    return count;
}

} // namespace orvel
