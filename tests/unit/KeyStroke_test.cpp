/*
 * Checks how key names become strokes and how strokes become X keysyms, then how bitmaps become
 * JPEG data. A name is parsed into a key code, characters and modifier bits, and the later key
 * tests ask that parsed stroke for keysyms and for its effect on a focused control. The encoder
 * tests build a bitmap in memory, encode it and read the result back with gdk-pixbuf, so size and
 * colour are judged from the decoded picture.
 */
#include "OrvelCore/ComputerUse/KeyStroke.h"
#include "OrvelCore/ComputerUse/ScreenshotEncoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace orvel {
namespace {

constexpr uint32_t kShift = KeyStroke::shift, kControl = KeyStroke::control, kOption = KeyStroke::option,
                   kCommand = KeyStroke::command;

// Case is ignored, and outer spaces and tabs are trimmed, though a lone space is kept as a key.
// Empty parts are skipped, so "ctrl++" is just control and "+" is nothing. With two ordinary keys
// the last wins: "a+b" is b. A lone modifier has its own key code, but several together have code
// 0. Lower-casing covers ASCII alone: "A" becomes "a", while the accented capital stays.
TEST(KeyStroke, ParsesNamesAsTheStepServiceSendsThem)
{
    struct Case {
        std::string text;
        std::optional<KeyStroke> expected;
    } cases[] = {
        {"Enter", KeyStroke{36, "\r", 0, false}},
        {"enter", KeyStroke{36, "\r", 0, false}},
        {"  ENTER\t", KeyStroke{36, "\r", 0, false}},
        {"cmd+a", KeyStroke{0, "a", kCommand, false}},
        {"ctrl+shift+t", KeyStroke{17, "t", kControl | kShift, false}},
        {"shift", KeyStroke{56, "", kShift, true}},
        {"ctrl+shift", KeyStroke{0, "", kControl | kShift, true}},
        {"alt", KeyStroke{58, "", kOption, true}},
        {"a+b", KeyStroke{11, "b", 0, false}},
        {"f5", std::nullopt},
        {"pgup", std::nullopt},
        {"\u00E9", KeyStroke{0, "\u00E9", 0, false}},
        {"\u00C9", KeyStroke{0, "\u00C9", 0, false}},
        {"A", KeyStroke{0, "a", 0, false}},
        {" ", KeyStroke{0, " ", 0, false}},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"ctrl++", KeyStroke{59, "", kControl, true}},
        {"delete", KeyStroke{117, "\uF728", 0, false}},
        {"backspace", KeyStroke{51, "\b", 0, false}},
        {"Win+PageDown", KeyStroke{121, "\uF72D", kCommand, false}},
        {"option+/", KeyStroke{44, "/", kOption, false}},
        // A line end is part of the name, not trimmed.
        {"enter\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = KeyStroke::parse(std::string_view(c.text));
        // Presence must match before the fields are compared, because both sides are dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "\"" << c.text << "\"";
        if (got) {
            EXPECT_EQ(got->keyCode, c.expected->keyCode) << c.text;
            EXPECT_EQ(got->characters, c.expected->characters) << c.text;
            EXPECT_EQ(got->modifiers, c.expected->modifiers) << c.text;
            EXPECT_EQ(got->isModifierOnly, c.expected->isModifierOnly) << c.text;
        }
    }
}

TEST(KeyStroke, ListsParseLikeJoinedNames)
{
    EXPECT_EQ(KeyStroke::parse(std::vector<std::string>{"ctrl", "shift", "t"}), KeyStroke::parse(std::string_view("ctrl+shift+t")));
    EXPECT_EQ(KeyStroke::parse(std::vector<std::string>{}), std::nullopt);
    // One unknown name makes the whole list fail; it is not cut down to the control key that was
    // understood.
    EXPECT_EQ(KeyStroke::parse(std::vector<std::string>{"ctrl", "f13"}), std::nullopt);
    // These counts pin the lookup tables, so adding or removing a name there means changing the
    // number here too.
    EXPECT_EQ(KeyStroke::modifierNames().size(), 11u);
    EXPECT_EQ(KeyStroke::named().size(), 20u);
    EXPECT_EQ(KeyStroke::letters().size(), 47u);
}

// Command and control both map to 0xffe3, the left Control keysym. Modifiers come out as control,
// shift, alt whatever order they were written in. A Latin-1 character is its own keysym, such as
// 0xe9, and others add 0x01000000 to the code point, so U+20AC gives 0x010020ac. A stroke of
// modifiers alone has key 0.
TEST(KeyStroke, MapsToThisDesktopsKeysymsWithCommandAsControl)
{
    struct Case {
        std::string text;
        std::vector<uint32_t> modifiers;
        uint32_t key;
    } cases[] = {
        {"Enter", {}, 0xff0d},
        {"cmd+c", {0xffe3}, 'c'},
        {"ctrl+alt+shift+delete", {0xffe3, 0xffe1, 0xffe9}, 0xffff},
        {"space", {}, 0x20},
        {"a", {}, 'a'},
        {"\u00E9", {}, 0xe9},
        {"\u20AC", {}, 0x010020ac},
        {"shift", {0xffe1}, 0},
        {"up", {}, 0xff52},
        {"pageup", {}, 0xff55},
        {"escape", {}, 0xff1b},
    };
    for (const auto& c : cases) {
        const auto stroke = KeyStroke::parse(std::string_view(c.text));
        ASSERT_TRUE(stroke) << c.text;
        const auto syms = stroke->keysyms();
        EXPECT_EQ(syms.modifiers, c.modifiers) << c.text;
        EXPECT_EQ(syms.key, c.key) << c.text;
    }
}

// The two answers are independent: space both types and activates, tab does neither. Control
// normally stops a key from producing text, but ctrl+v and cmd+v count because a paste inserts
// some. Shift+enter still activates; ctrl+enter does not.
TEST(KeyStroke, TellsStrokesThatTypeOrPressTheFocusedControl)
{
    struct Case {
        std::string text;
        bool producesText;
        bool activates;
    } cases[] = {
        {"a", true, false},     {"shift+a", true, false},  {"ctrl+a", false, false}, {"ctrl+v", true, false},
        {"cmd+v", true, false}, {"enter", false, true},    {"return", false, true},  {"space", true, true},
        {"shift+enter", false, true}, {"ctrl+enter", false, false}, {"tab", false, false}, {"shift", false, false},
        {"backspace", false, false},  {"\u00E9", true, false},      {"left", false, false},
    };
    for (const auto& c : cases) {
        const auto stroke = KeyStroke::parse(std::string_view(c.text));
        ASSERT_TRUE(stroke) << c.text;
        EXPECT_EQ(stroke->producesText(), c.producesText) << c.text;
        EXPECT_EQ(stroke->activatesControl(), c.activates) << c.text;
    }
}

// The defaults are failing values: if decoding fails, zero size and alpha set to true cannot pass
// the checks in the encoder test.
struct Decoded {
    int width = 0, height = 0;
    bool alpha = true;
};

Decoded decode(const std::string& jpeg)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    Decoded out;
    // Closing tells the loader that the data is complete, so a truncated picture may show up only
    // there. Both calls must succeed before the pixbuf is used.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr)
        && gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        out = {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), bool(gdk_pixbuf_get_has_alpha(pixbuf))};
    }
    // The pixbuf belongs to the loader, so its size and alpha flag are copied out before this
    // release.
    g_object_unref(loader);
    return out;
}

