/*
 * Takes one question about another program's window from the key press to a chat page. ask() finds
 * the target window, shows the panel and starts readTask(), whose result moves the phase to ready
 * or failed. From ready, send() starts sendTask(), which uploads the reading and then opens the
 * chat address, with or without a context id. Both tasks carry the generation they began under and
 * a weak pointer to alive_, and check them after waiting, so a late result does not touch a
 * destroyed controller or a newer question's phase.
 */
#include "OrvelCore/ScreenContext/ScreenContextController.h"

#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/ScreenContext/AccessibilityReader.h"
#include "OrvelCore/ScreenContext/WindowTextRecognizer.h"
#include "OrvelCore/Shell/AppConfig.h"

namespace orvel {

namespace {

// contextPayload() compares the subject with the wording of this phrase and the next to leave the
// topic out, so a change here must be made there too.
constexpr const char* thisPage = "this page";
constexpr const char* whatsOnMyScreen = "what's on my screen";
constexpr const char* unnamedWindow = "the window";

} // namespace

const char* ScreenContextController::Phase::name(Kind kind)
{
    switch (kind) {
    case Kind::reading:
        return "reading";
    case Kind::ready:
        return "ready";
    case Kind::failed:
        return "failed";
    case Kind::idle:
        return "idle";
    case Kind::needsPermission:
        return "needsPermission";
    case Kind::sending:
        return "sending";
    }
    return "idle";
}

const std::vector<ScreenContextController::Mode>& ScreenContextController::modes()
{
    // Each prefix ends in a space because say() joins it directly to the subject: "Quiz me on "
    // and "this page" give "Quiz me on this page". The id goes into both the upload and the chat
    // address.
    static const std::vector<Mode> table{
        {"explain", "Explain it", "lightbulb", "Explain "},
        {"quiz", "Quiz me", "checklist", "Quiz me on "},
        {"flashcards", "Flashcards", "rectangle.on.rectangle", "Make flashcards on "},
        {"study_guide", "Study guide", "doc.text", "Make a study guide on "},
        {"mind_map", "Mind map", "point.3.connected.trianglepath.dotted", "Make a mind map of "},
        {"simulate", "Simulation", "flask", "Show me a simulation of "},
        {"tutor", "Lesson with Tavi", "play.rectangle", "Have Tavi teach me about "},
    };
    return table;
}

// The pointer leads into the static table and stays valid after the call. An unknown id gives
// null, which send() takes to mean the typed question.
const ScreenContextController::Mode* ScreenContextController::mode(const std::string& id)
{
    for (const auto& mode : modes())
        if (mode.id == id)
            return &mode;
    return nullptr;
}

ScreenContextController::ScreenContextController(ScreenServices services, HttpClient& http, Account account,
                                                 Host host, PanelFactory makePanel)
    : clock([] { return std::chrono::steady_clock::now(); }), services_(services), http_(http),
      account_(std::move(account)), host_(std::move(host)), makePanel_(std::move(makePanel)),
      alive_(std::make_shared<bool>(true))
{
    FrontApplications& apps = services_.applications;
    const int self = apps.selfPid();
    // Seeds the fallback target, since onActivated reports later changes and the program in front
    // at start may be the one asked about.
    if (auto front = apps.frontmost(); front && front->pid != self)
        lastOtherApp_ = front;
    // The callbacks capture this, so they test the weak pointer before touching a member.
    std::weak_ptr<bool> alive = alive_;
    apps.onActivated([this, alive, self](const RunningApp& app) {
        if (alive.expired() || app.pid == self)
            return;
        lastOtherApp_ = app;
    });
    std::weak_ptr<bool> weak = alive_;
    hotKey_ = GlobalHotKey::make(services_.hotKeys, GlobalHotKey::askAboutScreen, 1, [this, weak] {
        if (!weak.expired())
            ask();
    });
}

// Members are destroyed in reverse order of declaration. alive_ is declared last and goes first,
// so the weak pointers have expired before the panel and the hot key are torn down.
ScreenContextController::~ScreenContextController() = default;

void ScreenContextController::setPhase(Phase phase)
{
    // Stored before the signal, so listeners that read phase() see the new value.
    phase_ = std::move(phase);
    changed();
}

void ScreenContextController::setQuestion(std::string question)
{
    // Equal text raises no signal, so a listener that writes the same question back does not start
    // another round.
    if (question == question_)
        return;
    question_ = std::move(question);
    changed();
}

// While this program is itself in front, the answer is the last other program activated, provided
// it still runs.
std::optional<RunningApp> ScreenContextController::target()
{
    FrontApplications& apps = services_.applications;
    if (auto front = apps.frontmost(); front && front->pid != apps.selfPid())
        return front;
    if (lastOtherApp_ && apps.isRunning(*lastOtherApp_))
        return lastOtherApp_;
    return std::nullopt;
}

void ScreenContextController::showPanel()
{
    // Built on first use and kept, as close() merely hides it. Without a factory the phases still
    // advance, with nothing shown.
    if (!panel_ && makePanel_)
        panel_ = makePanel_(*this);
    if (panel_)
        panel_->present();
}

void ScreenContextController::ask()
{
    // An unset state function counts as signed out. The phase and the generation stay as they
    // were.
    if (!account_.state || !account_.state().isSignedIn()) {
        if (host_.bringMainWindowForward)
            host_.bringMainWindowForward();
        return;
    }
    // Raised before the checks below, so a question that ends in a failure sentence also retires a
    // read still in progress.
    ++generation_;
    auto app = target();
    if (!app) {
        // Without X11 no other program's window can be seen at all: say so
        // rather than ask for a window the program cannot find.
        setPhase(Phase::failed(services_.permissions.canSeeOtherWindows() ? noTargetSentence : noWindowsSentence));
        showPanel();
        return;
    }
    if (!services_.permissions.accessibilityTrusted()) {
        setPhase(Phase::needsPermission());
        showPanel();
        return;
    }
    // Cleared without a signal of its own; the setPhase() that follows announces both changes. The
    // phase is set before the panel is shown, so the panel appears with the new state.
    question_.clear();
    setPhase(Phase::readingApp(app->name && !app->name->empty() ? *app->name : unnamedWindow));
    showPanel();
    spawn(readTask(app->pid, generation_));
}

Task<void> ScreenContextController::readTask(int pid, uint64_t generation)
{
    std::weak_ptr<bool> alive = alive_;
    ScreenServices services = services_;
    auto reading = co_await read(services, pid, clock);
    // alive must be tested first: generation_ is a member and may be gone once the controller is.
    if (alive.expired() || generation != generation_)
        co_return;
    // A missing reading and a blank one end alike, in the failure sentence.
    if (reading && !reading->isEmpty()) {
        setPhase(Phase::ready(std::move(*reading)));
        co_return;
    }
    std::string sentence = noWordsSentence;
    // The added sentence begins with its own space, so the two join without a separator.
    if (!services_.permissions.screenCaptureAllowed())
        sentence += noCaptureSentence;
    setPhase(Phase::failed(sentence));
}

void ScreenContextController::close()
{
    if (panel_)
        panel_->hide();
    setPhase(Phase::idle());
}

void ScreenContextController::send(const Mode* mode)
{
    if (phase_.kind != Phase::Kind::ready || !phase_.reading)
        return;
    // Copied because setPhase() below replaces phase_ and the reading inside it.
    ScreenReading reading = *phase_.reading;
    const std::string topic = subject(reading);
    std::string text;
    if (mode) {
        text = request(reading, *mode);
    } else {
        // A blank question leaves the phase at ready, so the user can go on typing.
        text = text::trimmed(question_);
        if (text.empty())
            return;
    }
    // Leaving ready makes a second send() return at its first check, so one reading is not
    // uploaded twice.
    setPhase(Phase::sending());
    spawn(sendTask(std::move(reading), mode ? std::optional<std::string>(mode->id) : std::nullopt, std::move(text),
                   topic, generation_));
}

Task<void> ScreenContextController::sendTask(ScreenReading reading, std::optional<std::string> modeID,
                                             std::string request, std::string subject, uint64_t generation)
{
    std::weak_ptr<bool> alive = alive_;
    // Without a token createContext() returns nothing and the chat opens on the request alone.
    std::optional<std::string> token = account_.token ? account_.token() : std::nullopt;
    HttpClient& http = http_;
    auto id = co_await createContext(http, reading, modeID, request, subject, token, contextTimeout);
    if (alive.expired())
        co_return;
    const Url chat = chatURL(id, request, modeID);
    // A newer ask() owns the panel now; the chat still opens.
    if (generation == generation_) {
        if (panel_)
            panel_->hide();
        setPhase(Phase::idle());
    }
    if (host_.openInMainWindow)
        host_.openInMainWindow(chat);
}

// A selection of up to 80 characters after trimming names itself. One of 81 falls through to "this
// page" when the window has a title that isn't blank, otherwise to "what's on my screen".
std::string ScreenContextController::subject(const ScreenReading& reading)
{
    if (reading.selectedText) {
        std::string trimmed = text::trimmed(*reading.selectedText);
        if (!trimmed.empty() && text::length(trimmed) <= maxSubject)
            return trimmed;
    }
    if (reading.windowTitle && !text::trimmed(*reading.windowTitle).empty())
        return thisPage;
    return whatsOnMyScreen;
}

// Mode "quiz" on the selection "osmosis" in a program Reader with the title Cells gives: Quiz me
// on osmosis (from Reader “Cells”).
std::string ScreenContextController::request(const ScreenReading& reading, const Mode& mode)
{
    std::string out = mode.say(subject(reading)) + " (from " + reading.appName;
    if (reading.windowTitle)
        out += " \u201C" + *reading.windowTitle + "\u201D";
    out += ")";
    return out;
}

std::string ScreenContextController::encodeQueryComponent(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so "é" in UTF-8 becomes %C3%A9. The type must be unsigned: a negative
    // char would give a negative index into hex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Url ScreenContextController::chatURL(const std::optional<std::string>& contextID, const std::string& request,
                                     const std::optional<std::string>& modeID)
{
    std::vector<std::pair<std::string, std::string>> items;
    if (contextID)
        items.emplace_back("ctx", *contextID);
    // Cut before encoding, so the limit counts the text itself and cannot split a percent escape.
    items.emplace_back("q", text::prefix(request, maxRequest));
    if (modeID)
        items.emplace_back("mode", *modeID);
    items.emplace_back("src", "mac");
    std::string address = AppConfig::webOrigin().resolve("/chat")->text();
    // The first item follows "?", later ones "&": with no context, "a b" and mode quiz give
    // /chat?q=a%20b&mode=quiz&src=mac.
    char separator = '?';
    for (const auto& [name, value] : items) {
        address += separator;
        address += encodeQueryComponent(name) + "=" + encodeQueryComponent(value);
        separator = '&';
    }
    return *Url::parse(address);
}

Task<std::optional<ScreenReading>> ScreenContextController::read(ScreenServices services, int pid, Clock now)
{
    // The program may have ended since it was chosen; readTask() then reports that no words were
    // found.
    auto app = services.applications.application(pid);
    if (!app)
        co_return std::nullopt;
    auto accessibility = co_await AccessibilityReader::read(services.accessibility, *app, now);
    // The picture is taken only when the accessibility reading falls short, which spares the
    // capture and the recognition.
    if (!ScreenReadingCombination::needsPicture(accessibility))
        co_return accessibility;
    auto picture = co_await WindowTextRecognizer::read(services.capture, services.recognizer, services.permissions, *app);
    co_return ScreenReadingCombination::combine(std::move(accessibility), std::move(picture));
}

Json ScreenContextController::debugSummary() const
{
    Json out = Json::object();
    out["phase"] = Phase::name(phase_.kind);
    switch (phase_.kind) {
    case Phase::Kind::reading:
        out["app"] = phase_.text;
        break;
    case Phase::Kind::failed:
        out["message"] = phase_.text;
        break;
    case Phase::Kind::ready:
        if (const auto& reading = phase_.reading) {
            out["app"] = reading->appName;
            // A missing title, address or selection becomes an empty string here, where toJson()
            // writes null.
            out["title"] = reading->windowTitle.value_or("");
            out["url"] = reading->url ? reading->url->text() : std::string();
            out["selected"] = reading->selectedText.value_or("");
            out["characters"] = text::length(reading->text);
            out["start"] = text::prefix(reading->text, 160);
            out["source"] = ScreenReading::sourceName(reading->source);
        }
        break;
    // The remaining phases carry no data, so their name is the whole summary.
    default:
        break;
    }
    return out;
}

} // namespace orvel
