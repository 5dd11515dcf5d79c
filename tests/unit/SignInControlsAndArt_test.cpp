// The sign-in screen's controls, art and marquee: their rules without a
// display, and the art files the build draws read back with the desktop's
// image loaders.
#include "OrvelCore/Account/AskMarquee.h"
#include "OrvelCore/Account/SignInArt.h"
#include "OrvelCore/Account/SignInArtViews.h"
#include "OrvelCore/Account/SignInControls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

using namespace orvel;
namespace fs = std::filesystem;

TEST(SignInControls, PillButtonLooks)
{
    using Kind = PillButton::Kind;
    // Opacity: a busy button stays fully visible, even when also disabled.
    EXPECT_EQ(PillButton::opacity(false, false), 1.0);
    EXPECT_EQ(PillButton::opacity(false, true), 0.5);
    EXPECT_EQ(PillButton::opacity(true, true), 1.0);
    EXPECT_EQ(PillButton::opacity(true, false), 1.0);

    // Disabling cancels the hover look: a primary button goes back to its normal fill and loses
    // its shadow. A plain button keeps its fill and its faint shadow throughout and shows hovering
    // by its border alone.
    struct Case {
        Kind kind;
        bool hovering, disabled;
        DynamicColor fill;
        std::optional<DynamicColor> border;
        double shadow;
    } cases[] = {
        {Kind::primary, false, false, Brand::primary, std::nullopt, 0.3},
        {Kind::primary, true, false, Brand::primaryDark, std::nullopt, 0.3},
        {Kind::primary, true, true, Brand::primary, std::nullopt, 0.0},
        {Kind::plain, false, false, Brand::cardSolid, Brand::lineStrong, 0.08},
        {Kind::plain, true, false, Brand::cardSolid, Brand::primary, 0.08},
        {Kind::plain, true, true, Brand::cardSolid, Brand::lineStrong, 0.08},
    };
    for (const auto& c : cases) {
        // Names the failing case in every message from this round of the loop.
        SCOPED_TRACE(testing::Message() << (c.kind == Kind::primary ? "primary" : "plain") << " hover=" << c.hovering
                                        << " disabled=" << c.disabled);
        EXPECT_EQ(PillButton::fill(c.kind, c.hovering, c.disabled), c.fill);
        EXPECT_EQ(PillButton::border(c.kind, c.hovering, c.disabled), c.border);
        EXPECT_EQ(PillButton::shadowOpacity(c.kind, c.disabled), c.shadow);
    }
}