Bitmap solid(int width, int height, Bitmap::Format format)
{
    const int bpp = format == Bitmap::Format::rgb ? 3 : 4;
    // Each row gets 8 spare bytes, so code that assumes tightly packed rows reads the wrong
    // places. A 1441 pixel RGBA row takes 5764 bytes, but its stride is 5772.
    Bitmap b{width, height, width * bpp + 8, format, {}};
    b.pixels.assign(static_cast<size_t>(b.stride) * height, 0x80);
    return b;
}

// Height follows the width's scale and is cut, not rounded: 3 * 1440 / 1441 is about 2.998 and
// gives 2. A picture of 1000 pixels is below the limit and keeps its size.
TEST(ScreenshotEncoder, ScalesDownToTheWidthNeverUpAndDropsAlpha)
{
    struct Case {
        int width, height;
        Bitmap::Format format;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {2880, 1800, Bitmap::Format::bgrx, 1440, 900},
        {1000, 700, Bitmap::Format::rgb, 1000, 700},
        {1441, 3, Bitmap::Format::rgba, 1440, 2},
        {1440, 900, Bitmap::Format::rgba, 1440, 900},
    };
    for (const auto& c : cases) {
        const auto jpeg = ScreenshotEncoder::jpeg(solid(c.width, c.height, c.format), 1440);
        ASSERT_TRUE(jpeg) << c.width;
        ASSERT_GE(jpeg->size(), 3u);
        // A JPEG starts with the bytes FF D8. The cast matters because plain char may be signed,
        // and 0xFF would then compare as -1.
        EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xD8);
        const Decoded d = decode(*jpeg);
        EXPECT_EQ(d.width, c.expectedWidth) << c.width;
        EXPECT_EQ(d.height, c.expectedHeight) << c.width;
        EXPECT_FALSE(d.alpha);
    }
}

TEST(ScreenshotEncoder, KeepsColoursInTheirOrder)
{
    // A pure red picture in X11's byte order must come out red, not blue.
    Bitmap b{16, 16, 64, Bitmap::Format::bgrx, {}};
    // 16 * 16 = 256 pixels, each written as blue, green, red and one unused byte. At 4 bytes a
    // pixel that fills the stride of 64 exactly.
    for (int i = 0; i < 256; ++i) {
        b.pixels.push_back(0);
        b.pixels.push_back(0);
        b.pixels.push_back(255);
        b.pixels.push_back(0);
    }
    const auto jpeg = ScreenshotEncoder::jpeg(b, 1440);
    ASSERT_TRUE(jpeg);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg->data()), jpeg->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    const guchar* p = gdk_pixbuf_get_pixels(gdk_pixbuf_loader_get_pixbuf(loader));
    // JPEG is lossy, so red and blue are held to a range instead of exactly 255 and 0. Swapped
    // channels would still fail both checks.
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[2], 60);
    g_object_unref(loader);
}

TEST(ScreenshotEncoder, RefusesPicturesItCannotRead)
{
    EXPECT_FALSE(ScreenshotEncoder::jpeg(Bitmap{}, 1440));
    Bitmap shortRows = solid(100, 100, Bitmap::Format::rgb);
    // The picture claims 100 rows of 308 bytes, 30800 in total, but now holds 1000, so an encoder
    // that trusted the header would read past the end.
    shortRows.pixels.resize(1000);
    EXPECT_FALSE(ScreenshotEncoder::jpeg(shortRows, 1440));
    EXPECT_FALSE(ScreenshotEncoder::jpeg(solid(10, 10, Bitmap::Format::rgb), 0));
}

} // namespace
} // namespace orvel
