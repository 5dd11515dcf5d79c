#pragma once

#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// A version text read leniently ("v2.4.1 (beta)" is 2.4.1) and ordered
// numerically, a missing place counting as 0 (1.2 equals 1.2.0).
struct AppVersion {
    std::vector<int64_t> numbers;
    // The stretch of the text the numbers were read from.
    std::string description;

    static std::optional<AppVersion> parse(std::string_view text);
    // -1, 0 or 1.
    static int order(const AppVersion& a, const AppVersion& b);

    bool operator==(const AppVersion& other) const { return order(*this, other) == 0; }
    bool operator<(const AppVersion& other) const { return order(*this, other) < 0; }
    bool operator>(const AppVersion& other) const { return order(*this, other) > 0; }
    bool operator<=(const AppVersion& other) const { return order(*this, other) <= 0; }
    bool operator>=(const AppVersion& other) const { return order(*this, other) >= 0; }
};

// The update manifest published on the service's web site: JSON with the
// text members "latest", "minimum", "url" and "notes".
struct UpdateManifest {
    AppVersion latest;
    std::optional<AppVersion> minimum;
    Url download;
    // 1 to 400 characters, trimmed; shown as plain text.
    std::optional<std::string> notes;

    static constexpr size_t kMaximumBytes = 65536;

    // Throws a RuntimeError with the sentence for the student.
    static UpdateManifest read(std::string_view data);
    // The "url" member when it is an https address on the service's own web
    // site; the default download otherwise.
    static Url safeDownload(const std::optional<std::string>& text);
    static Url defaultDownload();
    // The name of the service's site as the student knows it, which heads
    // every message that blames the site.
    static std::string siteName();

    bool operator==(const UpdateManifest& other) const;
};

// Decides when to look for a new version, fetches and judges the manifest,
// records the answer and passes what the student should see to `present`.
// Checks run 3 s after launch, from the menu ("menu", the only manual
// trigger, which shows every result) and every 4 hours ("schedule", which
// fetches only when the last good check is 20 hours old).
class UpdateChecker {
public:
    struct Outcome {
        enum class Kind { upToDate, available, required, failed };
        Kind kind = Kind::failed;
        std::optional<UpdateManifest> manifest;
        std::string message;
        bool operator==(const Outcome&) const = default;
        static std::string name(Kind kind);
    };
    struct Prompt {
        enum class Kind { available, required, failed, upToDate };
        Kind kind = Kind::upToDate;
        std::optional<UpdateManifest> manifest;
        std::string message;
        bool operator==(const Prompt&) const = default;
    };

    static constexpr double kScheduleInterval = 14400;
    static constexpr double kGoodCheckAge = 72000;
    static constexpr double kLaterPeriod = 72000;
    static constexpr std::chrono::milliseconds kLaunchDelay{3000};
    static constexpr std::chrono::milliseconds kFetchTimeout{15000};

    using Fetch = std::function<Task<std::string>()>;

    // `now` gives seconds since 1970.
    UpdateChecker(std::string current, Settings& defaults, Fetch fetch, std::function<double()> now = {});
    ~UpdateChecker();

    // The repeating activity and the launch check. Called once.
    void start();
    // Nothing when the check was skipped.
    Task<std::optional<Outcome>> check(std::string trigger);
    void later(const UpdateManifest& manifest);
    bool isLater(const AppVersion& version) const;

    // Loads a manifest from an https or http URL (15 s, only status 200,
    // at most 64 KiB read) or from a file URL.
    static Task<std::string> download(std::shared_ptr<HttpClient> http, Url url);

    const std::string& current() const { return current_; }
    bool checking() const { return checking_; }
    const Json& lastAnswer() const { return lastAnswer_; }

    std::function<void(const Prompt&, bool manual)> present;

private:
    Task<Outcome> readManifest();
    void record(const Outcome& outcome, const std::string& trigger);
    std::optional<Prompt> prompt(const Outcome& outcome, bool manual) const;
    double now() const;

    std::string current_;
    Settings& defaults_;
    Fetch fetch_;
    std::function<double()> now_;
    bool checking_ = false;
    Json lastAnswer_ = Json::object();
    unsigned timer_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
