/*
 * Runs the computer-use controller with no display, network or real pauses: surface operations
 * become text lines, HTTP answers come from a queue, and pauses are noted and end at once unless
 * held. The fixture's constructor hands the controller its services, among them callbacks that
 * read the fixture's fields when called, so a test can change a field in the middle of a run. A
 * test queues answers, calls start and then pumps the main loop until the phase or the end it
 * expects.
 */
#include "support/FakeComputer.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "support/TestSupport.h"

#include <sstream>

namespace orvel::test {

namespace {

std::string pointText(SurfacePoint p)
{
    std::ostringstream out;
    out << p.x << "," << p.y;
    return out.str();
}

const char* buttonName(ComputerMouseButton button)
{
    switch (button) {
    case ComputerMouseButton::left:
        return "left";
    case ComputerMouseButton::right:
        return "right";
    case ComputerMouseButton::middle:
        return "middle";
    }
    return "?";
}

const char* phaseName(KeyPhase phase)
{
    switch (phase) {
    case KeyPhase::press:
        return "press";
    case KeyPhase::down:
        return "down";
    case KeyPhase::up:
        return "up";
    }
    return "?";
}

} // namespace

// Looks up `name` in `failures` first, so an operation set to fail throws and leaves no line in
// `calls`. Callers that change the focus do so after this returns, so a failed click or key leaves
// the focus alone.
void FakeComputerEnvironment::record(const std::string& name, const std::string& line)
{
    if (auto failure = failures.find(name); failure != failures.end())
        throw ComputerError(failure->second);
    calls.push_back(line);
}

Task<std::string> FakeComputerEnvironment::screenshot()
{
    // Counted before the failure hook runs, so failed attempts count too; a hook that returns
    // without throwing still lets the picture through.
    ++screenshots;
    if (screenshotFails)
        screenshotFails();
    co_return picture;
}

const FakeComputerEnvironment::Control* FakeComputerEnvironment::controlAt(SurfacePoint at) const
{
    // Edges are half open: a control with left 100 and right 200 is hit at x = 100 and missed at x
    // = 200. Where controls overlap, the earlier one in the list wins.
    for (const Control& c : controls)
        if (at.x >= c.left && at.x < c.right && at.y >= c.top && at.y < c.bottom)
            return &c;
    return nullptr;
}

Task<void> FakeComputerEnvironment::click(SurfacePoint at, ComputerMouseButton button, int count)
{
    record("click", "click " + pointText(at) + " " + buttonName(button) + " " + std::to_string(clampedClickCount(count)));
    // The pointer lies inside the storage of `controls`, so the subtraction gives its index. A
    // click beside the controls leaves the focus where it was.
    if (clickFocuses)
        if (const Control* c = controlAt(at))
            focus = static_cast<size_t>(c - controls.data());
    co_return;
}

Task<void> FakeComputerEnvironment::mouse(SurfacePoint at, bool down)
{
    record("mouse", std::string("mouse ") + pointText(at) + (down ? " down" : " up"));
    co_return;
}

Task<void> FakeComputerEnvironment::move(SurfacePoint to)
{
    record("move", "move " + pointText(to));
    co_return;
}

Task<void> FakeComputerEnvironment::drag(SurfacePoint from, SurfacePoint to)
{
    cancel.check();
    record("drag", "drag " + pointText(from) + " " + pointText(to));
    co_return;
}

Task<void> FakeComputerEnvironment::scroll(SurfacePoint at, double dx, double dy)
{
    std::ostringstream out;
    out << "scroll " << pointText(at) << " " << dx << " " << dy;
    record("scroll", out.str());
    co_return;
}

Task<void> FakeComputerEnvironment::type(std::string text)
{
    cancel.check();
    record("type", "type " + text);
    co_return;
}

Task<void> FakeComputerEnvironment::key(KeyStroke stroke, KeyPhase phase)
{
    record("key", "key " + std::to_string(stroke.keyCode) + " " + phaseName(phase));
    // A down followed by an up moves the focus once, because the up phase is left out; a single
    // press moves it too.
    if (stroke.keyCode == 48 && phase != KeyPhase::up && tabMovesFocusTo)
        focus = tabMovesFocusTo;
    co_return;
}

Task<void> FakeComputerEnvironment::navigate(Url target, NavigationDirection direction)
{
    const char* how = direction == NavigationDirection::to ? "to" : direction == NavigationDirection::back ? "back" : "forward";
    record("navigate", std::string("navigate ") + how + " " + target.text());
    co_return;
}

Task<void> FakeComputerEnvironment::openApp(std::string name)
{
    record("openApp", "openApp " + name);
    co_return;
}

Task<std::optional<std::string>> FakeComputerEnvironment::label(SurfacePoint at)
{
    const Control* c = controlAt(at);
    co_return c ? c->info.label : std::nullopt;
}

Task<ControlInfo> FakeComputerEnvironment::control(SurfacePoint at)
{
    const Control* c = controlAt(at);
    co_return c ? c->info : ControlInfo{};
}

Task<bool> FakeComputerEnvironment::typingIntoPassword()
{
    co_return focus && *focus < controls.size() && controls[*focus].password;
}

Task<ControlInfo> FakeComputerEnvironment::focusedControl()
{
    if (!focus || *focus >= controls.size())
        co_return ControlInfo{};
    co_return controls[*focus].activates.value_or(controls[*focus].info);
}

std::vector<std::string> FakeComputerEnvironment::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0)
            out.push_back(call);
    return out;
}