TEST(SignInControls, CodeBoxesCurrentBoxAndBorders)
{
    // The current box is the one the next digit goes into, so its index equals the number typed: 2
    // digits give box 2. With 6 or more there is no next box, and without focus none is current.
    struct Case {
        size_t count;
        bool focused;
        std::optional<int> current;
    } cases[] = {
        {0, true, 0}, {2, true, 2}, {5, true, 5}, {6, true, std::nullopt}, {8, true, std::nullopt}, {2, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeBoxes::currentIndex(c.count, 6, c.focused), c.current) << c.count << " " << c.focused;

    // Two digits, focused: box 2 current, 0 and 1 filled, the rest empty.
    std::vector<DynamicColor> borders;
    auto current = CodeBoxes::currentIndex(2, 6, true);
    // The current index is optional; comparing it with i is false for every box when it is empty.
    for (int i = 0; i < 6; ++i)
        borders.push_back(CodeBoxes::borderColor(current == i, i < 2, false));
    EXPECT_EQ(borders[0], Brand::lineStrong);
    EXPECT_EQ(borders[1], Brand::lineStrong);
    // Box 2 is current but not yet filled. Being current decides its colour, which sets it apart
    // from the empty boxes after it.
    EXPECT_EQ(borders[2], brandcolor::fixed(Brand::brandPrimary));
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(borders[i], Brand::line) << i;
    // An error colours every box.
    for (bool isCurrent : {false, true})
        for (bool filled : {false, true})
            EXPECT_EQ(CodeBoxes::borderColor(isCurrent, filled, true), Brand::errorInk);
}

TEST(SignInControls, ShakeCaretAndNote)
{
    // At whole numbers the offset is zero, so a shake that runs from one to the next starts and
    // ends at rest, without a jump.
    for (double whole : {0.0, 1.0, 2.0, 7.0})
        EXPECT_NEAR(Shake::offset(whole), 0, 1e-9) << whole;
    double widest = 0;
    // The steps of 0.001 pass through 0.125, where the offset peaks, so the widest value found is
    // the real one.
    for (double t = 0; t <= 1; t += 0.001)
        widest = std::max(widest, std::abs(Shake::offset(t)));
    EXPECT_NEAR(widest, 8, 1e-3) << "at most 8 to either side";
    EXPECT_NEAR(Shake::offset(0.125), 8, 1e-9) << "sin(π/2)·8";

    // Full at 0, half at 0.25, gone at 0.5 and full again at 1: one cycle takes one second.
    EXPECT_NEAR(Caret::opacityAt(0), 1, 1e-9);
    EXPECT_NEAR(Caret::opacityAt(0.5), 0, 1e-9);
    EXPECT_NEAR(Caret::opacityAt(1.0), 1, 1e-9) << "out and in once a second";
    EXPECT_NEAR(Caret::opacityAt(0.25), 0.5, 1e-9);

    // The word in front tells a listener that this is an error; ordinary notes are read out as
    // they are.
    EXPECT_EQ(Note::accessibleText("That code isn't right.", true), "Problem: That code isn't right.");
    EXPECT_EQ(Note::accessibleText("We sent a new code.", false), "We sent a new code.");
}

TEST(SignInArt, NamesAreExact)
{
    // A set drops duplicates, so two pictures with one file name would leave it smaller than the
    // list of all pictures.
    std::set<std::string_view> names;
    for (SignInArt art : SignInArtFiles::all) {
        auto name = SignInArtFiles::fileName(art);
        names.insert(name);
        EXPECT_EQ(SignInArtFiles::fromFileName(name), art) << name;
    }
    EXPECT_EQ(names.size(), SignInArtFiles::all.size());
    EXPECT_EQ(SignInArtFiles::fromFileName("tavi-happy.webp"), SignInArt::taviHappy);
    // Names match exactly: letter case, the ending and the absence of a folder all count, and an
    // empty name matches nothing.
    for (const char* other : {"Tavi-happy.webp", "tavi-happy", "tavi-happy.WEBP", "", "Brand/Art/google.png"})
        EXPECT_FALSE(SignInArtFiles::fromFileName(other)) << other;
}

TEST(SignInArt, CrewAndMascotGeometry)
{
    // Width zero gives height zero, while the overall height still has its fixed extra 14.
    EXPECT_EQ(CrewHeroGeometry::pictureHeight(0), 0);
    EXPECT_EQ(CrewHeroGeometry::overallHeight(0), 14);
    // The height is the width divided by 1.4612, rounded to a whole number: 292.24 gives 200, 460
    // gives 314.8 and so 315, 380 gives 260.06 and so 260.
    EXPECT_EQ(CrewHeroGeometry::pictureHeight(292.24), 200);
    EXPECT_EQ(CrewHeroGeometry::overallHeight(292.24), 214);
    EXPECT_EQ(CrewHeroGeometry::pictureHeight(460), 315);
    EXPECT_EQ(CrewHeroGeometry::pictureHeight(380), 260);

    EXPECT_EQ(TaviGeometry::offset(1, true), 0) << "held still";
    // The offset is 5 at the full phase of 1 and zero at phase 0; the flag for holding still
    // overrides the phase.
    EXPECT_EQ(TaviGeometry::offset(1, false), 5);
    EXPECT_EQ(TaviGeometry::offset(0, false), 0);

    // The bob: up in 2.4 s, down in 2.4 s, easing at both ends.
    EXPECT_NEAR(bobPhase(0), 0, 1e-9);
    EXPECT_NEAR(bobPhase(1.2), 0.5, 1e-9);
    EXPECT_NEAR(bobPhase(2.4), 1, 1e-9);
    EXPECT_NEAR(bobPhase(4.8), 0, 1e-9);
    // A steady rise would be at 0.24 / 2.4 = 0.1 here, so a smaller value proves the easing.
    EXPECT_LT(bobPhase(0.24), 0.1) << "slow at the start";
}

TEST(SignInArt, MissingFilesAndTheBuiltArt)
{
    test::TempDir resources;
    EXPECT_FALSE(SignInArtFiles::file(SignInArt::crew, resources.path()));
    fs::create_directories(resources / "Brand" / "Art");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    // One letter is no picture, yet it is found below: file() looks for the file and does not
    // decode it.
    std::ofstream(resources / "Brand" / "Art" / "tavi-happy.webp") << "x";
    EXPECT_TRUE(SignInArtFiles::file(SignInArt::taviHappy, resources.path()));
    EXPECT_FALSE(SignInArtFiles::file(SignInArt::taviHappy, {}));

    // Every picture the build drew decodes with the desktop's loaders (the
    // WebP loader among them); the crew keeps its aspect.
    fs::path built = fs::path(ORVEL_BINARY_DIR) / "share" / "orvel";
    for (SignInArt art : SignInArtFiles::all) {
        auto file = SignInArtFiles::file(art, built);
        // Stops the test when a file is missing, because the path is dereferenced below.
        ASSERT_TRUE(file) << SignInArtFiles::fileName(art);
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file->c_str(), &error);
        ASSERT_TRUE(pixbuf) << *file << ": " << (error ? error->message : "");
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << *file;
        // The same ratio that the crew geometry uses, so the picture fills the height worked out
        // for it.
        if (art == SignInArt::crew)
            EXPECT_NEAR(double(gdk_pixbuf_get_width(pixbuf)) / gdk_pixbuf_get_height(pixbuf), 1.4612, 0.002);
        // The loader returns a reference that belongs to the caller, so each round releases its
        // own.
        g_object_unref(pixbuf);
    }
}

