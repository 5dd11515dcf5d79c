#pragma once

#include "OrvelCore/Platform/Accessibility.h"

#include <memory>

namespace orvel {

// Other programs' accessibility trees over AT-SPI. libatspi is not thread
// safe, and GTK answers questions about this program's own windows on its
// main thread, so every AT-SPI call runs on one worker thread of its own,
// with its own main context; each call waits at most 1.5 s for the other
// program. libatspi keeps its state per process and cannot be started again
// once ended, so that thread and its connection are made once and kept for
// the life of the process, shared by every instance.
class AtspiAccessibility final : public AccessibilityService {
public:
    Task<void> withWindows(int pid, std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job) override;
};

} // namespace orvel
