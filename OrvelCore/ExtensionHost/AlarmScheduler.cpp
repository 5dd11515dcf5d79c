#include "OrvelCore/ExtensionHost/AlarmScheduler.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace orvel {

namespace {

// GLib's timeouts count milliseconds in 32 bits (about 49 days), and an
// alarm may be set years ahead: long waits are made of shorter ones.
constexpr gint64 kLongestWaitUs = gint64(24) * 3600 * 1000000;
// Beyond this a delay only means "never" and would overflow the clock's
// microseconds.
constexpr double kLongestDelaySeconds = 1e10;

class MainLoopTimers final : public AlarmScheduler::Timers {
public:
    ~MainLoopTimers() override
    {
        for (auto& [id, entry] : entries_)
            g_source_remove(entry.source);
    }

    double now() override { return double(g_get_real_time()) / 1e6; }

    // GLib timeouts have no tolerance setting; firing on time is within any.
    Id start(double delay, double /*tolerance*/, std::function<void()> fire) override
    {
        if (!(delay > 0))
            delay = 0;
        delay = std::min(delay, kLongestDelaySeconds);
        const Id id = ++lastId_;
        Entry& entry = entries_[id];
        entry.deadline = g_get_monotonic_time() + gint64(delay * 1e6);
        entry.fire = std::move(fire);
        arm(id, entry);
        return id;
    }

    void stop(Id id) override
    {
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        g_source_remove(it->second.source);
        entries_.erase(it);
    }

private:
    struct Entry {
        guint source = 0;
        gint64 deadline = 0;
        std::function<void()> fire;
    };
    struct Wake {
        MainLoopTimers* owner;
        Id id;
    };

    void arm(Id id, Entry& entry)
    {
        const gint64 remaining = std::max<gint64>(0, entry.deadline - g_get_monotonic_time());
        const guint ms = guint((std::min(remaining, kLongestWaitUs) + 999) / 1000);
        entry.source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &MainLoopTimers::wake, new Wake{this, id},
                                          [](gpointer data) { delete static_cast<Wake*>(data); });
    }

    static gboolean wake(gpointer data)
    {
        auto* wake = static_cast<Wake*>(data);
        MainLoopTimers* self = wake->owner;
        auto it = self->entries_.find(wake->id);
        if (it == self->entries_.end())
            return G_SOURCE_REMOVE;
        if (it->second.deadline - g_get_monotonic_time() > 1000) {
            self->arm(wake->id, it->second);
            return G_SOURCE_REMOVE;
        }
        // The entry goes first: `fire` may start or stop other timers.
        auto fire = std::move(it->second.fire);
        self->entries_.erase(it);
        fire();
        return G_SOURCE_REMOVE;
    }

    std::map<Id, Entry> entries_;
    Id lastId_ = 0;
};

std::optional<double> number(const Json& info, const char* key)
{
    if (!info.is_object())
        return std::nullopt;
    auto it = info.find(key);
    if (it == info.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

std::string minutesText(double minutes)
{
    std::ostringstream out;
    out << minutes;
    return out.str();
}

// Raises a delay or period shorter than the minimum, with a warning, as the
// extension asked for something the program does not do.
double atLeastMinimum(double minutes, const std::string& name, const char* key)
{
    if (minutes >= AlarmScheduler::kMinimumMinutes)
        return minutes;
    Log::write("warn", "Alarm \"" + name + "\": " + key + " " + minutesText(minutes) + " is below the minimum of "
                           + minutesText(AlarmScheduler::kMinimumMinutes) + " minutes; the minimum is used.");
    return AlarmScheduler::kMinimumMinutes;
}

} // namespace

std::shared_ptr<AlarmScheduler::Timers> mainLoopAlarmTimers()
{
    return std::make_shared<MainLoopTimers>();
}

Json AlarmScheduler::Alarm::json() const
{
    auto numberJson = [](double value) {
        // Whole milliseconds read as integers, the way the extension's own
        // Date.now() arithmetic writes them.
        if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9007199254740992.0)
            return Json(static_cast<std::int64_t>(value));
        return Json(value);
    };
    Json out = {{"name", name}, {"scheduledTime", numberJson(scheduledTime)}};
    if (periodInMinutes)
        out["periodInMinutes"] = numberJson(*periodInMinutes);
    return out;
}

AlarmScheduler::AlarmScheduler(std::shared_ptr<Timers> timers)
    : clock_(timers ? std::move(timers) : mainLoopAlarmTimers())
{
}

