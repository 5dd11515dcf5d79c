#include "OrvelCore/ExtensionHost/AlarmScheduler.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace orvel {

namespace {

// Main-loop timers run on the monotonic clock, which stands still while
// the machine sleeps: a timer armed for an hour that spans a night of
// suspend fires a night late. Waits are therefore made of short steps, and
// each step compares the wall clock with the alarm's due time, so a due
// alarm fires within one step of waking (or at once when the desktop
// reports the wake through `resumed`). Short steps also keep GLib's 32-bit
// millisecond intervals far from their limit.
constexpr gint64 kLongestWaitUs = gint64(5) * 1000000;
// Beyond this a delay only means "never" and would overflow the clock's
// microseconds.
constexpr double kLongestDelaySeconds = 1e10;

class MainLoopTimers final : public AlarmScheduler::Timers {
public:
    explicit MainLoopTimers(AlarmScheduler::Clocks clocks) : clocks_(std::move(clocks))
    {
        if (!clocks_.wallUs)
            clocks_.wallUs = [] { return std::int64_t(g_get_real_time()); };
        if (!clocks_.monotonicUs)
            clocks_.monotonicUs = [] { return std::int64_t(g_get_monotonic_time()); };
        if (clocks_.stepUs <= 0)
            clocks_.stepUs = kLongestWaitUs;
    }
    ~MainLoopTimers() override
    {
        for (auto& [id, entry] : entries_)
            g_source_remove(entry.source);
    }

    double now() override { return double(clocks_.wallUs()) / 1e6; }

    void resumed() override
    {
        std::vector<Id> due;
        for (auto& [id, entry] : entries_)
            if (isDue(entry))
                due.push_back(id);
        for (Id id : due)
            fireNow(id);
    }

    // GLib timeouts have no tolerance setting; firing on time is within any.
    Id start(double delay, double /*tolerance*/, std::function<void()> fire) override
    {
        if (!(delay > 0))
            delay = 0;
        delay = std::min(delay, kLongestDelaySeconds);
        const Id id = ++lastId_;
        Entry& entry = entries_[id];
        entry.deadline = clocks_.monotonicUs() + gint64(delay * 1e6);
        entry.wallDeadline = clocks_.wallUs() + gint64(delay * 1e6);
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
        gint64 deadline = 0;     // monotonic
        gint64 wallDeadline = 0; // the same moment by the wall clock
        std::function<void()> fire;
    };

    // Due by either clock: the monotonic one misses time asleep, the wall
    // clock may be set back.
    bool isDue(const Entry& entry) const
    {
        return entry.deadline - clocks_.monotonicUs() <= 1000 || entry.wallDeadline - clocks_.wallUs() <= 1000;
    }

    void fireNow(Id id)
    {
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        g_source_remove(it->second.source);
        // The entry goes first: `fire` may start or stop other timers.
        auto fire = std::move(it->second.fire);
        entries_.erase(it);
        fire();
    }
    struct Wake {
        MainLoopTimers* owner;
        Id id;
    };

    void arm(Id id, Entry& entry)
    {
        const gint64 remaining = std::max<gint64>(0, std::min(entry.deadline - clocks_.monotonicUs(),
                                                               entry.wallDeadline - clocks_.wallUs()));
        const guint ms = guint((std::min(remaining, clocks_.stepUs) + 999) / 1000);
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
        if (!self->isDue(it->second)) {
            self->arm(wake->id, it->second);
            return G_SOURCE_REMOVE;
        }
        // The entry goes first: `fire` may start or stop other timers.
        auto fire = std::move(it->second.fire);
        self->entries_.erase(it);
        fire();
        return G_SOURCE_REMOVE;
    }

    AlarmScheduler::Clocks clocks_;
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

std::shared_ptr<AlarmScheduler::Timers> mainLoopAlarmTimers(AlarmScheduler::Clocks clocks)
{
    return std::make_shared<MainLoopTimers>(std::move(clocks));
}

void AlarmScheduler::systemResumed()
{
    clock_->resumed();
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
