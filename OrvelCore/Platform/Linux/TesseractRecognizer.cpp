#include "OrvelCore/Platform/Linux/TesseractRecognizer.h"

#include "OrvelCore/Foundation/RuntimeError.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

namespace orvel {

struct TesseractRecognizer::Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool failed = false;
};

TesseractRecognizer::TesseractRecognizer() : engine_(std::make_shared<Engine>()), worker_("orvel-ocr") {}

TesseractRecognizer::~TesseractRecognizer()
{
    worker_.post([engine = engine_] {
        if (engine->api)
            engine->api->End();
        engine->api.reset();
    });
}

Task<std::string> TesseractRecognizer::recognize(WindowPicture picture)
{
    auto work = [engine = engine_, picture = std::move(picture)]() -> std::string {
        if (picture.width <= 0 || picture.height <= 0)
            return {};
        if (!engine->api && !engine->failed) {
            auto api = std::make_unique<tesseract::TessBaseAPI>();
            if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
                engine->failed = true;
            else
                engine->api = std::move(api);
        }
        if (!engine->api)
            throw RuntimeError("The text recognizer could not start.");

        Pix* pix = pixCreate(picture.width, picture.height, 32);
        if (!pix)
            throw RuntimeError("The picture is too large to read.");
        l_uint32* data = pixGetData(pix);
        const int wpl = pixGetWpl(pix);
        const uint8_t* in = picture.rgb.data();
        for (int y = 0; y < picture.height; ++y) {
            l_uint32* line = data + y * wpl;
            for (int x = 0; x < picture.width; ++x, in += 3)
                line[x] = (l_uint32(in[0]) << 24) | (l_uint32(in[1]) << 16) | (l_uint32(in[2]) << 8);
        }
        Pix* scaled = pixScale(pix, 2.0f, 2.0f);
        pixDestroy(&pix);
        if (!scaled)
            throw RuntimeError("The picture could not be prepared for reading.");

        tesseract::TessBaseAPI& api = *engine->api;
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(scaled);
        api.SetSourceResolution(192);
        const int status = api.Recognize(nullptr);
        std::string text;
        if (status == 0) {
            if (tesseract::ResultIterator* it = api.GetIterator()) {
                do {
                    char* line = it->GetUTF8Text(tesseract::RIL_TEXTLINE);
                    if (!line)
                        continue;
                    std::string piece = line;
                    delete[] line;
                    while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' '))
                        piece.pop_back();
                    if (piece.empty())
                        continue;
                    if (!text.empty())
                        text += '\n';
                    text += piece;
                } while (it->Next(tesseract::RIL_TEXTLINE));
                delete it;
            }
        }
        api.Clear();
        pixDestroy(&scaled);
        if (status != 0)
            throw RuntimeError("The text in the picture could not be read.");
        return text;
    };
    co_return co_await worker_.run(std::move(work));
}

} // namespace orvel