AlarmScheduler::~AlarmScheduler()
{
    // The timers call back into this object: none may outlive it.
    for (auto& [name, id] : timers_)
        clock_->stop(id);
}

double AlarmScheduler::nowMs() const
{
    return clock_->now() * 1000;
}

void AlarmScheduler::stopTimer(const std::string& name)
{
    auto it = timers_.find(name);
    if (it == timers_.end())
        return;
    clock_->stop(it->second);
    timers_.erase(it);
}

void AlarmScheduler::create(const std::string& name, const Json& info)
{
    stopTimer(name);
    alarms_.erase(name);

    const double now = nowMs();
    std::optional<double> period = number(info, "periodInMinutes");
    if (period)
        period = atLeastMinimum(*period, name, "periodInMinutes");

    double scheduledTime = now;
    if (auto when = number(info, "when"))
        scheduledTime = *when;
    else if (auto delay = number(info, "delayInMinutes"))
        scheduledTime = now + atLeastMinimum(*delay, name, "delayInMinutes") * 60000;
    else if (period)
        scheduledTime = now + *period * 60000;

    Alarm alarm{name, scheduledTime, period};
    alarms_[name] = alarm;
    schedule(alarm);
}

void AlarmScheduler::schedule(const Alarm& alarm)
{
    double delay = alarm.scheduledTime / 1000 - clock_->now();
    if (!(delay > 0))
        delay = 0;
    // A replaced timer must not fire the new alarm early.
    stopTimer(alarm.name);
    const std::string name = alarm.name;
    timers_[name] = clock_->start(delay, tolerance(delay), [this, name] { fire(name); });
}

void AlarmScheduler::fire(const std::string& name)
{
    auto it = alarms_.find(name);
    if (it == alarms_.end())
        return;
    timers_.erase(name);
    const Alarm fired = it->second;
    if (!fired.periodInMinutes) {
        alarms_.erase(it);
    } else {
        // The next time counts from now, not from the time that was due, so
        // a late firing does not bunch the following ones together.
        Alarm next{name, nowMs() + *fired.periodInMinutes * 60000, fired.periodInMinutes};
        it->second = next;
        schedule(next);
    }
    if (onAlarm)
        onAlarm(fired);
}

std::optional<AlarmScheduler::Alarm> AlarmScheduler::get(const std::string& name) const
{
    auto it = alarms_.find(name);
    if (it == alarms_.end())
        return std::nullopt;
    return it->second;
}

std::vector<AlarmScheduler::Alarm> AlarmScheduler::getAll() const
{
    std::vector<Alarm> out;
    out.reserve(alarms_.size());
    for (const auto& [name, alarm] : alarms_)
        out.push_back(alarm);
    return out;
}

bool AlarmScheduler::clear(const std::string& name)
{
    const bool existed = alarms_.count(name) > 0;
    stopTimer(name);
    alarms_.erase(name);
    return existed;
}

bool AlarmScheduler::clearAll()
{
    const bool hadAlarms = !alarms_.empty();
    for (auto& [name, id] : timers_)
        clock_->stop(id);
    timers_.clear();
    alarms_.clear();
    return hadAlarms;
}

double AlarmScheduler::tolerance(double delay)
{
    return std::min(delay * 0.1, 5.0);
}

bool AlarmScheduler::isAlarmCall(std::string_view op)
{
    return op == "alarms.create" || op == "alarms.clear" || op == "alarms.clearAll" || op == "alarms.get"
        || op == "alarms.getAll";
}

std::optional<std::string> AlarmScheduler::call(std::string_view op, const Json& args)
{
    std::string name;
    Json info = Json::object();
    if (args.is_object()) {
        if (auto it = args.find("name"); it != args.end() && it->is_string())
            name = it->get<std::string>();
        if (auto it = args.find("info"); it != args.end() && it->is_object())
            info = *it;
    }

    if (op == "alarms.create") {
        create(name, info);
        return std::nullopt;
    }
    if (op == "alarms.clear")
        return clear(name) ? "true" : "false";
    if (op == "alarms.clearAll")
        return clearAll() ? "true" : "false";
    if (op == "alarms.get") {
        if (auto alarm = get(name))
            return json::serialize(alarm->json());
        return std::nullopt;
    }
    if (op == "alarms.getAll") {
        Json list = Json::array();
        for (const auto& alarm : getAll())
            list.push_back(alarm.json());
        return json::serialize(list);
    }
    throw RuntimeError("Unsupported call: " + std::string(op));
}

} // namespace orvel
