// The actions the step service asks for, and the safety gate in front of
// them: the agent never presses a button that starts or hands in graded
// work, never types into a password field, and asks the student before a
// button whose label sounds final, whichever way the service tries it (a
// click, the Enter key, a paste, a control inside an embedded frame).
#include "OrvelCore/ComputerUse/ComputerUseController.h"

#include "OrvelCore/Foundation/Text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvel {

namespace {

// perform looks up the control under the pointer for these names before it acts, so a new action
// that presses the left button belongs here as well as in execute.
constexpr std::array<const char*, 4> kGatedMouseActions{"click", "double_click", "triple_click", "mouse_down"};

// isGradedWork searches for these as plain pieces of a lowercased label, so each entry must be
// lower case: "Start Quiz 3" is caught by "start quiz". Keep the array size equal to the number of
// entries, because a larger size leaves null pointers at the end, which the search would read as
// strings.
constexpr std::array<const char*, 21> kGradedWorkPhrases{
    "submit assignment", "submit quiz",   "submit exam",   "submit test",    "turn in",        "hand in",
    "take the quiz",     "take quiz",     "start quiz",    "begin quiz",     "resume quiz",    "start the quiz",
    "start exam",        "begin exam",    "start test",    "begin test",     "submit attempt", "finish attempt",
    "post reply",        "submit reply",  "submit answer",
};

// Tried only on a learning site, where a label that merely begins with one of these words already
// means handing something in. The word boundary lets "upload file" match but not "uploaded files".
constexpr const char* kLMSPattern = R"(^(submit|post|reply|upload|save and submit)\b)";
// A match leads to a question, not a refusal. The words count anywhere in the label but only
// whole: "Pay now" matches, "Payment history" does not. Callers pass the label in lower case, as
// the pattern is written.
constexpr const char* kFinalButtonPattern =
    R"(\b(submit|send|post|publish|buy|purchase|pay|checkout|check out|place order|order now|subscribe|delete|remove|discard|unenroll|drop|withdraw|sign out|log out|logout|confirm|accept|agree|share|invite|upload)\b)";

constexpr const char* kStudentSaidNo = "The student said no.";
constexpr const char* kPasswordRefusal =
    "That's a password field. Orvel never types passwords: ask the student to sign in themselves.";
// A control inside an embedded frame cannot be read, so its label cannot
// clear it: the student decides.
constexpr const char* kEmbeddedQuestion = "Orvel wants to press something inside an embedded part of this page.";

// The comparison is exact and case-sensitive, like the name tests in execute, so both agree on
// what counts as a given action.
bool isGatedMouseAction(const std::string& name)
{
    return std::find(kGatedMouseActions.begin(), kGatedMouseActions.end(), name) != kGatedMouseActions.end();
}

// A grid coordinate: a JSON number, its fraction dropped; strings do not count.
std::optional<int> coordinate(const Json& args, const char* key)
{
    // Missing and non-numeric values both give nothing, which lets callers tell "no place given"
    // from the valid coordinate 0.
    auto it = args.find(key);
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    // Converting a double outside the range of int is undefined, so the value is clamped first:
    // 512.9 becomes 512, -3.7 becomes -3 and 1e12 becomes 1000000000.
    return static_cast<int>(std::clamp(std::trunc(value), -1e9, 1e9));
}

// A value of the wrong type is treated like a missing one, so the caller's default applies instead
// of an exception from the JSON library.
std::optional<std::string> stringArg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Unlike coordinate, this keeps the fraction, so a wait of 2.5 seconds stays 2.5. Infinities and
// NaN count as missing.
std::optional<double> numberArg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::string spacesForUnderscores(std::string name)
{
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

std::string curlyQuoted(const std::string& label) { return "\u201C" + label + "\u201D"; }

std::string gradedRefusal(const std::string& label)
{
    return "Orvel never submits work, posts or starts a quiz for a student (the button says " + curlyQuoted(label)
           + "). Stop and tell the student to do this step themselves.";
}

// One item that is not a string empties the whole list. A hotkey such as ["ctrl", 5] therefore
// reaches the parser as an empty list and not as a lone "ctrl", which would be a different stroke.
std::vector<std::string> stringList(const Json& value)
{
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const Json& item : value) {
        if (!item.is_string())
            return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The stroke a key action sends, when it parses.
std::optional<KeyStroke> strokeOf(const ComputerUseController::Action& action)
{
    // perform judges the stroke this returns and execute sends the stroke this returns. Keep both
    // on this function, or the gate could inspect one key while another is pressed. A missing
    // "key" is parsed as an empty string.
    if (action.name == "press_key" || action.name == "key_down" || action.name == "key_up")
        return KeyStroke::parse(std::string_view(stringArg(action.args, "key").value_or("")));
    if (action.name == "hotkey") {
        auto it = action.args.find("keys");
        return KeyStroke::parse(stringList(it == action.args.end() ? Json() : *it));
    }
    return std::nullopt;
}

bool containsLineEnd(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

} // namespace

// Turns the service's list into actions in two passes. An item that is not an object voids the
// entire list, while an object lacking a string id or name is only skipped: two objects, one
// without an id, give one action, but an object followed by the number 5 gives none.
std::vector<ComputerUseController::Action> ComputerUseController::actions(const Json& value)
{
    std::vector<Action> out;
    if (!value.is_array())
        return out;
    for (const Json& item : value)
        if (!item.is_object())
            return {};
    for (const Json& item : value) {
        auto id = item.find("id");
        auto name = item.find("name");
        // The id is required because perform copies it into the result, which is how the service
        // can match an outcome to its request.
        if (id == item.end() || !id->is_string() || name == item.end() || !name->is_string())
            continue;
        Action action;
        action.id = id->get<std::string>();
        action.name = name->get<std::string>();
        if (auto args = item.find("args"); args != item.end() && args->is_object())
            action.args = *args;
        action.intent = json::optionalString(item, "intent");
        // Presence matters here, not just content: perform asks the student whenever confirm holds
        // a value, and leaves the wording of the question to the service.
        action.confirm = json::optionalString(item, "confirm");
        out.push_back(std::move(action));
    }
    return out;
}

// The line perform writes to the log when the action brings no intent of its own. Missing
// arguments get a general word, so a navigate without a url reads "Opening a page".
std::string ComputerUseController::describe(const Action& action)
{
    const std::string& name = action.name;
    if (name == "type")
        return "Typing " + curlyQuoted(text::prefix(stringArg(action.args, "text").value_or(""), 60));
    if (name == "navigate" || name == "open_url")
        return "Opening " + stringArg(action.args, "url").value_or("a page");
    if (name == "open_app")
        return "Opening " + stringArg(action.args, "app_name").value_or("an app");
    if (name == "scroll")
        return "Scrolling " + stringArg(action.args, "direction").value_or("down");
    if (name == "wait")
        return "Waiting for the page";
    // Other names are turned into capitalised words: "drag_and_drop" becomes "Drag And Drop". Only
    // the ASCII letters are shifted, so the bytes of other UTF-8 characters pass through
    // unchanged.
    std::string line = spacesForUnderscores(name);
    bool wordStart = true;
    for (char& c : line) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (c >= 'a' && c <= 'z' && wordStart)
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && !wordStart)
            c = static_cast<char>(c - 'A' + 'a');
        wordStart = false;
    }
    return line;
}

// The phrases count on every site, the shorter pattern only where onLMS is true. "Submit quiz" is
// graded work anywhere, while a bare "Post" is graded work on a learning site and elsewhere falls
// to the final-button question.
bool ComputerUseController::isGradedWork(const std::string& label, bool onLMS)
{
    const std::string lower = text::lowercased(label);
    for (const char* phrase : kGradedWorkPhrases)
        if (lower.find(phrase) != std::string::npos)
            return true;
    return onLMS && text::containsMatch(kLMSPattern, lower);
}

// Without a host, as when the environment reports none, or without the callback, the answer is no,
// and only the fixed phrases then mark graded work.
bool ComputerUseController::isLMS(const ComputerEnvironment& environment) const
{
    const std::optional<std::string> host = environment.host();
    if (!host || host->empty() || !services_.isCanvasRelated)
        return false;
    // The callback takes a Url, so the host is wrapped in a root address. The page's path and
    // query play no part in the decision.
    auto url = Url::parse("https://" + *host + "/");
    if (!url)
        return false;
    return services_.isCanvasRelated(*url);
}

// Enter, Return or Space (or a line end typed into a field) presses the
// focused control as surely as a click does, so it is inspected like one.
// Gives the result to return when the action must not run.
Task<std::optional<ComputerUseController::Performed>>
ComputerUseController::inspectActivation(const Action& action, ComputerEnvironment& environment, bool& confirmed,
                                         bool askedOwnQuestion)
{
    std::weak_ptr<bool> alive = alive_;
    const ControlInfo focused = co_await environment.focusedControl();
    if (alive.expired())
        co_return std::nullopt;
    const std::string label = text::trimmed(focused.label.value_or(""));
    Json result = Json::object();
    result["id"] = action.id;
    // This test stands before the one on confirmed, so a yes from the student never unlocks graded
    // work.
    if (!label.empty() && isGradedWork(label, isLMS(environment))) {
        note("Stopped short of " + curlyQuoted(label) + ": that's yours to do.");
        result["ok"] = false;
        result["error"] = gradedRefusal(label);
        // A no to the service's own question has already ended perform, so true here means that
        // the student was asked and agreed before the refusal.
        result["acknowledged"] = askedOwnQuestion;
        co_return Performed{result, false};
    }
    // One yes covers the whole action. A student who has already agreed to it in perform is not
    // asked again about the focused control.
    if (confirmed)
        co_return std::nullopt;
    std::optional<std::string> question;
    if (focused.embedded)
        question = kEmbeddedQuestion;
    else if (!label.empty() && text::containsMatch(kFinalButtonPattern, text::lowercased(label)))
        question = "Orvel wants to press " + curlyQuoted(label) + ".";
    if (!question)
        co_return std::nullopt;
    const bool yes = co_await ask(*question);
    if (alive.expired())
        co_return std::nullopt;
    // The true in Performed is the halt flag: run() then stops the whole run. The graded-work
    // refusal above passes false, so that the service hears of it and can go on.
    if (!yes) {
        result["ok"] = false;
        result["error"] = kStudentSaidNo;
        co_return Performed{result, true};
    }
    // confirmed belongs to perform and is passed by reference, so this yes also puts
    // "acknowledged" into the final result.
    confirmed = true;
    co_return std::nullopt;
}

// Runs one action through the gates in a fixed order: the service's own question, the graded-work
// refusal, the final-button question, the password refusal, then the check on the focused control.
// Only an action that passes them all reaches execute. The result carries the action's id, and the
// halt flag is true when the student said no.
Task<ComputerUseController::Performed> ComputerUseController::perform(Action action,
                                                                      std::shared_ptr<ComputerEnvironment> environment)
{
    std::weak_ptr<bool> alive = alive_;
    note(action.intent.value_or(describe(action)));
    Json result = Json::object();
    result["id"] = action.id;

    // The control a gated click would press, read before any question so
    // that a question the service wrote also shows what the button says.
    const bool gatedMouse = isGatedMouseAction(action.name);
    std::optional<ControlInfo> target;
    std::string label;
    if (gatedMouse) {
        const auto x = coordinate(action.args, "x");
        const auto y = coordinate(action.args, "y");
        // With either coordinate missing there is nothing to inspect and target stays empty. Such
        // a press does not get through: execute finds no place and throws, which becomes a failed
        // result.
        if (x && y) {
            target = co_await environment->control(environment->point(*x, *y));
            if (alive.expired())
                co_return Performed{result, true};
            label = text::trimmed(target->label.value_or(""));
        }
    }

    bool confirmed = false;
    // Kept apart from confirmed, which later questions can also set, because the refusals report
    // whether the service's own question was put to the student.
    const bool askedOwnQuestion = action.confirm.has_value();
    if (action.confirm) {
        std::string question = *action.confirm;
        if (!label.empty())
            question += " (The button says " + curlyQuoted(label) + ".)";
        const bool yes = co_await ask(question);
        if (alive.expired())
            co_return Performed{result, true};
        if (!yes) {
            result["ok"] = false;
            result["error"] = kStudentSaidNo;
            co_return Performed{result, true};
        }
        confirmed = true;
    }

    // Graded work is refused even after a yes to the question above. The refusal does not halt the
    // run, so the service receives the error and can tell the student.
    if (target) {
        if (isGradedWork(label, isLMS(*environment))) {
            note("Stopped short of " + curlyQuoted(label) + ": that's yours to do.");
            result["ok"] = false;
            result["error"] = gradedRefusal(label);
            result["acknowledged"] = askedOwnQuestion;
            co_return Performed{result, false};
        }
        if (!confirmed) {
            std::optional<std::string> question;
            // An embedded frame is tested before the label, so the general question is used even
            // if a label came back.
            if (target->embedded)
                question = kEmbeddedQuestion;
            else if (text::containsMatch(kFinalButtonPattern, text::lowercased(label)))
                question = "Orvel wants to press " + curlyQuoted(label) + ".";
            if (question) {
                const bool yes = co_await ask(*question);
                if (alive.expired())
                    co_return Performed{result, true};
                if (!yes) {
                    result["ok"] = false;
                    result["error"] = kStudentSaidNo;
                    co_return Performed{result, true};
                }
                confirmed = true;
            }
        }
    }

    // Typing, and every stroke that puts characters into a field or pastes,
    // never goes into a password field.
    const std::optional<KeyStroke> stroke = strokeOf(action);
    // Letting go of a key enters nothing, so key_up is left out here and in activates below. The
    // matching key_down is what gets checked.
    const bool typesText = action.name == "type"
                           || (stroke && action.name != "key_up" && stroke->producesText());
    // The environment is asked about the password field only when the action would enter text. An
    // earlier yes makes no difference here, since confirmed is not consulted.
    if (typesText && co_await environment->typingIntoPassword()) {
        if (alive.expired())
            co_return Performed{result, true};
        result["ok"] = false;
        result["error"] = kPasswordRefusal;
        co_return Performed{result, false};
    }
    if (alive.expired())
        co_return Performed{result, true};

    // Text counts as a press if press_enter is the JSON value true or if the text holds a line
    // end: "hello\n" is inspected even without press_enter. The press_enter test must stay the
    // same as the one in execute, or an Enter could be sent without inspection.
    const bool activates =
        (stroke && action.name != "key_up" && stroke->activatesControl())
        || (action.name == "type"
            && ([&] {
                   auto enter = action.args.find("press_enter");
                   return enter != action.args.end() && enter->is_boolean() && enter->get<bool>();
               }()
                || containsLineEnd(stringArg(action.args, "text").value_or(""))));
    if (activates) {
        std::optional<Performed> refused = co_await inspectActivation(action, *environment, confirmed, askedOwnQuestion);
        if (alive.expired())
            co_return Performed{result, true};
        if (refused)
            co_return std::move(*refused);
    }

    // An exception from execute becomes a failed result with its message, so one action that
    // cannot be done does not end the run and the service can try another way.
    try {
        co_await execute(action, *environment);
        result["ok"] = true;
    } catch (const std::exception& error) {
        result["ok"] = false;
        result["error"] = error.what();
    }
    // Set whether or not execute succeeded, because it records the student's consent and not the
    // outcome.
    if (confirmed)
        result["acknowledged"] = true;
    co_return Performed{result, false};
}

// Carries out an action that perform has let through and makes no checks of consent itself, so it
// must not be called directly. Bad arguments and unknown names are thrown as ComputerError, which
// perform turns into the result's error.
Task<void> ComputerUseController::execute(const Action& action, ComputerEnvironment& environment)
{
    const std::string& name = action.name;
    const Json& args = action.args;
    // Evaluated only by the branches that need a position, so actions such as wait or navigate
    // work without x and y.
    auto place = [&]() -> SurfacePoint {
        const auto x = coordinate(args, "x");
        const auto y = coordinate(args, "y");
        if (!x || !y)
            throw ComputerError("No place to " + name + ".");
        return environment.point(*x, *y);
    };

    if (name == "click" || name == "double_click" || name == "triple_click" || name == "right_click"
        || name == "middle_click") {
        const SurfacePoint at = place();
        const ComputerMouseButton button = name == "right_click"    ? ComputerMouseButton::right
                                           : name == "middle_click" ? ComputerMouseButton::middle
                                                                    : ComputerMouseButton::left;
        const int count = name == "double_click" ? 2 : name == "triple_click" ? 3 : 1;
        co_await environment.click(at, button, count);
    } else if (name == "mouse_down" || name == "mouse_up") {
        co_await environment.mouse(place(), name == "mouse_down");
    } else if (name == "move" || name == "hover") {
        co_await environment.move(place());
    } else if (name == "type") {
        co_await environment.type(stringArg(args, "text").value_or(""));
        auto enter = args.find("press_enter");
        // Enter follows once the text is in. The parsed stroke is used unchecked, so "Enter" must
        // remain a name that KeyStroke::parse accepts.
        if (enter != args.end() && enter->is_boolean() && enter->get<bool>())
            co_await environment.key(*KeyStroke::parse(std::string_view("Enter")), KeyPhase::press);
    } else if (name == "drag_and_drop") {
        const auto sx = coordinate(args, "start_x");
        const auto sy = coordinate(args, "start_y");
        const auto ex = coordinate(args, "end_x");
        const auto ey = coordinate(args, "end_y");
        // All four numbers are needed before anything is sent, so a drag never begins without a
        // place to end.
        if (!sx || !sy || !ex || !ey)
            throw ComputerError("No place to drag.");
        co_await environment.drag(environment.point(*sx, *sy), environment.point(*ex, *ey));
    } else if (name == "wait") {
        // One second by default and ten at most: 2.5 gives 2500 milliseconds, 45 gives 10000, and
        // zero or less does not wait. The cap also keeps the conversion to an integer in range.
        const double seconds = numberArg(args, "seconds").value_or(1.0);
        if (seconds > 0) {
            environment.cancel.check();
            co_await sleep(std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 10.0) * 1000.0)));
        }
    } else if (name == "press_key" || name == "key_down" || name == "key_up") {
        const std::optional<KeyStroke> stroke = strokeOf(action);
        if (!stroke)
            throw ComputerError("Orvel doesn't know that key.");
        const KeyPhase phase = name == "press_key" ? KeyPhase::press : name == "key_down" ? KeyPhase::down : KeyPhase::up;
        co_await environment.key(*stroke, phase);
    } else if (name == "hotkey") {
        const std::optional<KeyStroke> stroke = strokeOf(action);
        if (!stroke)
            throw ComputerError("Orvel doesn't know those keys.");
        co_await environment.key(*stroke, KeyPhase::press);
    } else if (name == "take_screenshot") {
        // The next cycle takes a picture anyway.
    } else if (name == "scroll") {
        // The distance is passed on as thousandths: the default 300 becomes 0.3 and 1500 is
        // clamped to 999, giving 0.999. A negative magnitude is raised to 1, so direction alone
        // decides the way.
        double magnitude = 300;
        if (auto value = numberArg(args, "magnitude_in_pixels"))
            magnitude = std::clamp(*value, 1.0, 999.0);
        const double amount = magnitude / 1000.0;
        const std::string direction = text::lowercased(stringArg(args, "direction").value_or("down"));
        // Down is the starting value, so an unknown direction also scrolls down. Positive dy is
        // down and positive dx is right.
        double dx = 0, dy = amount;
        if (direction == "up")
            dy = -amount;
        else if (direction == "left")
            dx = -amount, dy = 0;
        else if (direction == "right")
            dx = amount, dy = 0;
        co_await environment.scroll(place(), dx, dy);
    } else if (name == "go_back" || name == "go_forward") {
        co_await environment.navigate(services_.webOrigin,
                                      name == "go_back" ? NavigationDirection::back : NavigationDirection::forward);
    } else if (name == "navigate" || name == "open_url") {
        const std::optional<std::string> text = stringArg(args, "url");
        // A missing url and one that does not parse end in the same error, so the environment is
        // only given an address that parsed.
        std::optional<Url> url = text ? Url::parse(*text) : std::nullopt;
        if (!url)
            throw ComputerError("That isn't a web address.");
        co_await environment.navigate(*url, NavigationDirection::to);
    } else if (name == "open_app") {
        // "app_name" wins over "name". With neither, an empty name goes to the environment, which
        // has to deal with it.
        std::string app = stringArg(args, "app_name").value_or(stringArg(args, "name").value_or(""));
        co_await environment.openApp(std::move(app));
    } else {
        throw ComputerError("Orvel doesn't know how to " + spacesForUnderscores(name) + ".");
    }
}

} // namespace orvel
