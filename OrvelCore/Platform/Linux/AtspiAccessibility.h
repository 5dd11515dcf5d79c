#pragma once

#include "OrvelCore/Foundation/Worker.h"
#include "OrvelCore/Platform/Accessibility.h"

#include <memory>

namespace orvel {

// Other programs' accessibility trees over AT-SPI. libatspi is not thread
// safe, and GTK answers questions about this program's own windows on its
// main thread, so every AT-SPI call runs on one worker thread of its own,
// with its own main context; each call waits at most 1.5 s for the other
// program.
class AtspiAccessibility final : public AccessibilityService {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    Task<void> withWindows(int pid, std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job) override;

private:
    struct State;
    std::shared_ptr<State> state_;
    Worker worker_;
};

} // namespace orvel