std::vector<Json> FakeHttp::bodies() const
{
    std::vector<Json> out;
    // A request without a body becomes a JSON null, so the result keeps one entry per request and
    // the indexes match `requests`.
    for (const auto& request : requests)
        out.push_back(Json::parse(request.body.value_or("null")));
    return out;
}

Task<HttpResponse> FakeHttp::send(HttpRequest request)
{
    requests.push_back(request);
    Answer next{200, R"({"done": true})", {}};
    if (!answers.empty()) {
        next = answers.front();
        answers.pop_front();
    }
    // The request is already kept and the answer already off the queue, so a failure hits one
    // request and the next one gets the next answer.
    if (next.transportError)
        throw RuntimeError(*next.transportError);
    HttpResponse response;
    response.status = next.status;
    response.body = next.body;
    co_return response;
}

namespace {
// A plain function and not a coroutine lambda: parameters are copied into the coroutine's frame,
// while a lambda's captures would be gone once the lambda object was destroyed.
Task<void> pause(ComputerFixture* fixture, std::chrono::milliseconds delay)
{
    fixture->sleeps.push_back(delay);
    if (fixture->holdSleeps) {
        Completion<void> wait;
        fixture->heldSleep = wait;
        co_await wait;
    }
}
} // namespace

void ComputerFixture::releaseSleep()
{
    // Empties `heldSleep` before resolving, because the resumed run may reach its next pause and
    // store a new one there, which clearing afterwards would lose. With nothing held this does
    // nothing.
    if (auto wait = std::exchange(heldSleep, std::nullopt))
        wait->resolve();
}

// The callbacks capture `this`, so the fixture must stay at one address while the controller
// lives.
ComputerFixture::ComputerFixture()
{
    ComputerUseController::Services services;
    services.token = [this] { return token; };
    services.signedIn = [this] { return signedIn; };
    services.showMainWindow = [this] { ++mainWindowShown; };
    services.http = http;
    services.stepURL = *Url::parse("https://api.example.test/university/api/computer/step");
    services.webOrigin = *Url::parse("https://web.example.test");
    services.sleep = [this](std::chrono::milliseconds delay) -> Task<void> { return pause(this, delay); };
    services.desktopPermitted = [this] { return permitted; };
    services.requestDesktopPermissions = [this] { ++permissionRequests; };
    services.makeEnvironment = [this](ComputerUseController::Scope scope) -> std::shared_ptr<ComputerEnvironment> {
        if (!haveEnvironment)
            return nullptr;
        // Each call hands out the same environment object, so `calls` and the focus carry over
        // from one run to the next.
        environment->kindName = ComputerUseController::scopeName(scope);
        return environment;
    };
    services.isCanvasRelated = [this](const Url& url) {
        for (const auto& host : canvasHosts)
            if (url.host() == host)
                return true;
        return false;
    };
    services.studentInput = input;
    services.panels = panels;
    controller = std::make_unique<ComputerUseController>(std::move(services));
}

void ComputerFixture::start(const std::string& task, ComputerUseController::Scope scope)
{
    controller->draft = task;
    controller->scope = scope;
    controller->start();
}

bool ComputerFixture::waitForPhase(ComputerUseController::Phase::Kind kind, int ms)
{
    return pumpUntil([&] { return controller->phase().kind == kind; }, ms);
}

bool ComputerFixture::waitForEnd(int ms)
{
    return pumpUntil([&] { return !controller->running(); }, ms);
}

Json action(const std::string& id, const std::string& name, const Json& args)
{
    return Json{{"id", id}, {"name", name}, {"args", args}};
}

} // namespace orvel::test
