/*
 * Reads the text in a picture with tesseract, through functions looked up at run time. A call to
 * recognize() packs the picture into a job for the worker thread; the first job with a usable
 * picture also loads the libraries and starts the engine, and later jobs reuse it. Each job copies
 * the pixels into a leptonica image, doubles its size, runs recognition and joins the resulting
 * lines. The engine state is shared by the jobs and the destructor's cleanup, and is touched on
 * the worker alone, so it needs no lock.
 */
#include "OrvelCore/Platform/Linux/TesseractRecognizer.h"

#include "OrvelCore/Foundation/RuntimeError.h"

#include <allheaders.h>
#include <tesseract/capi.h>

#include <dlfcn.h>

#include <type_traits>

namespace orvel {

namespace {

// The recognizer and its image library bring some twenty libraries with
// them: loading them with the program would slow every start for a
// feature used now and then. They are loaded, once, when the first picture
// is read. The declarations of their C interfaces give the types.
struct OcrLibraries {
    // The operand of decltype is not evaluated, so naming the function here gives its pointer type
    // without linking to the library.
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
    decltype(&TessBaseAPISetImage2) setImage = nullptr;
    decltype(&TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) lineText = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessBaseAPIEnd) end = nullptr;
    decltype(&TessBaseAPIDelete) deleteAPI = nullptr;
    decltype(&pixCreate) createPix = nullptr;
    decltype(&pixGetData) pixData = nullptr;
    decltype(&pixGetWpl) pixWordsPerLine = nullptr;
    decltype(&pixScale) scalePix = nullptr;
    decltype(&pixDestroy) destroyPix = nullptr;

    // Nothing when a library or one of its functions is missing.
    static const OcrLibraries* get()
    {
        // Initialized on the first call only, so a failed load is remembered as nullptr and not
        // tried again.
        static const OcrLibraries* loaded = load();
        return loaded;
    }

private:
    static const OcrLibraries* load()
    {
        // Kept for the life of the process.
        void* tesseract = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
        void* leptonica = dlopen("liblept.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!tesseract || !leptonica)
            return nullptr;
        auto* libraries = new OcrLibraries;
        bool complete = true;
        // The slot's own type drives the cast, so each lookup needs only a name and a member. One
        // failed lookup leaves `complete` false for good.
        auto find = [&complete](void* library, const char* name, auto& slot) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
            complete = complete && slot;
        };
        find(tesseract, "TessBaseAPICreate", libraries->create);
        find(tesseract, "TessBaseAPIInit2", libraries->init);
        find(tesseract, "TessBaseAPISetPageSegMode", libraries->setPageSegMode);
        find(tesseract, "TessBaseAPISetImage2", libraries->setImage);
        find(tesseract, "TessBaseAPISetSourceResolution", libraries->setSourceResolution);
        find(tesseract, "TessBaseAPIRecognize", libraries->recognize);
        find(tesseract, "TessBaseAPIGetIterator", libraries->iterator);
        find(tesseract, "TessResultIteratorGetUTF8Text", libraries->lineText);
        find(tesseract, "TessResultIteratorNext", libraries->next);
        find(tesseract, "TessResultIteratorDelete", libraries->deleteIterator);
        find(tesseract, "TessDeleteText", libraries->deleteText);
        find(tesseract, "TessBaseAPIClear", libraries->clear);
        find(tesseract, "TessBaseAPIEnd", libraries->end);
        find(tesseract, "TessBaseAPIDelete", libraries->deleteAPI);
        find(leptonica, "pixCreate", libraries->createPix);
        find(leptonica, "pixGetData", libraries->pixData);
        find(leptonica, "pixGetWpl", libraries->pixWordsPerLine);
        find(leptonica, "pixScale", libraries->scalePix);
        find(leptonica, "pixDestroy", libraries->destroyPix);
        // All or nothing: a caller holding a non-null table may call every entry without testing
        // it.
        if (!complete) {
            delete libraries;
            return nullptr;
        }
        return libraries;
    }
};

} // namespace

// A non-null `api` implies a non-null `libraries`. `failed` makes a failed start final, so later
// pictures fail at once without a new attempt.
struct TesseractRecognizer::Engine {
    const OcrLibraries* libraries = nullptr;
    TessBaseAPI* api = nullptr;
    bool failed = false;
};

TesseractRecognizer::TesseractRecognizer() : engine_(std::make_shared<Engine>()), worker_("orvel-ocr") {}

