#pragma once

#include "OrvelCore/ComputerUse/ComputerEnvironment.h"
#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Platform/StudentInput.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::test {

// A surface for the computer-use agent without a display: a 1000 x 1000
// surface (so grid and surface points are the same numbers) with controls
// placed in grid rectangles. Every operation is recorded in `calls` as a
// short line, e.g. "click 500,500 left 1", "type hello", "key 36 press".
class FakeComputerEnvironment : public ComputerEnvironment {
public:
    struct Control {
        int left, top, right, bottom; // grid rectangle, right and bottom exclusive
        ControlInfo info;
        // Typing goes into a password field while this control has the focus.
        bool password = false;
        // What Enter presses while this control has the focus, when not the
        // control itself (a field's form submit button).
        std::optional<ControlInfo> activates = {};
    };

    std::string kindName = "browser";
    std::optional<std::string> url = "https://canvas.example.edu/courses/1";
    std::optional<std::string> app;
    std::optional<std::string> hostName = "canvas.example.edu";
    std::vector<Control> controls;
    // The control that has the keyboard focus (an index into `controls`).
    std::optional<size_t> focus;
    // A click on a control gives it the focus.
    bool clickFocuses = true;
    // Tab moves the focus to this control.
    std::optional<size_t> tabMovesFocusTo;
    std::string picture = std::string("\xFF\xD8\xFF", 3) + "fake jpeg";
    std::function<void()> screenshotFails;
    // Operations that throw this sentence instead of acting, by name.
    std::map<std::string, std::string> failures;
    std::vector<std::string> calls;
    int screenshots = 0;
    int released = 0;

    std::string kind() const override { return kindName; }
    Where whereNow() const override { return {url, app}; }
    Task<std::string> screenshot() override;
    SurfacePoint point(int x, int y) const override { return gridPoint(x, y, {0, 0, 1000, 1000}); }
    Task<void> click(SurfacePoint at, ComputerMouseButton button, int count) override;
    Task<void> mouse(SurfacePoint at, bool down) override;
    Task<void> move(SurfacePoint to) override;
    Task<void> drag(SurfacePoint from, SurfacePoint to) override;
    Task<void> scroll(SurfacePoint at, double dx, double dy) override;
    Task<void> type(std::string text) override;
    Task<void> key(KeyStroke stroke, KeyPhase phase) override;
    Task<void> navigate(Url url, NavigationDirection direction) override;
    Task<void> openApp(std::string name) override;
    Task<std::optional<std::string>> label(SurfacePoint at) override;
    Task<bool> typingIntoPassword() override;
    std::optional<std::string> host() const override { return hostName; }
    Task<ControlInfo> control(SurfacePoint at) override;
    Task<ControlInfo> focusedControl() override;
    void releaseAll() override { ++released; }

    const Control* controlAt(SurfacePoint at) const;
    // Calls whose line starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;

private:
    void record(const std::string& name, const std::string& line);
};

// HTTP answered from a queue; every request is kept. An empty queue answers
// {"done": true}, so a run that outlives its script waits for a reply.
class FakeHttp : public HttpClient {
public:
    struct Answer {
        int status = 200;
        std::string body;
        // Thrown instead of answering (a transport failure).
        std::optional<std::string> transportError;
    };
    std::deque<Answer> answers;
    std::vector<HttpRequest> requests;
    void answer(int status, const Json& body) { answers.push_back({status, body.dump(), {}}); }
    void answerText(int status, std::string body) { answers.push_back({status, std::move(body), {}}); }
    // The parsed bodies of the requests.
    std::vector<Json> bodies() const;
    Task<HttpResponse> send(HttpRequest request) override;
};

// The floating panels, recorded in `events` ("showPrompt", "hideHUD", ...).
class FakeComputerPanels : public ComputerPanels {
public:
    std::vector<std::string> events;
    void showPrompt() override { events.push_back("showPrompt"); }
    void hidePrompt() override { events.push_back("hidePrompt"); }
    void showHUD() override { events.push_back("showHUD"); }
    void hideHUD() override { events.push_back("hideHUD"); }
    void bringHUDForward() override { events.push_back("bringHUDForward"); }
};

// The student's input, delivered by the test.
class FakeStudentInput : public StudentInputSource {
public:
    std::function<void(const StudentInput&)> handler;
    bool available = true;
    int starts = 0, stops = 0;
    bool start(std::function<void(const StudentInput&)> h) override
    {
        ++starts;
        if (!available)
            return false;
        handler = std::move(h);
        return true;
    }
    void stop() override
    {
        ++stops;
        handler = nullptr;
    }
    void deliver(StudentInput input)
    {
        if (handler)
            handler(input);
    }
};

// A controller over fakes, with instant pauses that are recorded.
struct ComputerFixture {
    std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
    std::shared_ptr<FakeComputerEnvironment> environment = std::make_shared<FakeComputerEnvironment>();
    std::shared_ptr<FakeComputerPanels> panels = std::make_shared<FakeComputerPanels>();
    std::shared_ptr<FakeStudentInput> input = std::make_shared<FakeStudentInput>();
    std::optional<std::string> token = "token-1";
    bool signedIn = true;
    bool permitted = true;
    int permissionRequests = 0;
    int mainWindowShown = 0;
    bool haveEnvironment = true;
    std::vector<std::chrono::milliseconds> sleeps;
    // With holdSleeps, each pause waits in `heldSleep` until releaseSleep().
    bool holdSleeps = false;
    std::optional<Completion<void>> heldSleep;
    void releaseSleep();
    std::vector<std::string> canvasHosts{"canvas.example.edu"};
    std::unique_ptr<ComputerUseController> controller;

    ComputerFixture();
    ComputerUseController& operator*() { return *controller; }
    ComputerUseController* operator->() { return controller.get(); }

    // Sets the draft and starts a run.
    void start(const std::string& task = "Open the syllabus",
               ComputerUseController::Scope scope = ComputerUseController::Scope::browser);
    // Pumps the main loop until the phase is `kind` (false after 5 s).
    bool waitForPhase(ComputerUseController::Phase::Kind kind, int ms = 5000);
    // Pumps until the run has ended.
    bool waitForEnd(int ms = 5000);
};

// One action object of a step answer.
Json action(const std::string& id, const std::string& name, const Json& args = Json::object());

} // namespace orvel::test
