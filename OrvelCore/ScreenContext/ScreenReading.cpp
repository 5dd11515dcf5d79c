/*
 * Tells whether a window reading holds any words and turns it into JSON, with the source written
 * as a name.
 */
#include "OrvelCore/ScreenContext/ScreenReading.h"

#include "OrvelCore/Foundation/Text.h"

namespace orvel {

bool ScreenReading::isEmpty() const
{
    // Trimming makes a reading of spaces alone count as empty; a selection by itself is enough to
    // count as words.
    return text::trimmed(text).empty() && text::trimmed(selectedText.value_or("")).empty();
}

const char* ScreenReading::sourceName(Source source)
{
    return source == Source::accessibility ? "accessibility" : "recognizedText";
}

Json ScreenReading::toJson() const
{
    Json out = Json::object();
    out["appName"] = appName;
    // Absent values are written as null, so the keys stay the same for every reading.
    out["bundleID"] = bundleID ? Json(*bundleID) : Json(nullptr);
    out["windowTitle"] = windowTitle ? Json(*windowTitle) : Json(nullptr);
    out["url"] = url ? Json(url->text()) : Json(nullptr);
    out["selectedText"] = selectedText ? Json(*selectedText) : Json(nullptr);
    out["text"] = text;
    out["source"] = sourceName(source);
    return out;
}

} // namespace orvel