TesseractRecognizer::~TesseractRecognizer()
{
    // The engine is used on the worker only, so it is shut down there too. The job holds its own
    // reference to the engine and does not touch this object.
    worker_.post([engine = engine_] {
        if (!engine->api)
            return;
        engine->libraries->end(engine->api);
        engine->libraries->deleteAPI(engine->api);
        engine->api = nullptr;
    });
}

Task<std::string> TesseractRecognizer::recognize(WindowPicture picture)
{
    // Captures the engine and the picture, not `this`, so the job depends on no member of the
    // recognizer.
    auto work = [engine = engine_, picture = std::move(picture)]() -> std::string {
        if (picture.width <= 0 || picture.height <= 0)
            return {};
        if (!engine->api && !engine->failed) {
            engine->libraries = OcrLibraries::get();
            TessBaseAPI* api = engine->libraries ? engine->libraries->create() : nullptr;
            // Init returns 0 on success. The null path leaves the search for the "eng" data to
            // tesseract's default location.
            if (!api || engine->libraries->init(api, nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
                if (api)
                    engine->libraries->deleteAPI(api);
                engine->failed = true;
            } else {
                engine->api = api;
            }
        }
        if (!engine->api)
            throw RuntimeError("The text recognizer could not start.");
        const OcrLibraries& ocr = *engine->libraries;

        Pix* pix = ocr.createPix(picture.width, picture.height, 32);
        if (!pix)
            throw RuntimeError("The picture is too large to read.");
        l_uint32* data = ocr.pixData(pix);
        const int wpl = ocr.pixWordsPerLine(pix);
        // The input is three bytes per pixel with no padding between rows: `in` runs on from one
        // row to the next, so `rgb` must hold width * height * 3 bytes.
        const uint8_t* in = picture.rgb.data();
        for (int y = 0; y < picture.height; ++y) {
            // Rows are addressed in 32-bit words, so the stride is leptonica's words per line, not
            // a byte count.
            l_uint32* line = data + y * wpl;
            // Red goes in the top byte and the lowest byte stays zero: (255, 128, 0) becomes
            // 0xFF800000.
            for (int x = 0; x < picture.width; ++x, in += 3)
                line[x] = (l_uint32(in[0]) << 24) | (l_uint32(in[1]) << 16) | (l_uint32(in[2]) << 8);
        }
        // An 800 by 600 picture becomes 1600 by 1200. The result is a separate image, so the first
        // can be released right away.
        Pix* scaled = ocr.scalePix(pix, 2.0f, 2.0f);
        ocr.destroyPix(&pix);
        if (!scaled)
            throw RuntimeError("The picture could not be prepared for reading.");

        TessBaseAPI* api = engine->api;
        ocr.setPageSegMode(api, tesseract::PSM_AUTO);
        ocr.setImage(api, scaled);
        // Comes after setImage, because the resolution applies to the image already set.
        ocr.setSourceResolution(api, 192);
        const int status = ocr.recognize(api, nullptr);
        std::string text;
        if (status == 0) {
            // The iterator can be null when there are no results; the text then stays empty, which
            // is not an error.
            if (TessResultIterator* it = ocr.iterator(api)) {
                do {
                    char* line = ocr.lineText(it, tesseract::RIL_TEXTLINE);
                    // In a do-while loop `continue` goes to the condition, so the iterator still
                    // advances.
                    if (!line)
                        continue;
                    std::string piece = line;
                    // The string was allocated by tesseract and must go back to its own deleter,
                    // once copied.
                    ocr.deleteText(line);
                    // Trims the line end the recognizer adds: "Hello \n" becomes "Hello".
                    while (!piece.empty() && (piece.back() == '\n' || piece.back() == ' '))
                        piece.pop_back();
                    if (piece.empty())
                        continue;
                    // Puts a break between lines but none at the ends: "A" and "B" give "A\nB".
                    if (!text.empty())
                        text += '\n';
                    text += piece;
                } while (ocr.next(it, tesseract::RIL_TEXTLINE));
                ocr.deleteIterator(it);
            }
        }
        // Drops the results and the image but keeps the loaded language data for the next picture.
        // The iterator points into those results, so it is deleted before this.
        ocr.clear(api);
        ocr.destroyPix(&scaled);
        // Thrown only after the cleanup, so a failed recognition releases its image too.
        if (status != 0)
            throw RuntimeError("The text in the picture could not be read.");
        return text;
    };
    co_return co_await worker_.run(std::move(work));
}

} // namespace orvel
