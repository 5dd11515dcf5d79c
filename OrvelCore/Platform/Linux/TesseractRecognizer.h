#pragma once

#include "OrvelCore/Foundation/Worker.h"
#include "OrvelCore/Platform/WindowCapture.h"

#include <memory>

namespace orvel {

// Text recognition with tesseract (LSTM, English, with its dictionary) on a
// worker thread of its own. Screen text is small: pictures are upscaled two
// times first.
class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer();
    ~TesseractRecognizer() override;

    Task<std::string> recognize(WindowPicture picture) override;

private:
    struct Engine;
    std::shared_ptr<Engine> engine_; // used on the worker only
    Worker worker_;
};

} // namespace orvel
