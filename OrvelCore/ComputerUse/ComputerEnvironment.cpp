#include "OrvelCore/ComputerUse/ComputerEnvironment.h"

#include <algorithm>

namespace orvel {

Task<ControlInfo> ComputerEnvironment::control(SurfacePoint at)
{
    ControlInfo info;
    info.label = co_await label(at);
    co_return info;
}

Task<ControlInfo> ComputerEnvironment::focusedControl() { co_return ControlInfo{}; }

SurfacePoint gridPoint(int x, int y, const SurfaceRect& surface)
{
    const double gx = std::clamp(x, 0, 999);
    const double gy = std::clamp(y, 0, 999);
    return {surface.x + surface.width * gx / 1000.0, surface.y + surface.height * gy / 1000.0};
}

int clampedClickCount(int count) { return std::clamp(count, 1, 3); }

} // namespace orvel
