/*
 * Builds the screen services for one display and puts inert versions in place where X11 cannot be
 * used. Opening the front-application service doubles as the test for X11: its result sets x11_,
 * which decides whether hot keys are tried and what the permissions report. services_ comes last
 * because it is made from the six objects before it.
 */
#include "OrvelCore/Platform/Linux/LinuxScreenServices.h"

#include "OrvelCore/Platform/Linux/AtspiAccessibility.h"
#include "OrvelCore/Platform/Linux/LinuxScreenPermissions.h"
#include "OrvelCore/Platform/Linux/TesseractRecognizer.h"
#include "OrvelCore/Platform/Linux/X11FrontApplications.h"
#include "OrvelCore/Platform/Linux/X11HotKeys.h"
#include "OrvelCore/Platform/Linux/X11WindowCapture.h"

#include <unistd.h>

namespace orvel {

namespace {

// Without X11: no program is ever in front, none can be told apart.
struct NoFrontApplications final : FrontApplications {
    std::optional<RunningApp> frontmost() override { return std::nullopt; }
    std::optional<RunningApp> application(int pid) override
    {
        // A start time of 0 means that no such process was found.
        const uint64_t start = X11FrontApplications::processStartTime(pid);
        if (!start)
            return std::nullopt;
        return RunningApp{pid, std::nullopt, std::nullopt, start};
    }
    bool isRunning(const RunningApp& app) override
    {
        // Process ids are reused, so the id alone proves nothing: if 500 ends and a new program
        // gets 500, the start times differ and the old app counts as gone.
        return app.startTime && X11FrontApplications::processStartTime(app.pid) == app.startTime;
    }
    int selfPid() override { return static_cast<int>(getpid()); }
    void onActivated(std::function<void(const RunningApp&)>) override {}
};

struct NoHotKeys final : HotKeys {
    std::unique_ptr<HotKeyGrab> grab(const KeyChord&, std::function<void()>) override { return nullptr; }
    bool available() const override { return false; }
};

} // namespace

LinuxScreenServices::LinuxScreenServices(const std::string& displayName)
{
    if (auto front = X11FrontApplications::open(displayName)) {
        x11_ = true;
        applications_ = std::move(front);
    } else {
        applications_ = std::make_unique<NoFrontApplications>();
    }
    if (x11_)
        hotKeys_ = X11HotKeys::open(displayName);
    // Also reached when X11 is there but its hot keys could not be opened, so hotKeys_ is never
    // null below.
    if (!hotKeys_)
        hotKeys_ = std::make_unique<NoHotKeys>();
    accessibility_ = std::make_unique<AtspiAccessibility>();
    capture_ = std::make_unique<X11WindowCapture>(displayName);
    recognizer_ = std::make_unique<TesseractRecognizer>();
    permissions_ = std::make_unique<LinuxScreenPermissions>(x11_);
    services_ = std::make_unique<ScreenServices>(
        ScreenServices{*applications_, *accessibility_, *capture_, *recognizer_, *permissions_, *hotKeys_});
}

LinuxScreenServices::~LinuxScreenServices() = default;

} // namespace orvel