// The bobbing art is drawn every frame from one fitted copy: it must look as
// the picture fitted afresh does, and be made again exactly when what it was
// made for changes.
TEST(SignInArt, FittedPictureDrawsFromOneCopy)
{
    // Sets up the gtkmm wrappers, which Gdk::Pixbuf::create needs, without opening a display.
    Gtk::init_gtkmm_internals();
    // 200 × 100: the left half red, the right half blue, opaque.
    auto picture = [](guint8 red, guint8 blue) {
        auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, true, 8, 200, 100);
        guint8* pixels = pixbuf->get_pixels();
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                // Rows are addressed by the row stride, which may be larger than the 800 bytes
                // that 200 pixels of four bytes take.
                guint8* p = pixels + y * pixbuf->get_rowstride() + x * 4;
                p[0] = x < 100 ? red : 0, p[1] = 0, p[2] = x < 100 ? 0 : blue, p[3] = 255;
            }
        return pixbuf;
    };
    // The second picture has the same size and differs only in its red half, so a copy remembered
    // by size alone would be caught.
    auto art = picture(255, 255), other = picture(128, 255);
    // Draws on a new, transparent surface and returns its raw bytes, so two ways of drawing can be
    // compared byte by byte.
    auto render = [](double deviceScale, const std::function<void(cairo_t*)>& draw) {
        // The surface always covers 120 × 120 units, with 240 pixels a side at scale 2. The boxes
        // below reach at most 115, so nothing is clipped.
        int side = int(120 * deviceScale);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
        cairo_surface_set_device_scale(surface, deviceScale, deviceScale);
        cairo_t* cr = cairo_create(surface);
        draw(cr);
        cairo_destroy(cr);
        // Cairo asks for a flush before the pixels are read directly.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // The bytes are copied out here because the data belongs to the surface, which is
        // destroyed next.
        std::vector<unsigned char> bytes(data, data + cairo_image_surface_get_stride(surface) * side);
        cairo_surface_destroy(surface);
        return bytes;
    };
    auto largestDifference = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        int most = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            most = std::max(most, std::abs(int(a[i]) - int(b[i])));
        return most;
    };

    // One object serves all the cases, so their order matters: each count includes the copies made
    // by the cases before it. Moving the box keeps the copy; a new size, picture or surface scale
    // makes another.
    FittedPicture fitted;
    struct Case {
        const char* what;
        Glib::RefPtr<Gdk::Pixbuf> picture;
        double x, y, w, h, scale;
        int copies; // made so far, after this draw
    };
    const Case cases[] = {
        {"first draw", art, 10, 20, 100, 80, 1, 1},
        {"the same box, moved (a bob)", art, 10, 13.5, 100, 80, 1, 1},
        {"moved across", art, 0, 0, 100, 80, 1, 1},
        {"a larger box", art, 0, 0, 110, 110, 1, 2},
        {"another picture", other, 0, 0, 110, 110, 1, 3},
        {"a surface at twice the scale", other, 0, 0, 110, 110, 2, 4},
        {"the same again", other, 5, 5, 110, 110, 2, 4},
    };
    for (const auto& c : cases) {
        auto expected = render(c.scale, [&](cairo_t* cr) { SignInPicture::drawFitted(cr, c.picture, c.x, c.y, c.w, c.h); });
        auto drawn = render(c.scale, [&](cairo_t* cr) { fitted.draw(cr, c.picture, c.x, c.y, c.w, c.h, c.scale); });
        EXPECT_EQ(fitted.copies(), c.copies) << c.what;
        // Whole-pixel offsets sample alike but for the outermost pixels'
        // blend (a stale copy, of another picture or size, is off by far
        // more); a half-pixel bob blends every edge.
        bool whole = c.y == std::floor(c.y);
        // 255 is the largest difference a byte can have, so this sets no limit for the half-pixel
        // bob. That case is compared with an empty surface below instead, to show that something
        // was drawn.
        EXPECT_LE(largestDifference(expected, drawn), whole ? 24 : 255) << c.what;
        if (!whole)
            EXPECT_NE(largestDifference(render(c.scale, [](cairo_t*) {}), drawn), 0) << c.what << ": nothing drawn";
    }
    // Nothing to draw draws nothing and keeps the copy.
    fitted.draw(nullptr, {}, 0, 0, 10, 10, 1);
    EXPECT_EQ(fitted.copies(), 4);
}

