#pragma once

#include "OrvelCore/Foundation/Task.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {

// A window that a picture can be taken of.
struct CapturableWindow {
    uint64_t id = 0;
    std::string title;
    int width = 0;
    int height = 0;
    // An ordinary application window (not a dock, menu, tooltip or desktop).
    bool normal = true;
};

// A picture: tightly packed 8-bit RGB rows.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Pictures of other programs' windows. The work runs off the main thread;
// failures are thrown as RuntimeError.
class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    // The program's windows on screen, the top-most first.
    virtual Task<std::vector<CapturableWindow>> windows(int pid) = 0;
    // A picture of the window as the student sees it, with this program's
    // own windows painted out.
    virtual Task<WindowPicture> capture(CapturableWindow window) = 0;
};

// Text recognition of a picture, off the main thread. Returns the text's
// lines joined by "\n"; a failure is thrown as RuntimeError.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    virtual Task<std::string> recognize(WindowPicture picture) = 0;
};

} // namespace orvel
