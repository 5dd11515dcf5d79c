#pragma once

#include "OrvelCore/Foundation/Json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The extension's alarms: named one-shot or repeating alarms, each with one
// pending main-loop timer, handed to `onAlarm` when they fire. They live in
// memory only and end with the program.
class AlarmScheduler {
public:
    // The clock and timers the scheduler runs on. The program uses the GLib
    // main loop; tests drive a fake one.
    class Timers {
    public:
        using Id = std::uint64_t;
        virtual ~Timers() = default;
        // Wall-clock time in seconds since 1970.
        virtual double now() = 0;
        // Calls `fire` once, from the main loop, after `delay` seconds (0 means
        // on the next turn of the loop). `tolerance` is how late it may be.
        virtual Id start(double delay, double tolerance, std::function<void()> fire) = 0;
        // The timer will not fire. Stopping a timer that has fired is harmless.
        virtual void stop(Id id) = 0;
        // The machine woke from sleep: timers whose time passed meanwhile
        // fire now.
        virtual void resumed() {}
    };

    // The clocks under the main loop's timers (tests replace them), and the
    // longest step between two looks at the wall clock.
    struct Clocks {
        std::function<std::int64_t()> wallUs;
        std::function<std::int64_t()> monotonicUs;
        std::int64_t stepUs = 0; // 0: the default of a few seconds
    };

    struct Alarm {
        std::string name;
        // When the alarm is due, in milliseconds since 1970.
        double scheduledTime = 0;
        // Present for a repeating alarm.
        std::optional<double> periodInMinutes;

        // {"name", "scheduledTime", and "periodInMinutes" only when repeating}:
        // what the extension sees.
        Json json() const;
        bool operator==(const Alarm&) const = default;
    };

    // The shortest delay or period accepted, in minutes. Shorter requests are
    // raised to it, so an alarm cannot keep the main loop busy with a period
    // of zero.
    static constexpr double kMinimumMinutes = 0.5;

    // Without timers, the GLib main loop's.
    explicit AlarmScheduler(std::shared_ptr<Timers> timers = nullptr);
    ~AlarmScheduler();
    AlarmScheduler(const AlarmScheduler&) = delete;
    AlarmScheduler& operator=(const AlarmScheduler&) = delete;

    // Replaces any alarm of that name and arms the new one. `info` may give
    // "when" (ms since 1970), "delayInMinutes" and "periodInMinutes";
    // members that are not numbers are ignored.
    void create(const std::string& name, const Json& info);
    // Arms the alarm's timer, replacing any pending one of its name.
    void schedule(const Alarm& alarm);
    // Called by an alarm's timer.
    void fire(const std::string& name);
    std::optional<Alarm> get(const std::string& name) const;
    // Every alarm, ordered by name.
    std::vector<Alarm> getAll() const;
    // True when an alarm of that name existed.
    bool clear(const std::string& name);
    // True when at least one alarm existed.
    bool clearAll();

    // The desktop reports a wake from sleep: due alarms fire now.
    void systemResumed();

    // The extension's alarm calls ("alarms.create", "alarms.clear",
    // "alarms.clearAll", "alarms.get", "alarms.getAll") with their argument
    // object; the reply as JSON text, or nothing for no reply value. A
    // missing or non-text "name" is the empty name; a missing or non-object
    // "info" is empty.
    std::optional<std::string> call(std::string_view op, const Json& args);
    static bool isAlarmCall(std::string_view op);

    // How late a timer of `delay` seconds may fire: 10 % of it, at most 5 s.
    static double tolerance(double delay);

    std::function<void(const Alarm&)> onAlarm;

private:
    void stopTimer(const std::string& name);
    double nowMs() const;

    std::map<std::string, Alarm> alarms_;
    std::map<std::string, Timers::Id> timers_;
    std::shared_ptr<Timers> clock_;
};

// The GLib main loop's timers and the system's wall clock.
std::shared_ptr<AlarmScheduler::Timers> mainLoopAlarmTimers(AlarmScheduler::Clocks clocks = {});

} // namespace orvel
