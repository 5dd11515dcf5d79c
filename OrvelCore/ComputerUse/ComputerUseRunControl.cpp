// The student's side of a run: the three waits (a pause, a yes or no, a
// reply), the operations that end them, and the watcher that turns the
// student's own input into a pause and Escape into a stop.
#include "OrvelCore/ComputerUse/ComputerUseController.h"

#include "OrvelCore/Foundation/Text.h"

namespace orvel {

namespace {

// Takes the pending wait out of its slot, so that whoever ends a wait first
// is the only one to resume it.
template <typename T>
std::optional<Completion<T>> take(std::optional<Completion<T>>& slot)
{
    return std::exchange(slot, std::nullopt);
}

} // namespace

Task<void> ComputerUseController::waitWhilePaused()
{
    if (!paused_ || stopRequested_)
        co_return;
    Completion<void> wait;
    resumeWaiter_ = wait;
    co_await wait;
}

Task<bool> ComputerUseController::ask(std::string question)
{
    std::weak_ptr<bool> alive = alive_;
    setPhase(Phase::confirming(std::move(question)));
    if (services_.panels)
        services_.panels->bringHUDForward();
    Completion<bool> wait;
    confirmation_ = wait;
    const bool yes = co_await wait;
    auto living = alive.lock();
    if (living && *living && !stopRequested_)
        setPhase(Phase::working());
    co_return yes;
}

Task<std::optional<std::string>> ComputerUseController::waitForReply(std::string message)
{
    setPhase(Phase::waiting(std::move(message)));
    reply.clear();
    changed();
    if (services_.panels)
        services_.panels->bringHUDForward();
    Completion<std::optional<std::string>> wait;
    replyWaiter_ = wait;
    co_return co_await wait;
}

void ComputerUseController::answer(bool yes)
{
    if (auto pending = take(confirmation_))
        pending->resolve(yes);
}

void ComputerUseController::sendReply()
{
    const std::string text = text::trimmed(reply);
    if (text.empty())
        return;
    if (auto pending = take(replyWaiter_))
        pending->resolve(std::optional<std::string>(text::prefix(text, 1000)));
}

void ComputerUseController::close()
{
    if (phase_.kind == Phase::Kind::failed) {
        setPhase(Phase::idle());
        if (services_.panels)
            services_.panels->hideHUD();
        return;
    }
    if (auto pending = take(replyWaiter_))
        pending->resolve(std::optional<std::string>());
}

void ComputerUseController::resume()
{
    paused_ = false;
    if (phase_.kind == Phase::Kind::paused)
        setPhase(Phase::working());
    if (auto pending = take(resumeWaiter_))
        pending->resolve();
}

void ComputerUseController::stop()
{
    if (!phase_.busy())
        return;
    stopRequested_ = true;
    note("Stopping…");
    // A long action under way (typing, a drag) ends at its next step.
    if (environment_)
        environment_->cancel.cancel();
    answer(false);
    if (auto pending = take(replyWaiter_))
        pending->resolve(std::optional<std::string>());
    resume();
}

void ComputerUseController::watchTheStudent()
{
    watchedScope_ = scope;
    if (!services_.studentInput)
        return;
    std::weak_ptr<bool> alive = alive_;
    watching_ = services_.studentInput->start([this, alive](const StudentInput& input) {
        if (auto living = alive.lock(); living && *living)
            studentInput(input);
    });
}

void ComputerUseController::stopWatching()
{
    if (watching_ && services_.studentInput)
        services_.studentInput->stop();
    watching_ = false;
}

void ComputerUseController::studentInput(const StudentInput& input)
{
    if (!watching_)
        return;
    // Our own posted events come first: the agent's own Escape must neither
    // stop nor pause its run.
    if (input.ours)
        return;
    if (input.kind == StudentInput::Kind::key && input.escape)
        stop();
    if (watchedScope_ != Scope::mac || input.toOwnWindow)
        return;
    if (phase_.kind != Phase::Kind::working)
        return;
    paused_ = true;
    setPhase(Phase::paused(pausedNotice));
    if (services_.panels)
        services_.panels->bringHUDForward();
}

} // namespace orvel
