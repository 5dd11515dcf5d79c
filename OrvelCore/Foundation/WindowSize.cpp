#include "OrvelCore/Foundation/WindowSize.h"

namespace orvel {

namespace {
// Larger than any screen: a bigger entry was written by something else.
constexpr int kLargest = 16384;
} // namespace

std::optional<WindowSize> savedWindowSize(const Settings& defaults, const std::string& key, int minWidth,
                                          int minHeight)
{
    auto saved = defaults.value(key);
    if (!saved || !saved->is_object())
        return std::nullopt;
    auto w = saved->value("width", Json()), h = saved->value("height", Json());
    if (!w.is_number_integer() || !h.is_number_integer())
        return std::nullopt;
    // Read as wide integers first: a huge number must not wrap into range.
    long long width = w.get<long long>(), height = h.get<long long>();
    if (width < minWidth || height < minHeight || width > kLargest || height > kLargest || width <= 0 || height <= 0)
        return std::nullopt;
    return WindowSize{static_cast<int>(width), static_cast<int>(height)};
}

void keepWindowSize(Settings& defaults, const std::string& key, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    defaults.set(key, Json{{"width", width}, {"height", height}});
}

} // namespace orvel
