/*
 * Timer, launch and wake triggers all lead to one coroutine, which awaits the injected check,
 * turns its text into a JSON object and stores that as the last answer. The answer then drives the
 * sign-in flag and, when Canvas is signed out, a reminder whose time is kept in the settings.
 * Because the object can be destroyed while a coroutine is suspended, the code shares a liveness
 * flag and looks at it again before touching members.
 */
#include "OrvelCore/MainWindow/BackgroundSync.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Platform/SystemEvents.h"

#include <glib.h>

#include <cmath>

namespace orvel {

namespace {

// Text from the extension goes into one log line: no line breaks or other
// control characters that could start a line of its own.
std::string oneLine(const Json& value)
{
    if (value.is_null())
        return "";
    std::string text = value.is_string() ? value.get<std::string>() : json::serialize(value);
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 letters, would
    // be negative and turn into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

std::string isoDate(double seconds)
{
    // Rounds down to the whole second, so 1.9 gives 1970-01-01T00:00:01Z. A time GLib cannot
    // represent gives null, and the result is then an empty string.
    GDateTime* at = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(seconds)));
    gchar* formatted = at ? g_date_time_format(at, "%Y-%m-%dT%H:%M:%SZ") : nullptr;
    std::string out = formatted ? formatted : "";
    g_free(formatted);
    if (at)
        g_date_time_unref(at);
    return out;
}

} // namespace

BackgroundSync::BackgroundSync(Check check, Notify notify, Settings& defaults, std::function<double()> now,
                               std::function<Task<void>(std::chrono::milliseconds)> sleep)
    : check_(std::move(check)), notify_(std::move(notify)), defaults_(defaults), now_(std::move(now)),
      sleep_(std::move(sleep)), alive_(std::make_shared<bool>(true))
{
}

BackgroundSync::~BackgroundSync()
{
    *alive_ = false;
    if (timer_)
        g_source_remove(timer_);
}

double BackgroundSync::now() const
{
    return now_ ? now_() : static_cast<double>(g_get_real_time()) / 1e6;
}

Task<void> BackgroundSync::sleep(std::chrono::milliseconds delay)
{
    if (sleep_)
        co_await sleep_(delay);
    else
        co_await sleepFor(delay);
}

void BackgroundSync::start(WakeWatcher* wake)
{
    // Takes everything as parameters instead of captures: a coroutine keeps its parameters in its
    // own frame, while captures would live only as long as the lambda object.
    auto later = [](BackgroundSync* self, std::weak_ptr<bool> alive, std::chrono::milliseconds delay,
                    std::string trigger) -> Task<void> {
        if (delay.count() > 0) {
            auto living = alive.lock();
            if (!living || !*living)
                co_return;
            co_await self->sleep(delay);
        }
        // Checked again because the object may have been destroyed during the pause; the strong
        // pointer keeps only the flag alive, not the object.
        if (auto living = alive.lock(); living && *living)
            co_await self->run(std::move(trigger));
    };
    timer_ = everySeconds(static_cast<unsigned>(kInterval), alive_,
                          [this, later] { spawn(later(this, alive_, std::chrono::milliseconds(0), "schedule")); });
    spawn(later(this, alive_, kLaunchDelay, "launch"));
    if (wake) {
        std::weak_ptr<bool> alive = alive_;
        wake->onWake([this, alive, later] {
            if (auto living = alive.lock(); living && *living)
                spawn(later(this, alive, kWakeDelay, "wake"));
        });
    }
}

Task<Json> BackgroundSync::run(std::string trigger)
{
    // A trigger that arrives during a check is turned away, not queued, and leaves the last answer
    // as it was. Nothing is awaited between this test and setting the flag, so two runs on the
    // main loop cannot both pass.
    if (checking_)
        co_return Json{{"started", false}, {"reason", "checking"}};
    checking_ = true;
    std::weak_ptr<bool> alive = alive_;
    Json answer;
    try {
        if (!check_)
            throw std::runtime_error("The extension isn't running.");
        const std::string text = co_await check_();
        std::optional<Json> parsed = json::tryParse(text);
        // Anything but an object is replaced, since the fields added below need one to go into.
        answer = parsed && parsed->is_object() ? *parsed : Json{{"started", false}, {"reason", "unreadable"}};
    } catch (const std::exception& error) {
        answer = Json{{"started", false}, {"reason", "error"}, {"message", error.what()}};
    }
    // From here on members are used, so a destroyed owner ends the run now; the caller still gets
    // the answer, without its trigger and time.
    auto living = alive.lock();
    if (!living || !*living)
        co_return answer;
    answer["trigger"] = trigger;
    answer["at"] = isoDate(now());
    lastAnswer_ = answer;
    const auto started = answer.find("started");
    // The type is tested before the value is read, so a "started" that is missing or is the text
    // "true" counts as not started.
    const bool didStart = started != answer.end() && started->is_boolean() && started->get<bool>();
    Log::write("info", "Background Canvas check (" + trigger + "): "
                           + (didStart ? "started " + oneLine(answer.value("kind", Json()))
                                       : oneLine(answer.value("reason", Json()))));
    // The check still counts as running here, so a run begun from one of the callbacks is answered
    // with "checking".
    handle(answer);
    checking_ = false;
    co_return answer;
}

void BackgroundSync::setNeedsCanvasSignIn(bool value)
{
    if (needsCanvasSignIn_ == value)
        return;
    needsCanvasSignIn_ = value;
    if (onNeedsCanvasSignIn)
        onNeedsCanvasSignIn(value);
}

void BackgroundSync::handle(const Json& answer)
{
    const auto started = answer.find("started");
    if (started != answer.end() && started->is_boolean() && started->get<bool>()) {
        setNeedsCanvasSignIn(false);
        return;
    }
    // Other reasons, such as "error" or "checking", say nothing about the sign-in and leave the
    // flag as it was.
    const auto reason = answer.find("reason");
    if (reason != answer.end() && reason->is_string() && reason->get<std::string>() == "canvas_signed_out") {
        setNeedsCanvasSignIn(true);
        remindToSignIn();
    }
}

void BackgroundSync::remindToSignIn()
{
    const double at = now();
    if (auto last = defaults_.number("canvasSignedOutNotifiedAt")) {
        // A date further ahead than the spacing itself was not written by
        // this clock (it was set back): it counts as no reminder at all.
        const bool believable = *last <= at + kReminderSpacing;
        // With a spacing of 72000 and a last reminder at 100000, the next is due from 172000 on.
        // If the clock now reads 20000, the stored 100000 lies past 92000, so it is ignored and a
        // reminder goes out.
        if (believable && at - *last < kReminderSpacing)
            return;
    }
    defaults_.set("canvasSignedOutNotifiedAt", at);
    if (notify_)
        notify_(notificationTitle, notificationBody);
}

void BackgroundSync::notificationActivated(const std::string& id)
{
    if (id == notificationID && openCanvas)
        openCanvas();
}

} // namespace orvel