TEST(AskMarquee, ExamplesAndOffsets)
{
    const auto& rows = AskMarquee::rows();
    EXPECT_EQ(rows[0][0].label, "What's due this week?");
    EXPECT_EQ(rows[0][0].glyph, "calendar-days");
    EXPECT_EQ(rows[1][4].label, "Explain it like I'm new");
    EXPECT_EQ(rows[1][2].who, AskMarquee::Crew::yat);
    EXPECT_EQ(AskMarquee::color(AskMarquee::Crew::dov), Rgba::rgb(168, 210, 237));

    // The second argument is the strip's width. Until it is known the offset is zero, since there
    // is no length to wrap at.
    EXPECT_EQ(AskMarquee::offset(1234.5, 0, false, false), 0) << "not measured yet";
    EXPECT_EQ(AskMarquee::offset(1234.5, 500, false, true), 0) << "still";
    EXPECT_EQ(AskMarquee::offset(1234.5, 500, true, true), 0);
    // At t0 = 1000 s the strip is at its start (20000 is a multiple of 500).
    EXPECT_NEAR(AskMarquee::offset(1030, 500, false, false), -100, 1e-9);
    EXPECT_NEAR(AskMarquee::offset(1030, 500, true, false), -400, 1e-9);
    // 200 seconds cover 4000 units, more than seven widths, so the wrap is crossed several times
    // in both directions. Each range leaves out one end, because 0 and one full width to the left
    // are the same point of the loop.
    for (double t = 0; t < 200; t += 0.37) {
        double normal = AskMarquee::offset(t, 513.25, false, false);
        double reversed = AskMarquee::offset(t, 513.25, true, false);
        EXPECT_TRUE(normal > -513.25 && normal <= 0) << t << " " << normal;
        EXPECT_TRUE(reversed >= -513.25 && reversed < 0) << t << " " << reversed;
    }
    // The clock is the reference date's: about 26 years of seconds today.
    EXPECT_GT(AskMarquee::referenceSeconds(), 25.0 * 365 * 86400);
}
