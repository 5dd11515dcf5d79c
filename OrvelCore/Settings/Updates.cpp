/*
 * Finds out whether a newer version exists and decides whether to tell the user. A check, begun by
 * start() or a caller, loads the manifest text through fetch_, has UpdateManifest::read validate
 * it, and compares the versions to form an Outcome. The outcome is recorded and logged, then
 * filtered into a Prompt for the present callback, which gets fewer results from automatic checks
 * than from manual ones. Errors in fetching or reading become failed outcomes instead of leaving
 * the check as exceptions. The settings store carries the time of the last good check and the
 * version put off with "Later" from one run to the next.
 */
#include "OrvelCore/Settings/Updates.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <fstream>

namespace orvel {

// Drops one leading v, then keeps the first run of digits and dots and splits it at the dots.
// "V3.10-rc1" keeps "3.10" and gives the numbers 3 and 10.
std::optional<AppVersion> AppVersion::parse(std::string_view input)
{
    std::string text = text::trimmed(input);
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V'))
        rest.remove_prefix(1);
    size_t run = 0;
    while (run < rest.size() && ((rest[run] >= '0' && rest[run] <= '9') || rest[run] == '.'))
        ++run;
    const std::string_view kept = rest.substr(0, run);
    AppVersion version;
    size_t start = 0;
    while (true) {
        const size_t dot = kept.find('.', start);
        const std::string_view piece = kept.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty piece rejects the whole text, so "", ".5", "1..2" and "1." are not versions.
        if (piece.empty())
            return std::nullopt;
        int64_t number = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // The piece holds digits only, so this fails when the number is too large for 64 bits.
        if (error != std::errc() || end != piece.data() + piece.size())
            return std::nullopt;
        version.numbers.push_back(number);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    version.description = std::string(kept);
    return version;
}

int AppVersion::order(const AppVersion& a, const AppVersion& b)
{
    const size_t n = std::max(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < n; ++i) {
        // Places are compared as numbers from the left: 1.10 is above 1.9, and 1.2 is below 1.2.1
        // because its third place counts as 0 against 1.
        const int64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        const int64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::string UpdateManifest::siteName() { return AppConfig::serviceDomain(); }

// The parse result is used unchecked, so the configured origin and path must together form a valid
// address.
Url UpdateManifest::defaultDownload() { return *Url::parse(AppConfig::webOrigin().origin() + AppConfig::downloadPath); }

// The address comes from the fetched file, so it is used only when isOrvelWeb accepts it. A
// missing, unparsable or foreign one falls back without an error.
Url UpdateManifest::safeDownload(const std::optional<std::string>& text)
{
    if (text) {
        std::optional<Url> url = Url::parse(*text);
        if (url && AppConfig::isOrvelWeb(url))
            return *url;
    }
    return defaultDownload();
}

// Versions compare by number, so manifests saying 1.2 and 1.2.0 are equal although their
// descriptions differ.
bool UpdateManifest::operator==(const UpdateManifest& other) const
{
    const bool minimumsEqual =
        minimum.has_value() == other.minimum.has_value() && (!minimum || *minimum == *other.minimum);
    return latest == other.latest && minimumsEqual && download.text() == other.download.text() && notes == other.notes;
}

UpdateManifest UpdateManifest::read(std::string_view data)
{
    const std::string site = siteName();
    const std::optional<Json> parsed = json::tryParse(data);
    if (!parsed || !parsed->is_object())
        throw RuntimeError(site + "'s update file isn't one Orvel can read.");
    // Every member is text; null counts as absent and any other type makes
    // the file unreadable.
    auto member = [&](const char* key) -> std::optional<std::string> {
        auto it = parsed->find(key);
        if (it == parsed->end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            throw RuntimeError(site + "'s update file isn't one Orvel can read.");
        return it->get<std::string>();
    };
    // All four members are read before any is judged, so a "notes" of the wrong type rejects the
    // file even when the versions are good.
    const auto latestText = member("latest");
    const auto minimumText = member("minimum");
    const auto urlText = member("url");
    const auto notesText = member("notes");

    std::optional<AppVersion> latest = latestText ? AppVersion::parse(*latestText) : std::nullopt;
    if (!latest)
        throw RuntimeError(site + "'s update file names no latest version.");
    UpdateManifest manifest{*latest, std::nullopt, safeDownload(urlText), std::nullopt};
    if (minimumText) {
        manifest.minimum = AppVersion::parse(*minimumText);
        if (!manifest.minimum)
            throw RuntimeError(site + "'s update file has an unreadable minimum version.");
        // Updating to the latest version must satisfy the minimum, or the user would still be
        // refused afterwards. Latest 2.4 with minimum 2.5 is rejected; equal versions pass.
        if (*latest < *manifest.minimum)
            throw RuntimeError(site + "'s update file asks for at least " + manifest.minimum->description
                               + ", newer than its latest, " + latest->description + ".");
    }
    if (notesText) {
        // Trimming comes before the cut, so surrounding blanks use up none of the 400 characters,
        // and notes made only of blanks count as absent.
        const std::string notes = text::trimmed(*notesText);
        if (!notes.empty())
            manifest.notes = text::prefix(notes, 400);
    }
    return manifest;
}

std::string UpdateChecker::Outcome::name(Kind kind)
{
    switch (kind) {
    case Kind::upToDate:
        return "upToDate";
    case Kind::available:
        return "available";
    case Kind::required:
        return "required";
    case Kind::failed:
        return "failed";
    }
    return "failed";
}

UpdateChecker::UpdateChecker(std::string current, Settings& defaults, Fetch fetch, std::function<double()> now)
    : current_(std::move(current)), defaults_(defaults), fetch_(std::move(fetch)), now_(std::move(now)),
      alive_(std::make_shared<bool>(true))
{
}

UpdateChecker::~UpdateChecker()
{
    *alive_ = false;
    // The id is 0 until start() has run, and then there is no source to remove.
    if (timer_)
        g_source_remove(timer_);
}

double UpdateChecker::now() const
{
    if (now_)
        return now_();
    // GLib gives microseconds; the settings and the periods here are in seconds.
    return static_cast<double>(g_get_real_time()) / 1e6;
}

void UpdateChecker::start()
{
    // The checker and its liveness go into the task's frame: a task may
    // outlive the checker, and then finds it gone.
    auto later = [](UpdateChecker* checker, std::weak_ptr<bool> alive, std::chrono::milliseconds delay,
                    std::string trigger) -> Task<void> {
        if (delay.count() > 0)
            co_await sleepFor(delay);
        // Tested after the wait, since the checker may have been destroyed during the launch
        // delay.
        if (auto living = alive.lock(); living && *living)
            co_await checker->check(std::move(trigger));
    };
    timer_ = everySeconds(static_cast<unsigned>(kScheduleInterval), alive_,
                          [this, later] { spawn(later(this, alive_, std::chrono::milliseconds(0), "schedule")); });
    spawn(later(this, alive_, kLaunchDelay, "launch"));
}

Task<std::optional<UpdateChecker::Outcome>> UpdateChecker::check(std::string trigger)
{
    std::weak_ptr<bool> alive = alive_;
    const bool manual = trigger == "menu";
    if (trigger == "schedule") {
        // A date in the future (the clock was set back) is stale, not a
        // reason to skip every check until that date.
        if (auto at = defaults_.number("updateCheckedAt")) {
            const double age = now() - *at;
            // A good check 5 hours ago has an age of 18000 and is skipped; one 21 hours ago has
            // 75600 and a new fetch goes ahead.
            if (age >= 0 && age < kGoodCheckAge)
                co_return std::nullopt;
        }
    }
    // Automatic checks exclude one another through checking_. A manual check neither tests nor
    // sets it, so the menu gets its answer even while an automatic check is waiting.
    if (!manual) {
        if (checking_)
            co_return std::nullopt;
        checking_ = true;
    }
    Outcome outcome = co_await readManifest();
    // The checker can be destroyed while the fetch is awaited. This reads the frame's own weak
    // pointer and returns before any member is touched.
    if (auto living = alive.lock(); !living || !*living)
        co_return outcome;
    // A failed check leaves the old date in place, so it does not delay the next scheduled try.
    if (outcome.kind != Outcome::Kind::failed)
        defaults_.set("updateCheckedAt", now());
    record(outcome, trigger);
    if (auto shown = prompt(outcome, manual); shown && present)
        present(*shown, manual);
    if (!manual)
        checking_ = false;
    co_return outcome;
}

Task<UpdateChecker::Outcome> UpdateChecker::readManifest()
{
    std::string data;
    try {
        if (!fetch_)
            throw RuntimeError("Orvel has no way to check for updates here.");
        data = co_await fetch_();
    } catch (const std::exception& error) {
        // The exception's text becomes the message shown after a manual check, so whatever fetch_
        // throws has to be readable by the user.
        co_return Outcome{Outcome::Kind::failed, std::nullopt, error.what()};
    }
    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::read(data);
    } catch (const std::exception& error) {
        co_return Outcome{Outcome::Kind::failed, std::nullopt, error.what()};
    }
    const std::optional<AppVersion> running = AppVersion::parse(current_);
    if (!running)
        co_return Outcome{Outcome::Kind::failed, std::nullopt, "This copy of Orvel has no version number."};
    // The minimum is tested first, because a version below it is also below the latest. With
    // minimum 2.0 and latest 2.3, version 1.8 is required to update, 2.1 is offered the update and
    // 2.3 is up to date.
    if (manifest.minimum && *running < *manifest.minimum)
        co_return Outcome{Outcome::Kind::required, manifest, {}};
    if (*running < manifest.latest)
        co_return Outcome{Outcome::Kind::available, manifest, {}};
    co_return Outcome{Outcome::Kind::upToDate, manifest, {}};
}

void UpdateChecker::record(const Outcome& outcome, const std::string& trigger)
{
    Json answer = Json::object();
    answer["trigger"] = trigger;
    answer["current"] = current_;
    GDateTime* at = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(now())));
    // GLib returns null for a time outside its range, and "at" is then left empty. g_free accepts
    // null but g_date_time_unref does not, hence the separate test below.
    gchar* formatted = at ? g_date_time_format(at, "%Y-%m-%dT%H:%M:%SZ") : nullptr;
    answer["at"] = formatted ? formatted : "";
    g_free(formatted);
    if (at)
        g_date_time_unref(at);
    answer["status"] = Outcome::name(outcome.kind);
    std::string detail;
    if (outcome.kind == Outcome::Kind::failed) {
        answer["error"] = outcome.message;
        detail = outcome.message;
    } else {
        // Relies on readManifest filling the manifest for every kind except failed.
        answer["latest"] = outcome.manifest->latest.description;
        answer["minimum"] = outcome.manifest->minimum ? outcome.manifest->minimum->description : "";
        answer["download"] = outcome.manifest->download.text();
        detail = outcome.manifest->latest.description;
    }
    lastAnswer_ = std::move(answer);
    Log::write("info", "Update check (" + trigger + "): " + Outcome::name(outcome.kind) + " " + detail);
}

// An automatic check stays silent about failures, about being up to date and about a version put
// off. A required update passes in both modes, whatever "Later" says.
std::optional<UpdateChecker::Prompt> UpdateChecker::prompt(const Outcome& outcome, bool manual) const
{
    switch (outcome.kind) {
    case Outcome::Kind::available:
        if (!manual && isLater(outcome.manifest->latest))
            return std::nullopt;
        return Prompt{Prompt::Kind::available, outcome.manifest, {}};
    case Outcome::Kind::required:
        return Prompt{Prompt::Kind::required, outcome.manifest, {}};
    case Outcome::Kind::failed:
        if (!manual)
            return std::nullopt;
        return Prompt{Prompt::Kind::failed, std::nullopt, outcome.message};
    case Outcome::Kind::upToDate:
        if (!manual)
            return std::nullopt;
        return Prompt{Prompt::Kind::upToDate, std::nullopt, {}};
    }
    return std::nullopt;
}

// Only one version is remembered, so putting off another replaces it. The end is stored as an
// absolute time and therefore holds across restarts.
void UpdateChecker::later(const UpdateManifest& manifest)
{
    defaults_.set("updateLaterVersion", manifest.latest.description);
    defaults_.set("updateLaterUntil", now() + kLaterPeriod);
}

bool UpdateChecker::isLater(const AppVersion& version) const
{
    const auto text = defaults_.string("updateLaterVersion");
    if (!text)
        return false;
    const auto putOff = AppVersion::parse(*text);
    // Only the version put off stays quiet, compared by number: putting off 2.4 also covers 2.4.0,
    // but 2.4.1 is offered at once.
    if (!putOff || AppVersion::order(*putOff, version) != 0)
        return false;
    const auto until = defaults_.number("updateLaterUntil");
    if (!until)
        return false;
    const double at = now();
    // A quiet period longer than "Later" gives was not written by us (or the
    // clock moved back): it does not count.
    if (*until > at + kLaterPeriod)
        return false;
    return at < *until;
}

// The client and the address are taken by value, so the coroutine's frame owns them while it
// waits.
Task<std::string> UpdateChecker::download(std::shared_ptr<HttpClient> http, Url url)
{
    const std::string site = UpdateManifest::siteName();
    if (url.scheme() == "file") {
        gchar* path = g_filename_from_uri(url.text().c_str(), nullptr, nullptr);
        const std::string file = path ? path : "";
        g_free(path);
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw RuntimeError("The update file " + file + " couldn't be read.");
        // Room for one byte beyond the limit tells a full file from an oversized one: 65536 bytes
        // pass, while reading 65537 means too big.
        std::string data(UpdateManifest::kMaximumBytes + 1, '\0');
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        // A file shorter than the buffer ends the read early; gcount gives the bytes that really
        // arrived, and the padding is cut off.
        data.resize(static_cast<size_t>(in.gcount()));
        if (data.size() > UpdateManifest::kMaximumBytes)
            throw RuntimeError(site + "'s update file is too big.");
        co_return data;
    }
    if (!http)
        throw RuntimeError("Orvel couldn't reach " + site + ".");
    HttpRequest request;
    request.url = url;
    request.timeout = kFetchTimeout;
    request.headers = {{"Accept", "application/json"}};
    request.maxBodyBytes = UpdateManifest::kMaximumBytes;
    HttpResponse response;
    try {
        response = co_await http->send(request);
    } catch (const std::exception& error) {
        // The network's own words (a GLib message) are not meant for the
        // student; say what happened in ours.
        const std::string what = error.what();
        // Matches the exact text of the client's timeout error; if that wording changes, a timeout
        // is reported as a connection problem.
        if (what == "The request timed out.")
            throw RuntimeError(site + " didn't answer in time.");
        throw RuntimeError("Orvel couldn't reach " + site + ". Check your internet connection.");
    }
    if (response.status != 200)
        throw RuntimeError(site + " answered " + std::to_string(response.status) + ".");
    // A body cut short at the limit would fit the size test, so the truncated flag is needed to
    // reject it.
    if (response.truncated || response.body.size() > UpdateManifest::kMaximumBytes)
        throw RuntimeError(site + "'s update file is too big.");
    co_return response.body;
}

} // namespace orvel
