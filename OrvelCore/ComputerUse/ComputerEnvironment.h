#pragma once

#include "OrvelCore/ComputerUse/KeyStroke.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/WindowCapture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// A failure that an environment or the agent recognises, carrying one
// finished sentence for the student.
class ComputerError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// Thrown by an environment's timed operation that stopped because the run
// was stopped: the remaining events were not posted.
class ComputerCancelled : public ComputerError {
public:
    ComputerCancelled() : ComputerError("Orvel stopped.") {}
};

enum class ComputerMouseButton { left, right, middle };
enum class KeyPhase { press, down, up };
enum class NavigationDirection { to, back, forward };

struct SurfacePoint {
    double x = 0;
    double y = 0;
    bool operator==(const SurfacePoint&) const = default;
};

struct SurfaceRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A stop flag shared between a run and its environment: Stop sets it, and
// every timed loop of an environment (typing runs, drag steps, pauses) tests
// it between events, so a long action ends soon after the student stops.
class CancelToken {
public:
    void cancel() { cancelled_->store(true); }
    bool cancelled() const { return cancelled_->load(); }
    // Throws ComputerCancelled once cancelled.
    void check() const
    {
        if (cancelled())
            throw ComputerCancelled();
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// What the agent's safety rules learn about a control: its visible label (or
// none) and whether it lies inside an embedded document (an iframe, embed or
// object), where the label cannot be read.
struct ControlInfo {
    std::optional<std::string> label;
    bool embedded = false;
};

// The surface the computer-use agent acts on during one run: a Canvas
// browser tab, or the whole desktop. Positions come from the service on a
// 0 to 999 grid and become surface points through `point`.
class ComputerEnvironment {
public:
    struct Where {
        std::optional<std::string> url;
        std::optional<std::string> app;
    };

    virtual ~ComputerEnvironment() = default;

    // "browser" or "mac": the name the step service knows the surface by.
    virtual std::string kind() const = 0;
    virtual Where whereNow() const = 0;
    // A JPEG of the surface, at most 1440 pixels wide.
    virtual Task<std::string> screenshot() = 0;
    virtual SurfacePoint point(int x, int y) const = 0;
    virtual Task<void> click(SurfacePoint at, ComputerMouseButton button, int count) = 0;
    virtual Task<void> mouse(SurfacePoint at, bool down) = 0;
    virtual Task<void> move(SurfacePoint to) = 0;
    virtual Task<void> drag(SurfacePoint from, SurfacePoint to) = 0;
    // Fractions of the visible size; positive is right and down.
    virtual Task<void> scroll(SurfacePoint at, double dx, double dy) = 0;
    virtual Task<void> type(std::string text) = 0;
    virtual Task<void> key(KeyStroke stroke, KeyPhase phase) = 0;
    virtual Task<void> navigate(Url url, NavigationDirection direction) = 0;
    virtual Task<void> openApp(std::string name) = 0;
    // The visible label of the control at the point, at most 160
    // characters; none when nothing can be read. Never throws.
    virtual Task<std::optional<std::string>> label(SurfacePoint at) = 0;
    // Whether typing would go into a password field; false when it cannot be
    // told. Never throws.
    virtual Task<bool> typingIntoPassword() = 0;
    // The lower-cased host of the current page; none outside a browser page.
    virtual std::optional<std::string> host() const = 0;

    // The control at a point, for the safety rules. The default reads only
    // the label.
    virtual Task<ControlInfo> control(SurfacePoint at);
    // The control that Enter, Return or Space would activate now: the
    // focused button, or the submit control of the focused field's form.
    // Never throws; the default knows nothing.
    virtual Task<ControlInfo> focusedControl();
    // Lets go of every key and button this environment holds down, so that
    // nothing stays pressed when a run ends. Never throws.
    virtual void releaseAll() {}

    // Stop sets it; timed loops test it.
    CancelToken cancel;

protected:
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;
    // A pause between two events that a stop ends (before and after it);
    // `sleep` stands in for the main loop's timers in tests.
    Task<void> pause(const Sleep& sleep, std::chrono::milliseconds delay);
    // A picture as the JPEG the agent uploads; throws `unreadable` as the
    // sentence when it cannot be made.
    static std::string uploadedPicture(WindowPicture picture, const char* unreadable);
    // Step `step` of `steps` on the straight way from one point to another.
    static SurfacePoint along(SurfacePoint from, SurfacePoint to, int step, int steps);
};

// The grid mapping every environment shares: each coordinate clamped to
// 0...999, then the origin plus size * value / 1000.
SurfacePoint gridPoint(int x, int y, const SurfaceRect& surface);

// Click counts outside 1...3 are clamped into it.
int clampedClickCount(int count);

} // namespace orvel
