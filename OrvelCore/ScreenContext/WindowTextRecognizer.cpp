#include "OrvelCore/ScreenContext/WindowTextRecognizer.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/Text.h"

#include <exception>

namespace orvel {

std::optional<CapturableWindow> WindowTextRecognizer::pick(const std::vector<CapturableWindow>& windows)
{
    for (const auto& window : windows)
        if (window.normal && window.width > smallestSide && window.height > smallestSide)
            return window;
    return std::nullopt;
}

Task<std::optional<ScreenReading>> WindowTextRecognizer::read(WindowCapture& capture, TextRecognizer& recognizer,
                                                              ScreenPermissions& permissions, RunningApp app)
{
    if (!permissions.screenCaptureAllowed())
        co_return std::nullopt;
    std::string failure;
    try {
        auto window = pick(co_await capture.windows(app.pid));
        if (!window)
            co_return std::nullopt;
        WindowPicture picture = co_await capture.capture(*window);
        std::string text = co_await recognizer.recognize(std::move(picture));
        ScreenReading reading;
        reading.appName = app.name.value_or(ScreenReading::unnamedApp);
        reading.bundleID = app.bundleID;
        reading.windowTitle = window->title;
        reading.text = text::prefix(text, ScreenReading::maxText);
        reading.source = ScreenReading::Source::recognizedText;
        co_return reading;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    Log::write("warn", "Window picture failed: " + failure);
    co_return std::nullopt;
}

bool ScreenReadingCombination::needsPicture(const std::optional<ScreenReading>& accessibility)
{
    return !accessibility || text::length(accessibility->text) <= enoughText;
}

std::optional<ScreenReading> ScreenReadingCombination::combine(std::optional<ScreenReading> accessibility,
                                                               std::optional<ScreenReading> picture)
{
    if (!needsPicture(accessibility))
        return accessibility;
    if (!picture || picture->text.empty())
        return accessibility;
    if (!accessibility)
        return picture;
    ScreenReading merged = std::move(*accessibility);
    merged.text = std::move(picture->text);
    merged.source = ScreenReading::Source::recognizedText;
    return merged;
}

} // namespace orvel
