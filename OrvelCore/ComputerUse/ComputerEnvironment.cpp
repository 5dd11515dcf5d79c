/*
 * Holds what environments share: plain fallbacks for the control queries, a pause that a stop
 * interrupts, JPEG encoding of raw pictures, and the arithmetic from grid values and drag steps to
 * surface points.
 */
#include "OrvelCore/ComputerUse/ComputerEnvironment.h"

#include "OrvelCore/ComputerUse/ScreenshotEncoder.h"

#include <algorithm>

namespace orvel {

Task<ControlInfo> ComputerEnvironment::control(SurfacePoint at)
{
    ControlInfo info;
    info.label = co_await label(at);
    co_return info;
}

Task<ControlInfo> ComputerEnvironment::focusedControl() { co_return ControlInfo{}; }

Task<void> ComputerEnvironment::pause(const Sleep& sleep, std::chrono::milliseconds delay)
{
    // Tested on both sides of the wait, so that a stop during the delay throws before the caller
    // can post its next event.
    cancel.check();
    if (sleep)
        co_await sleep(delay);
    else
        co_await sleepFor(delay);
    cancel.check();
}

std::string ComputerEnvironment::uploadedPicture(WindowPicture picture, const char* unreadable)
{
    if (picture.width <= 0 || picture.height <= 0)
        throw ComputerError(unreadable);
    Bitmap bitmap;
    bitmap.width = picture.width;
    bitmap.height = picture.height;
    bitmap.stride = picture.width * 3;
    bitmap.format = Bitmap::Format::rgb;
    bitmap.pixels = std::move(picture.rgb);
    auto jpeg = ScreenshotEncoder::jpeg(bitmap, 1440);
    if (!jpeg)
        throw ComputerError(unreadable);
    return std::move(*jpeg);
}

SurfacePoint ComputerEnvironment::along(SurfacePoint from, SurfacePoint to, int step, int steps)
{
    // `steps` must not be 0. From x 100 to 220 in 12 steps, step 3 gives 100 + 120 * 3 / 12 = 130.
    return {from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps};
}

SurfacePoint gridPoint(int x, int y, const SurfaceRect& surface)
{
    const double gx = std::clamp(x, 0, 999);
    const double gy = std::clamp(y, 0, 999);
    return {surface.x + surface.width * gx / 1000.0, surface.y + surface.height * gy / 1000.0};
}

int clampedClickCount(int count) { return std::clamp(count, 1, 3); }

} // namespace orvel
