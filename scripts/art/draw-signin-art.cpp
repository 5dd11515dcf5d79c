// Draws the sign-in screen's pictures (the crew, Tavi's five expressions and
// the browser button's mark) into a folder, as the build's placeholders
// until an artist's files take their place.
//   usage: orvel-draw-art FOLDER
#include <cairo.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Colour {
    double r, g, b;
};
// Maps 0..255 channels to the 0..1 that cairo takes, so rgb(129, 108, 248) becomes about 0.51,
// 0.42, 0.97.
constexpr Colour rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

constexpr Colour kInk = rgb(28, 21, 71);
constexpr Colour kTavi = rgb(129, 108, 248);

// creature() picks the arms, eyes and mouth by this value, and extras() the marks above the head.
// The switches have no default, so a new value without a case there draws no eyes or mouth.
enum class Face { listening, thinking, happy, success, confused, cheering };

void fill(cairo_t* cr, Colour c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// One crew member: a soft round body, eyes, a mouth and two small arms,
// centred at (x, y) with radius r.
void creature(cairo_t* cr, double x, double y, double r, Colour body, Face face)
{
    // From here the origin is the body's centre and y grows downwards, and lengths are multiples
    // of r, so one set of numbers serves each size. The restore at the end also gives the caller
    // back its line width, caps and colour.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // Arms: up for cheering and success, resting otherwise.
    bool up = face == Face::cheering || face == Face::success;
    cairo_set_line_width(cr, r * 0.16);
    fill(cr, body);
    // The side, -1 or 1, mirrors an arm in x. An arm starts at 0.8 r, inside the body, and is
    // stroked first, so the body painted afterwards hides the joint. With r = 175 a raised arm
    // ends about 166 units above the centre, a resting one about 131 below.
    for (int side : {-1, 1}) {
        cairo_move_to(cr, side * r * 0.8, r * 0.1);
        if (up)
            cairo_curve_to(cr, side * r * 1.15, -r * 0.2, side * r * 1.2, -r * 0.6, side * r * 1.05, -r * 0.95);
        else if (face == Face::thinking && side == 1)
            cairo_curve_to(cr, r * 0.9, r * 0.5, r * 0.5, r * 0.55, r * 0.35, r * 0.35);
        else
            cairo_curve_to(cr, side * r * 1.05, r * 0.35, side * r * 1.0, r * 0.6, side * r * 0.85, r * 0.75);
        cairo_stroke(cr);
    }

    // Body with a lighter belly and a shadow line.
    cairo_pattern_t* shade = cairo_pattern_create_radial(-r * 0.3, -r * 0.4, r * 0.1, 0, 0, r * 1.1);
    // The lighter colour is capped at 1: kTavi's blue of 0.97 plus 0.12 would pass it. The
    // gradient's inner circle sits up and to the left, so the body looks lit from there.
    cairo_pattern_add_color_stop_rgb(shade, 0, std::min(1.0, body.r + 0.12), std::min(1.0, body.g + 0.12),
                                     std::min(1.0, body.b + 0.12));
    cairo_pattern_add_color_stop_rgb(shade, 1, body.r * 0.82, body.g * 0.82, body.b * 0.82);
    // Cairo fixes path points as they are added, so the scale flattens only the outline, to 0.95 r
    // above and below the centre; undoing it before the source is set leaves the gradient round.
    cairo_save(cr);
    cairo_scale(cr, 1, 0.95);
    cairo_arc(cr, 0, 0, r, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);

    // Feet.
    fill(cr, {body.r * 0.75, body.g * 0.75, body.b * 0.75});
    for (int side : {-1, 1}) {
        cairo_save(cr);
        cairo_translate(cr, side * r * 0.38, r * 0.9);
        cairo_scale(cr, r * 0.26, r * 0.12);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_fill(cr);
    }

    // Eyes.
    double ey = -r * 0.18, ex = r * 0.34, er = r * 0.15;
    fill(cr, kInk);
    cairo_set_line_width(cr, r * 0.07);
    for (int side : {-1, 1}) {
        double cx = side * ex;
        switch (face) {
        case Face::happy:
        case Face::success:
        case Face::cheering:
            // With y downwards, angles from 1.1 to 1.9 pi pass over the top of the circle, which
            // gives an eye closed in a smile.
            cairo_arc(cr, cx, ey + er * 0.4, er * 0.9, M_PI * 1.1, M_PI * 1.9);
            cairo_stroke(cr);
            break;
        case Face::thinking:
            cairo_arc(cr, cx, ey, er, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_arc(cr, cx + er * 0.3, ey - er * 0.45, er * 0.35, 0, 2 * M_PI);
            cairo_fill(cr);
            // The highlight changed the source to white, so ink is set again for the second eye.
            fill(cr, kInk);
            break;
        case Face::confused:
            cairo_arc(cr, cx, ey + (side < 0 ? -er * 0.2 : er * 0.2), er * (side < 0 ? 1.1 : 0.8), 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case Face::listening:
            cairo_arc(cr, cx, ey, er * 1.1, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_arc(cr, cx - er * 0.35, ey - er * 0.4, er * 0.35, 0, 2 * M_PI);
            cairo_fill(cr);
            fill(cr, kInk);
            break;
        }
    }

    // Cheeks.
    cairo_set_source_rgba(cr, 1, 0.45, 0.6, 0.35);
    for (int side : {-1, 1}) {
        cairo_arc(cr, side * r * 0.56, r * 0.08, r * 0.1, 0, 2 * M_PI);
        cairo_fill(cr);
    }

    // Mouth.
    fill(cr, kInk);
    cairo_set_line_width(cr, r * 0.07);
    switch (face) {
    case Face::happy:
    case Face::cheering:
    case Face::success:
        cairo_move_to(cr, -r * 0.22, r * 0.12);
        cairo_curve_to(cr, -r * 0.15, r * 0.4, r * 0.15, r * 0.4, r * 0.22, r * 0.12);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
    case Face::listening:
        cairo_arc(cr, 0, r * 0.14, r * 0.12, M_PI * 0.15, M_PI * 0.85);
        cairo_stroke(cr);
        break;
    case Face::thinking:
        cairo_move_to(cr, -r * 0.1, r * 0.2);
        cairo_line_to(cr, r * 0.12, r * 0.16);
        cairo_stroke(cr);
        break;
    case Face::confused:
        cairo_move_to(cr, -r * 0.2, r * 0.2);
        cairo_curve_to(cr, -r * 0.1, r * 0.1, 0, r * 0.3, r * 0.1, r * 0.2);
        cairo_curve_to(cr, r * 0.15, r * 0.15, r * 0.2, r * 0.2, r * 0.22, r * 0.22);
        cairo_stroke(cr);
        break;
    }
    cairo_restore(cr);
}

// Little extras above a face: thought dots, a question mark, sparkles.
void extras(cairo_t* cr, double x, double y, double r, Face face)
{
    // This works in the picture's coordinates, not the creature's, and both callers run it before
    // creature(), so a body covers the marks it overlaps. Listening and happy faces get nothing.
    fill(cr, kTavi);
    if (face == Face::thinking) {
        for (int i = 0; i < 3; ++i) {
            cairo_arc(cr, x + r * (0.75 + 0.22 * i), y - r * (0.9 + 0.25 * i), r * (0.06 + 0.03 * i), 0, 2 * M_PI);
            cairo_fill(cr);
        }
    } else if (face == Face::confused) {
        cairo_set_line_width(cr, r * 0.09);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        double qx = x + r * 0.95, qy = y - r * 1.05;
        // The hook starts at the left, goes over the top and ends at the lower right; the line
        // then runs in to the stem. Stroking clears the path, so the dot below is not joined to
        // it.
        cairo_arc(cr, qx, qy, r * 0.15, M_PI, M_PI * 2.4);
        cairo_line_to(cr, qx, qy + r * 0.25);
        cairo_stroke(cr);
        cairo_arc(cr, qx, qy + r * 0.42, r * 0.05, 0, 2 * M_PI);
        cairo_fill(cr);
    } else if (face == Face::success || face == Face::cheering) {
        const Colour sparks[] = {rgb(245, 158, 11), rgb(236, 72, 153), rgb(56, 189, 248), rgb(45, 212, 191)};
        for (int i = 0; i < 8; ++i) {
            // Eight sparks fan over the head from 1.1 to 1.9 pi, about 20.6 degrees apart, and
            // each is turned to point away from the centre.
            double a = M_PI * (1.1 + 0.8 * i / 7.0);
            double d = r * 1.45;
            fill(cr, sparks[i % 4]);
            cairo_save(cr);
            cairo_translate(cr, x + std::cos(a) * d, y + std::sin(a) * d);
            cairo_rotate(cr, a);
            cairo_rectangle(cr, -r * 0.05, -r * 0.02, r * 0.1, r * 0.04);
            cairo_restore(cr);
            cairo_fill(cr);
        }
    }
}

// Straight RGBA from cairo's premultiplied native-endian ARGB.
std::vector<uint8_t> rgba(cairo_surface_t* surface)
{
    // Drawing may still be pending until the flush, and the pixels are read directly below.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stepped by the stride, which may exceed 4 bytes times the width. Reading a
            // whole 32-bit value lets the shifts find alpha on top whatever the byte order.
            uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            uint8_t a = p >> 24;
            // Divides the colour by alpha with rounding: a stored 64 at alpha 128 gives (16320 +
            // 64) / 128 = 128. Alpha 0 gives 0, which avoids dividing by zero.
            auto un = [a](uint32_t c) { return uint8_t(a ? std::min(255u, (c * 255 + a / 2) / a) : 0); };
            uint8_t* o = &out[(size_t(y) * w + x) * 4];
            o[0] = un((p >> 16) & 255);
            o[1] = un((p >> 8) & 255);
            o[2] = un(p & 255);
            o[3] = a;
        }
    return out;
}

bool writeWebP(cairo_surface_t* surface, const std::string& file)
{
    auto pixels = rgba(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    uint8_t* encoded = nullptr;
    size_t size = WebPEncodeRGBA(pixels.data(), w, h, w * 4, 92, &encoded);
    if (!size)
        return false;
    FILE* out = std::fopen(file.c_str(), "wb");
    bool ok = out && std::fwrite(encoded, 1, size, out) == size;
    // Buffered bytes may only fail to reach the file at close, so its result counts too; it stands
    // first so that a short write still closes the file.
    if (out)
        ok = std::fclose(out) == 0 && ok;
    WebPFree(encoded);
    return ok;
}

bool drawTavi(const std::string& folder, const char* name, Face face)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    cairo_t* cr = cairo_create(surface);
    extras(cr, 256, 290, 175, face);
    creature(cr, 256, 300, 175, kTavi, face);
    cairo_destroy(cr);
    bool ok = writeWebP(surface, folder + "/" + name);
    cairo_surface_destroy(surface);
    return ok;
}

bool drawCrew(const std::string& folder)
{
    const int w = 1024, h = 701; // the picture's 1.4612 aspect
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    struct Member {
        double x, y, r;
        Colour colour;
    } crew[] = {
        {150, 470, 95, rgb(223, 233, 142)},  // Zub
        {305, 400, 105, rgb(243, 213, 143)}, // Oska
        {512, 360, 130, kTavi},              // Tavi
        {720, 400, 105, rgb(168, 210, 237)}, // Dov
        {875, 470, 95, rgb(239, 175, 190)},  // Kez
        {512, 590, 80, rgb(242, 194, 166)},  // Yat
    };
    extras(cr, 512, 360, 130, Face::cheering);
    // Members are painted in list order, so a later one covers its neighbour where they overlap:
    // the one at x = 512 reaches left to 382, over the one at 305, which reaches 410.
    for (const auto& m : crew)
        creature(cr, m.x, m.y, m.r, m.colour, Face::cheering);
    cairo_destroy(cr);
    bool ok = writeWebP(surface, folder + "/crew-celebrate.webp");
    cairo_surface_destroy(surface);
    return ok;
}

// A four-colour ring with a bar, standing in for the browser sign-in mark.
bool drawBrowserMark(const std::string& folder)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    const Colour arcs[] = {rgb(234, 67, 53), rgb(251, 188, 5), rgb(52, 168, 83), rgb(66, 133, 244)};
    cairo_set_line_width(cr, 11);
    for (int i = 0; i < 4; ++i) {
        fill(cr, arcs[i]);
        double from = -M_PI * 0.75 + i * M_PI * 0.45, to = from + M_PI * 0.45;
        if (i == 3)
            to = M_PI * 0.05;
        cairo_arc(cr, 32, 32, 24, from, to);
        cairo_stroke(cr);
    }
    fill(cr, arcs[3]);
    cairo_rectangle(cr, 32, 27, 24, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(surface, (folder + "/google.png").c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    // The chain stops at the first picture that fails, and those already written stay. The folder
    // must exist, since nothing here creates it.
    bool ok = drawCrew(folder) && drawTavi(folder, "tavi-listening.webp", Face::listening)
              && drawTavi(folder, "tavi-thinking.webp", Face::thinking) && drawTavi(folder, "tavi-happy.webp", Face::happy)
              && drawTavi(folder, "tavi-success.webp", Face::success)
              && drawTavi(folder, "tavi-confused.webp", Face::confused) && drawBrowserMark(folder);
    if (!ok) {
        std::fprintf(stderr, "orvel-draw-art: could not write the pictures into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
