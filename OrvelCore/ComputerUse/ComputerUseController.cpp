/*
 * Runs a task as a loop that takes a picture, posts it with the last results to the step service
 * and performs the actions that come back. start() checks that a run may begin, resets the run's
 * state and spawns run(), which calls send() for each exchange and perform() for each action. The
 * loop ends when the service is done and no reply follows, when a stop is requested, or on an
 * error; finish() and fail() both clean up through endRun(). The coroutines share the controller's
 * fields, so after a wait they look at the alive flag before touching them again.
 */
#include "OrvelCore/ComputerUse/ComputerUseController.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/Text.h"

#include <glib.h>

namespace orvel {

namespace {

std::string base64(const std::string& bytes)
{
    // The length is passed along, so zero bytes inside the picture are encoded too. GLib allocates
    // the text, and g_free must release it once it is copied.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = encoded ? encoded : "";
    g_free(encoded);
    return out;
}

// Gives nothing for a fraction such as 3.0 or a number outside 32 bits such as 3000000000, and
// run() then keeps the step or limit it had.
std::optional<int> integerMember(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<long long>();
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::string ComputerUseController::Phase::name() const
{
    switch (kind) {
    case Kind::confirming:
        return "confirming";
    case Kind::paused:
        return "paused";
    case Kind::waiting:
        return "waiting";
    case Kind::failed:
        return "failed";
    case Kind::idle:
        return "idle";
    case Kind::working:
        return "working";
    }
    return "idle";
}

// The inverse of scopeName. An unknown name gives nothing instead of a default, so the caller has
// to decide.
std::optional<ComputerUseController::Scope> ComputerUseController::scopeNamed(const std::string& name)
{
    if (name == "browser")
        return Scope::browser;
    if (name == "mac")
        return Scope::mac;
    return std::nullopt;
}

std::string ComputerUseController::scopeName(Scope scope) { return scope == Scope::mac ? "mac" : "browser"; }

ComputerUseController::ComputerUseController(Services services)
    : services_(std::move(services)), alive_(std::make_shared<bool>(true))
{
    if (services_.registerHotKey) {
        // The callback holds only a weak reference and also reads the flag's value. run() keeps
        // its own share of the flag, so the flag can outlive the controller, and only its value
        // then tells that the controller is gone.
        std::weak_ptr<bool> alive = alive_;
        hotKey_ = services_.registerHotKey([this, alive] {
            if (auto living = alive.lock(); living && *living)
                showPrompt();
        });
    }
}

ComputerUseController::~ComputerUseController()
{
    *alive_ = false;
    stopWatching();
    if (environment_)
        environment_->releaseAll();
}

// The phase is stored before changed() is called, so whatever reads it in response sees the new
// one.
void ComputerUseController::setPhase(Phase phase)
{
    phase_ = std::move(phase);
    changed();
}

// A missing signedIn callback counts as signed out. The prefill is stored only after both early
// returns, so a request during a run brings the progress panel forward and leaves the draft alone.
void ComputerUseController::showPrompt(const std::optional<std::string>& prefill)
{
    if (!services_.signedIn || !services_.signedIn()) {
        if (services_.showMainWindow)
            services_.showMainWindow();
        return;
    }
    if (phase_.busy()) {
        if (services_.panels)
            services_.panels->bringHUDForward();
        return;
    }
    if (prefill) {
        draft = text::prefix(*prefill, 1000);
        changed();
    }
    if (!services_.panels) {
        Log::write("info", "Let Orvel Do It: the task prompt is not available in this build.");
        return;
    }
    services_.panels->showPrompt();
}

// Each early return comes before the draft is cleared, so a start that is turned down, for lack of
// permission for example, keeps what the student wrote.
void ComputerUseController::start()
{
    const std::string trimmedDraft = text::trimmed(draft);
    if (trimmedDraft.empty())
        return;
    // running_ is tested beside the phase because it stays true until endRun(), which keeps two
    // loops from sharing the same fields.
    if (phase_.busy() || running_)
        return;

    if (scope == Scope::mac && !(services_.desktopPermitted && services_.desktopPermitted())) {
        if (services_.requestDesktopPermissions)
            services_.requestDesktopPermissions();
        changed();
        return;
    }
    std::shared_ptr<ComputerEnvironment> environment =
        services_.makeEnvironment ? services_.makeEnvironment(scope) : nullptr;
    if (!environment)
        return;

    if (services_.panels)
        services_.panels->hidePrompt();
    // Everything run() reads is set before spawn below. Clearing runID_ matters most: an id left
    // from the last run would be sent to the service if this run stopped before getting its own.
    environment_ = std::move(environment);
    task_ = trimmedDraft;
    draft.clear();
    log_.clear();
    step_ = 0;
    runID_.reset();
    stopRequested_ = false;
    paused_ = false;
    running_ = true;
    setPhase(Phase::working());

    if (services_.panels)
        services_.panels->showHUD();
    watchTheStudent();
    spawn(run(alive_));
}

Task<void> ComputerUseController::sleep(std::chrono::milliseconds delay)
{
    if (services_.sleep)
        co_await services_.sleep(delay);
    else
        co_await sleepFor(delay);
}

// Takes its own share of the alive flag, so the flag can still be read after the controller is
// destroyed. Each co_return after a false flag leaves without touching a member.
Task<void> ComputerUseController::run(std::shared_ptr<bool> alive)
{
    Json previousResults = Json::array();
    bool firstRequest = true;
    std::optional<std::string> pendingReply;

    while (true) {
        if (stopRequested_ || !environment_)
            break;
        // This copy keeps the environment in existence across the waits below, even if endRun()
        // resets the member meanwhile.
        std::shared_ptr<ComputerEnvironment> environment = environment_;

        co_await waitWhilePaused();
        if (!*alive)
            co_return;
        if (stopRequested_)
            break;

        std::string picture;
        try {
            picture = co_await environment->screenshot();
        } catch (const std::exception& error) {
            if (*alive)
                fail(error.what());
            co_return;
        }
        if (!*alive)
            co_return;
        if (environment_ != environment) // the run already ended
            co_return;

        Json request = Json::object();
        request["environment"] = environment->kind();
        request["screenshot"] = base64(picture);
        request["mime"] = "image/jpeg";
        request["results"] = previousResults;
        // The task is sent only until a cycle completes; after that the run id stands for it. An
        // id is sent only if the service has given one.
        if (firstRequest)
            request["task"] = task_;
        else if (runID_)
            request["run"] = *runID_;
        if (pendingReply)
            request["reply"] = *pendingReply;
        const ComputerEnvironment::Where where = environment->whereNow();
        if (where.url)
            request["url"] = text::prefix(*where.url, 2000);
        if (where.app)
            request["app"] = text::prefix(*where.app, 120);

        Json answer;
        try {
            answer = co_await send(std::move(request));
        } catch (const std::exception& error) {
            // fail() has already ended the run, so the coroutine returns here instead of going on
            // to finish().
            if (*alive)
                fail(error.what());
            co_return;
        }
        if (!*alive)
            co_return;

        if (auto it = answer.find("run"); it != answer.end() && it->is_string())
            runID_ = it->get<std::string>();
        if (auto value = integerMember(answer, "step"))
            step_ = *value;
        if (auto value = integerMember(answer, "limit"))
            limit_ = *value;
        changed();

        if (auto done = answer.find("done"); done != answer.end() && done->is_boolean() && done->get<bool>()) {
            const std::string message = json::optionalString(answer, "message").value_or("Done.");
            note(message);
            std::optional<std::string> studentReply = co_await waitForReply(message);
            if (!*alive)
                co_return;
            // A reply carries on the same run: the next request holds the run id and the reply,
            // with an empty result list. Without a reply the loop ends, and no stop message is
            // sent unless a stop was requested.
            if (studentReply && !stopRequested_) {
                note("You: " + *studentReply);
                setPhase(Phase::working());
                firstRequest = false;
                pendingReply = std::move(studentReply);
                previousResults = Json::array();
                continue;
            }
            break;
        }

        const std::vector<Action> list = actions(answer.contains("actions") ? answer["actions"] : Json());
        Json results = Json::array();
        for (const Action& action : list) {
            if (stopRequested_)
                break;
            // Checked before each action, so a pause takes hold between two actions of one answer
            // and the rest of the list waits.
            if (paused_) {
                co_await waitWhilePaused();
                if (!*alive)
                    co_return;
                if (stopRequested_)
                    break;
            }
            Performed performed = co_await perform(action, environment);
            if (!*alive)
                co_return;
            results.push_back(std::move(performed.result));
            // A halt is treated as a stop. The result just added is not sent, because the stop
            // message below holds only the run id.
            if (performed.halt) {
                stopRequested_ = true;
                break;
            }
            co_await sleep(kActionPause);
            if (!*alive)
                co_return;
        }
        if (stopRequested_)
            break;

        firstRequest = false;
        // Cleared once a full cycle is over, so a reply is sent only once.
        pendingReply.reset();
        const bool idleCycle = list.empty();
        previousResults = std::move(results);
        // An answer without actions gets an extra wait, which keeps the loop from asking the
        // service again at once.
        if (idleCycle) {
            co_await sleep(kEmptyCyclePause);
            if (!*alive)
                co_return;
        }
    }

    // Without a run id there is nothing to name to the service, so a stop before its first answer
    // is handled here alone.
    if (stopRequested_ && runID_) {
        Json stopRequest = Json::object();
        stopRequest["run"] = *runID_;
        stopRequest["stop"] = true;
        try {
            co_await send(std::move(stopRequest));
        } catch (const std::exception&) {
            // The run ends here whatever the service makes of it.
        }
        if (!*alive)
            co_return;
    }
    finish();
}

// Posts one request and returns the answer as an object. A body that is not a JSON object becomes
// an empty one, so run() sees a 200 with an unreadable body as an answer without actions.
Task<Json> ComputerUseController::send(Json body)
{
    const std::optional<std::string> token = services_.token ? services_.token() : std::nullopt;
    if (!token)
        throw ComputerError("Sign in to Orvel first.");
    std::shared_ptr<HttpClient> http = services_.http;
    if (!http)
        throw ComputerError("Orvel couldn't take that step (0).");

    HttpRequest request;
    request.method = "POST";
    request.url = services_.stepURL;
    request.timeout = kStepTimeout;
    request.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
    // Replacing a stray invalid byte keeps the step going instead of failing
    // the run on text the page gave us.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.contentType = "application/json";

    std::weak_ptr<bool> alive = alive_;
    for (int attempt = 0;; ++attempt) {
        HttpResponse response = co_await http->send(request);
        std::optional<Json> parsed = json::tryParse(response.body);
        Json answer = parsed && parsed->is_object() ? *parsed : Json::object();
        // Only this code with status 503 is tried again, and only once. A second 503 falls through
        // to the errors below.
        if (response.status == 503 && attempt == 0 && json::stringOr(answer, "code") == "model_unavailable") {
            auto living = alive.lock();
            if (!living || !*living)
                co_return Json::object();
            co_await sleep(kRetryPause);
            continue;
        }
        if (response.status == 200)
            co_return answer;
        if (response.status == 401)
            throw ComputerError("Your Orvel sign-in has ended. Sign in again.");
        // The service's own explanation is preferred to the general sentence, except for 401,
        // which is handled first.
        if (auto detail = json::optionalString(answer, "detail"))
            throw ComputerError(*detail);
        throw ComputerError("Orvel couldn't take that step (" + std::to_string(response.status) + ").");
    }
}

void ComputerUseController::note(const std::string& line)
{
    // The new line goes in first and the oldest are dropped, so the log never stays above
    // kLogLimit lines.
    log_.push_back(line);
    if (log_.size() > kLogLimit)
        log_.erase(log_.begin(), log_.begin() + static_cast<long>(log_.size() - kLogLimit));
    changed();
}

// Held input is released while the environment is still at hand. Resetting the member is also what
// lets run() notice, after a picture, that its run is over.
void ComputerUseController::endRun()
{
    stopWatching();
    if (environment_)
        environment_->releaseAll();
    environment_.reset();
    running_ = false;
}

// The run is closed before the phase changes, so running_ is already false when the failure is
// announced. The progress panel is not hidden here, unlike in finish().
void ComputerUseController::fail(const std::string& sentence)
{
    note(sentence);
    endRun();
    setPhase(Phase::failed(sentence));
}

void ComputerUseController::finish()
{
    endRun();
    // A phase that is already failed is kept, so its sentence is not replaced by idle and the
    // panel is not hidden.
    if (phase_.kind == Phase::Kind::failed) {
        changed();
        return;
    }
    setPhase(Phase::idle());
    if (services_.panels)
        services_.panels->hideHUD();
}

} // namespace orvel
