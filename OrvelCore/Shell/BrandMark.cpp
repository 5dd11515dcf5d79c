/*
 * Draws the brand's glyph, tile, wordmark lockup and app icon with cairo, and writes the icon as a
 * set of PNG files. The outlines are SVG path strings, parsed on first use and shared from then
 * on. The tile, lockup and menu bar images are returned as VectorImage values whose draw function
 * repaints the shapes for the context it is given. The drawings with a shadow go through
 * paintShadow, which must run before the shape's own path is built and filled. The files come
 * about through writeIconset, which calls png for each size, which in turn calls drawAppIcon on a
 * fresh bitmap.
 */
#include "OrvelCore/Shell/BrandMark.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Shell/AppResources.h"
#include "OrvelCore/Shell/PathDrawing.h"
#include "OrvelCore/Shell/SVGPath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace orvel {

namespace {

// The glyph: a ring with a spark in it (drawn by tools/brand/outlines.py).
constexpr std::string_view glyphPathData =
    "M35.25 0C53.16612 0 67.69 13.24789 67.69 29.59C67.69 45.93211 53.16612 59.18 35.25 59.18C17.33388 59"
    ".18 2.81 45.93211 2.81 29.59C2.81 13.24789 17.33388 0 35.25 0ZM35.25 10.99C46.95844 10.99 56.45 19.3"
    "175 56.45 29.59C56.45 39.8625 46.95844 48.19 35.25 48.19C23.54156 48.19 14.05 39.8625 14.05 29.59C14"
    ".05 19.3175 23.54156 10.99 35.25 10.99ZM35.25 16.49C35.125 26.615 37.625 29.115 47.75 28.99C37.625 2"
    "8.865 35.125 31.365 35.25 41.49C35.375 31.365 32.875 28.865 22.75 28.99C32.875 29.115 35.375 26.615 "
    "35.25 16.49ZM46.75 16.19C47.96503 16.19 48.95 17.17497 48.95 18.39C48.95 19.60503 47.96503 20.59 46."
    "75 20.59C45.53497 20.59 44.55 19.60503 44.55 18.39C44.55 17.17497 45.53497 16.19 46.75 16.19Z";

// The letters of the wordmark, last to first (drawn by tools/brand/outlines.py).
constexpr std::array<std::string_view, 5> wordmarkLetters{
    // "l"
    "M236.631 7.70117L245.631 7.70117L245.631 67.7179L236.631 67.7179Z",
    // "e"
    "M227.55484 60.21644L226.03859 61.99275L224.34601 63.56249L222.5 64.90443L220.52552 66.00044L218.4492"
    "6 66.83568L216.29932 67.39886L214.10475 67.68237L211.89525 67.68237L209.70068 67.39886L207.55074 66."
    "83568L205.47448 66.00044L203.5 64.90443L201.65399 63.56249L199.96141 61.99275L198.44516 60.21644L197"
    ".12573 58.25759L196.02098 56.14268L195.14584 53.90032L194.51215 51.56083L194.12847 49.15585L194 46.7"
    "179L194.12847 44.27995L194.51215 41.87497L195.14584 39.53548L196.02098 37.29312L197.12573 35.17821L1"
    "98.44516 33.21936L199.96141 31.44305L201.65399 29.87331L203.5 28.53137L205.47448 27.43536L207.55074 "
    "26.60012L209.70068 26.03694L211.89525 25.75343L214.10475 25.75343L216.29932 26.03694L218.44926 26.60"
    "012L220.52552 27.43536L222.5 28.53137L224.34601 29.87331L226.03859 31.44305L227.55484 33.21936L228.8"
    "7427 35.17821L229.97902 37.29312L230.85416 39.53548L231.48785 41.87497L231.87153 44.27995L232 46.717"
    "9L224 46.7179L223.92562 45.32479L223.70349 43.95051L223.33662 42.61366L222.82996 41.33231L222.19037 "
    "40.12379L221.42649 39.00445L220.54866 37.98942L219.56874 37.09242L218.5 36.3256L217.35688 35.69931L2"
    "16.15484 35.22203L214.91013 34.90021L213.63959 34.7382L212.36041 34.7382L211.08987 34.90021L209.8451"
    "6 35.22203L208.64312 35.69931L207.5 36.3256L206.43126 37.09242L205.45134 37.98942L204.57351 39.00445"
    "L203.80963 40.12379L203.17004 41.33231L202.66338 42.61366L202.29651 43.95051L202.07438 45.32479L202 "
    "46.7179L202.07438 48.11101L202.29651 49.48529L202.66338 50.82214L203.17004 52.10349L203.80963 53.312"
    "01L204.57351 54.43135L205.45134 55.44638L206.43126 56.34338L207.5 57.1102L208.64312 57.73649L209.845"
    "16 58.21377L211.08987 58.53559L212.36041 58.6976L213.63959 58.6976L214.91013 58.53559L216.15484 58.2"
    "1377L217.35688 57.73649L218.5 57.1102L219.56874 56.34338L220.54866 55.44638L221.42649 54.43135ZM196 "
    "42.7179L231.4 42.7179L231.4 50.2179L196 50.2179Z",
    // "v"
    "M162 25.7179L171.4 25.7179L177 52.7179L182.6 25.7179L192 25.7179L182.2 67.7179L171.8 67.7179Z",
    // "r"
    "M135.77 25.7179L144.77 25.7179L144.77 67.7179L135.77 67.7179ZM135.77 38.7179L135.88122 37.02106L136."
    "21296 35.35325L136.75957 33.74302L137.51167 32.2179L138.45641 30.804L139.57761 29.52551L140.8561 28."
    "40431L142.27 27.45957L143.79512 26.70747L145.40535 26.16086L147.07316 25.82912L148.77 25.7179L150.46"
    "684 25.82912L152.13465 26.16086L153.74488 26.70747L155.27 27.45957L156.6839 28.40431L157.96239 29.52"
    "551L159.08359 30.804L160.02833 32.2179L152.2341 36.7179L151.94341 36.28285L151.59843 35.88947L151.20"
    "505 35.54449L150.77 35.2538L150.30073 35.02238L149.80528 34.8542L149.2921 34.75212L148.77 34.7179L14"
    "8.2479 34.75212L147.73472 34.8542L147.23927 35.02238L146.77 35.2538L146.33495 35.54449L145.94157 35."
    "88947L145.59659 36.28285L145.3059 36.7179L145.07448 37.18717L144.9063 37.68262L144.80422 38.1958L144"
    ".77 38.7179Z",
    // "O"
    "M131.7725 37.70954L131.6473 40.65087L131.27292 43.56388L130.65295 46.4205L129.79337 49.19324L128.702"
    "45 51.85538L127.39071 54.38129L125.87077 56.74664L124.15728 58.92865L122.26673 60.90631L120.21733 62"
    ".66058L118.02882 64.17455L115.72227 65.43365L113.3199 66.42575L110.84485 67.1413L108.32095 67.5734L1"
    "05.7725 67.7179L103.22405 67.5734L100.70015 67.1413L98.2251 66.42575L95.82273 65.43365L93.51618 64.1"
    "7455L91.32767 62.66058L89.27827 60.90631L87.38772 58.92865L85.67423 56.74664L84.15429 54.38129L82.84"
    "255 51.85538L81.75163 49.19324L80.89205 46.4205L80.27208 43.56388L79.8977 40.65087L79.7725 37.70954L"
    "79.8977 34.7682L80.27208 31.85519L80.89205 28.99857L81.75163 26.22583L82.84255 23.56369L84.15429 21."
    "03778L85.67423 18.67243L87.38772 16.49042L89.27827 14.51276L91.32767 12.75849L93.51618 11.24452L95.8"
    "2273 9.98542L98.2251 8.99332L100.70015 8.27777L103.22405 7.84567L105.7725 7.70117L108.32095 7.84567L"
    "110.84485 8.27777L113.3199 8.99332L115.72227 9.98542L118.02882 11.24452L120.21733 12.75849L122.26673"
    " 14.51276L124.15728 16.49042L125.87077 18.67243L127.39071 21.03778L128.70245 23.56369L129.79337 26.2"
    "2583L130.65295 28.99857L131.27292 31.85519L131.6473 34.7682ZM122.7725 37.70953L122.69064 35.65036L12"
    "2.44585 33.61101L122.04049 31.61113L121.47845 29.66998L120.76516 27.80626L119.90748 26.03791L118.913"
    "68 24.38197L117.79332 22.85438L116.55719 21.46985L115.21719 20.24172L113.78624 19.18181L112.27812 18"
    ".30034L110.70734 17.60578L109.08904 17.10484L107.43879 16.80233L105.7725 16.70117L104.10621 16.80233"
    "L102.45596 17.10484L100.83766 17.60578L99.26688 18.30034L97.75876 19.18181L96.32781 20.24172L94.9878"
    "1 21.46985L93.75168 22.85438L92.63132 24.38197L91.63752 26.03791L90.77984 27.80626L90.06655 29.66998"
    "L89.50451 31.61113L89.09915 33.61101L88.85436 35.65036L88.7725 37.70954L88.85436 39.76871L89.09915 4"
    "1.80806L89.50451 43.80794L90.06655 45.74909L90.77984 47.61281L91.63752 49.38116L92.63132 51.0371L93."
    "75168 52.56469L94.98781 53.94922L96.32781 55.17735L97.75876 56.23726L99.26688 57.11873L100.83766 57."
    "81329L102.45596 58.31423L104.10621 58.61674L105.7725 58.7179L107.43879 58.61674L109.08904 58.31423L1"
    "10.70734 57.81329L112.27812 57.11873L113.78624 56.23726L115.21719 55.17735L116.55719 53.94922L117.79"
    "332 52.56469L118.91368 51.0371L119.90748 49.38116L120.76516 47.61281L121.47845 45.74909L122.04049 43"
    ".80794L122.44585 41.80806L122.69064 39.76871Z",
};

void setColor(cairo_t* cr, const BrandColor& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Only builds the path and selects the fill rule; the caller still sets a colour and calls
// cairo_fill. That lets paintShadow take it as a shape.
void fillGlyph(cairo_t* cr)
{
    cairo_new_path(cr);
    appendPath(cr, BrandMark::glyph());
    // Even-odd leaves the inside of the ring open and fills the spark and dot within it, whichever
    // way the contours run. It stays set on the context, so callers wrap this in cairo_save and
    // cairo_restore.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
}

// Three passes of a box blur approximate a Gaussian of deviation `sigma`
// (pixels), over an 8-bit alpha image.
void blurAlpha(cairo_surface_t* surface, double sigma)
{
    // So small a deviation would not show, and the radius below is at least 1, which would blur
    // far too much.
    if (sigma < 0.25)
        return;
    // Cairo requires a flush before its pixels are touched directly, and cairo_surface_mark_dirty
    // after they were changed.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // A box of width w has the variance (w * w - 1) / 12, so three of them reach sigma when w =
    // sqrt(4 * sigma * sigma + 1), and the radius is (w - 1) / 2. For sigma 2 that gives w = 4.12
    // and a radius of 1.56, rounded to 2, thus a box of 5 pixels.
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1) - 1) / 2)));
    // Long enough for a row or a column, as both kinds of pass share it.
    std::vector<unsigned char> line(static_cast<size_t>(std::max(w, h)));
    // Blurs `count` lines of `length` pixels in place; `at` maps line and position to a pixel, so
    // the same code serves rows and columns.
    auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            // The line is copied first because the loop below overwrites pixels that later windows
            // still have to read.
            for (int j = 0; j < length; ++j)
                line[j] = at(i, j);
            // The sum for the window around pixel 0. Positions outside the line count as 0, here
            // and below, so the alpha fades out towards the border of the image.
            int sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += (k >= 0 && k < length) ? line[k] : 0;
            const int width = 2 * radius + 1;
            for (int j = 0; j < length; ++j) {
                // Adding half the width rounds to nearest. The sum is at most 255 * width, so the
                // result never exceeds 255.
                at(i, j) = static_cast<unsigned char>((sum + width / 2) / width);
                // Moves the window one pixel on by adding the pixel that enters and subtracting
                // the one that leaves, so the cost per pixel does not depend on the radius.
                int out = j - radius, in = j + radius + 1;
                sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int n = 0; n < 3; ++n) {
        // Rows first, then columns. Rows are addressed by the stride, since cairo may pad them
        // beyond the width.
        pass(h, w, [&](int y, int x) -> unsigned char& { return data[y * stride + x]; });
        pass(w, h, [&](int x, int y) -> unsigned char& { return data[y * stride + x]; });
    }
    cairo_surface_mark_dirty(surface);
}

// Cairo's write callback for PNG output. It is called with one chunk after another, so it appends
// to the string behind `closure`.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Offset, blur and opacity of the shadow under the glyph. paintShadow does not scale the distances
// by the context's transform, so they stay the same at every size of the tile.
constexpr BrandMark::Shadow glyphShadow{0, 3.9444195428059166, 6.118332586284177, 0.35};

} // namespace

const Path& BrandMark::glyph()
{
    static const Path path = SVGPath::parse(glyphPathData);
    return path;
}

const std::array<std::string_view, 5>& BrandMark::wordmarkPathData() { return wordmarkLetters; }

const Path& BrandMark::wordmark()
{
    // Joins the letters into one path so that the word is painted by a single fill. The path is
    // built on the first call, and callers get a reference to that one object.
    static const Path path = [] {
        Path all;
        for (auto data : wordmarkLetters) {
            const Path letter = SVGPath::parse(data);
            for (const auto& e : letter.elements()) {
                switch (e.kind) {
                case Path::Kind::move: all.moveTo(e.points[0]); break;
                case Path::Kind::line: all.lineTo(e.points[0]); break;
                case Path::Kind::quadCurve: all.quadCurveTo(e.points[0], e.points[1]); break;
                case Path::Kind::cubicCurve: all.curveTo(e.points[0], e.points[1], e.points[2]); break;
                case Path::Kind::close: all.closeSubpath(); break;
                }
            }
        }
        return all;
    }();
    return path;
}

// Adds a rectangle with circular corners to the current path without clearing what is there.
// Cairo's angles grow from +x towards +y, which is clockwise with y running down, and each
// cairo_arc draws the straight edge from the end of the arc before it.
void BrandMark::roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Keeps opposite corners from overlapping: a 20 by 10 rectangle with r = 8 gets r = 5, so its
    // short sides become half circles.
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void BrandMark::continuousRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Each corner runs 1.52866 r along its edges in three cubics, so that
    // the curvature grows smoothly from the straight edge instead of jumping
    // to 1/r as a circular arc does.
    const double limit = std::min(w, h) / 2;
    // A corner may use at most half of the shorter side. If it would need more, the radius shrinks
    // with it, so the proportions of the curve hold. The app icon at 1024 has sides of 824 and r =
    // 185.4, so a is 283.4, below the limit of 412.
    const double a = std::min(1.52866 * r, limit);
    r = a / 1.52866;
    const double p1 = 1.08849 * r, p2 = 0.86840 * r, p3 = 0.63149 * r, p4 = 0.07491 * r, p5 = 0.37282 * r,
                 p6 = 0.16906 * r;
    // Corner points in a frame where the corner is at the origin, the edge
    // before it runs along -x and the edge after it along +y.
    auto corner = [&](double cx, double cy, double ux, double uy, double vx, double vy) {
        // (u, v): unit vectors from the corner back along the incoming edge
        // and forward along the outgoing edge.
        auto P = [&](double s, double t) { return std::pair{cx + ux * s + vx * t, cy + uy * s + vy * t}; };
        // The line to the start of the curve is the straight edge left over from the corner
        // before.
        auto [x0, y0] = P(a, 0);
        cairo_line_to(cr, x0, y0);
        auto c = [&](double s1, double t1, double s2, double t2, double s3, double t3) {
            auto [ax, ay] = P(s1, t1);
            auto [bx, by] = P(s2, t2);
            auto [ex, ey] = P(s3, t3);
            cairo_curve_to(cr, ax, ay, bx, by, ex, ey);
        };
        // The three cubics mirror each other about the corner's diagonal: the third is the first
        // with s and t swapped and reversed, and the middle one is its own mirror image.
        c(p1, 0, p2, 0, p3, p4);
        c(p5, p6, p6, p5, p4, p3);
        c(0, p2, 0, p1, 0, a);
    };
    cairo_new_sub_path(cr);
    // This is also where the last corner ends, so the path closes without an extra edge. The
    // corners must stay in clockwise order, since each draws the edge that leads to it.
    cairo_move_to(cr, x + a, y);
    corner(x + w, y, -1, 0, 0, 1);     // top right
    corner(x + w, y + h, 0, -1, -1, 0); // bottom right
    corner(x, y + h, 1, 0, 0, -1);     // bottom left
    corner(x, y, 0, 1, 1, 0);          // top left
    cairo_close_path(cr);
}

// Paints the blurred shadow of `shape`, but not the shape itself. `shape` is called twice, once to
// measure and once to fill the mask, so it must only build a path. Offset and blur are in device
// units before the surface's device scale, untouched by the current transform.
void BrandMark::paintShadow(cairo_t* cr, const std::function<void(cairo_t*)>& shape, cairo_fill_rule_t rule,
                            Shadow shadow)
{
    if (shadow.opacity <= 0)
        return;
    double ds = 1, dsy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &ds, &dsy);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);

    // The shape's extents in device units.
    cairo_save(cr);
    // The path is not part of the state that cairo_save keeps, so a path the caller had begun is
    // lost here.
    cairo_new_path(cr);
    shape(cr);
    double x1, y1, x2, y2;
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    cairo_new_path(cr);
    cairo_restore(cr);
    // The extents come back in user space. All four corners are transformed because under a
    // rotation any of them can become the outermost.
    double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        double x = xs[i], y = ys[i];
        cairo_matrix_transform_point(&ctm, &x, &y);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // An empty path has no area and so casts no shadow; written this way, the test also stops on
    // NaN.
    if (!(maxX > minX) || !(maxY > minY))
        return;
    // The deviation is half the blur, so this leaves room for three deviations and one unit more.
    // The app icon at 1024 has a blur of 22, which gives a pad of 34 and a mask about 892 wide.
    const double pad = 1.5 * shadow.blur + 1;
    minX -= pad, minY -= pad, maxX += pad, maxY += pad;
    const int pw = static_cast<int>(std::ceil((maxX - minX) * ds)), ph = static_cast<int>(std::ceil((maxY - minY) * ds));
    // A mask over 8192 pixels on a side is not made; the shadow is then left out while the caller
    // still draws its shape.
    if (pw <= 0 || ph <= 0 || pw > 8192 || ph > 8192)
        return;

    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, pw, ph);
    cairo_surface_set_device_scale(mask, ds, ds);
    cairo_t* m = cairo_create(mask);
    // The shape goes through the caller's transform first and is then shifted, so the padded
    // extents begin at the mask's origin.
    cairo_translate(m, -minX, -minY);
    cairo_transform(m, &ctm);
    shape(m);
    // Set after `shape` has run, because a shape such as fillGlyph selects a rule of its own.
    cairo_set_fill_rule(m, rule);
    cairo_set_source_rgb(m, 0, 0, 0);
    cairo_fill(m);
    cairo_destroy(m);
    // A blur of b spreads the shadow over about b: a deviation of b / 2.
    blurAlpha(mask, shadow.blur * ds / 2);

    cairo_save(cr);
    // The mask is already in device units, so the transform must not apply again. The caller's
    // clip still does, which is what holds the glyph's shadow inside the tile.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, shadow.opacity);
    cairo_mask_surface(cr, mask, minX + shadow.dx, minY + shadow.dy);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

// Sizes are in hundredths of the side. With side 100 the corner radius is 22.37 and the glyph
// covers about x 20.42 to 78.32 and y 23.55 to 76.36.
void BrandMark::drawTile(cairo_t* cr, Point origin, double side, bool iconShadow)
{
    cairo_save(cr);
    cairo_translate(cr, origin.x, origin.y);
    const double u = side / 100;
    auto square = [side, u](cairo_t* c) { roundedRect(c, 0, 0, side, side, 22.37 * u); };

    if (iconShadow)
        paintShadow(cr, square, CAIRO_FILL_RULE_WINDING, {0, 1.2 * u, 3.5 * u, 0.3});

    // Needed when no shadow was painted, since the caller's path could otherwise be filled along
    // with the tile.
    cairo_new_path(cr);
    square(cr);
    setColor(cr, tileColor);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);

    cairo_save(cr);
    square(cr);
    cairo_clip(cr);
    cairo_translate(cr, 17.91 * u, 23.55 * u);
    cairo_scale(cr, 0.8924 * u, 0.8924 * u);
    paintShadow(cr, fillGlyph, CAIRO_FILL_RULE_EVEN_ODD, glyphShadow);
    fillGlyph(cr);
    setColor(cr, glyphColor);
    cairo_fill(cr);
    cairo_restore(cr);

    cairo_restore(cr);
}

VectorImage BrandMark::tileImage(double size, double inset)
{
    VectorImage image;
    image.width = image.height = size;
    image.draw = [inset](cairo_t* cr, double w, double) {
        if (!cr)
            return false;
        // The inset stays fixed while the tile takes the rest of the drawn width: an inset of 10
        // drawn at 200 gives a side of 180. Only an inset leaves a margin for the shadow to fall
        // on, so without one it is left out.
        drawTile(cr, {inset, inset}, w - 2 * inset, inset > 0);
        return true;
    };
    return image;
}

// Rounds up to whole units so that the last letter is not cut off: a height of 34 needs 119.08 and
// gets 120. The small subtraction keeps a rounding error from adding a unit to an exact width.
double BrandMark::lockupWidth(double height) { return std::ceil(238.1585 * height / 68 - 1e-9); }

VectorImage BrandMark::lockupImage(double height, BrandColor color)
{
    VectorImage image;
    image.width = lockupWidth(height);
    image.height = height;
    image.accessibilityDescription = "Orvel";
    const double s = height / 68;
    image.draw = [s, color](cairo_t* cr, double, double) {
        if (!cr)
            return false;
        cairo_save(cr);
        cairo_scale(cr, s, s);
        // The tile as in drawTile, worked out for a side of 59.3: 22.37 * 0.593 = 13.26541, and
        // likewise the glyph's offset and scale below. A change to the proportions there has to be
        // made here too.
        auto square = [](cairo_t* c) { roundedRect(c, 0, 0, 59.3, 59.3, 13.26541); };
        cairo_new_path(cr);
        square(cr);
        setColor(cr, tileColor);
        cairo_fill(cr);

        cairo_save(cr);
        square(cr);
        cairo_clip(cr);
        cairo_translate(cr, 10.62063, 13.96515);
        cairo_scale(cr, 0.5291932, 0.5291932);
        paintShadow(cr, fillGlyph, CAIRO_FILL_RULE_EVEN_ODD, glyphShadow);
        fillGlyph(cr);
        setColor(cr, glyphColor);
        cairo_fill(cr);
        cairo_restore(cr);

        // Moves the word towards the tile. The "O" then starts at 79.7725 - 7.4725 = 72.3, 13
        // units after the tile, and the "l" ends at 245.631 - 7.4725 = 238.1585, the width that
        // lockupWidth uses.
        cairo_translate(cr, -7.4725, 0);
        cairo_new_path(cr);
        appendPath(cr, wordmark());
        // The "r" and the "e" are made of overlapping contours that run the same way; the even-odd
        // rule would cut holes where they cross. The inner contour of the "O" runs the other way
        // and so stays open.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        setColor(cr, color);
        cairo_fill(cr);
        cairo_restore(cr);
        return true;
    };
    return image;
}

VectorImage BrandMark::menuBarImage(double size)
{
    VectorImage image;
    image.width = image.height = size;
    image.isTemplate = true;
    image.accessibilityDescription = "Orvel";
    image.draw = [](cairo_t* cr, double w, double h) {
        if (!cr)
            return false;
        const double s = w / 72;
        cairo_save(cr);
        // Centres the glyph in both directions. Its path starts at x = 2.81 and not at 0, so that
        // margin is taken off as well.
        cairo_translate(cr, (w - glyphWidth * s) / 2 - glyphMinX * s, (h - glyphHeight * s) / 2);
        cairo_scale(cr, s, s);
        fillGlyph(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
        cairo_restore(cr);
        return true;
    };
    return image;
}

VectorImage::Surface BrandMark::iconArt() { return iconArt(AppResources::bundle() / "Brand" / "Art" / "icon-1024.png"); }

VectorImage::Surface BrandMark::iconArt(const std::filesystem::path& file)
{
    VectorImage::Surface art(cairo_image_surface_create_from_png(file.c_str()));
    // Cairo reports a missing or unreadable file through the status of the surface it returns, not
    // with a null pointer.
    if (cairo_surface_status(art.get()) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(art.get()) <= 0)
        throw RuntimeError("The icon art (Resources/Brand/Art/icon-1024.png) is missing");
    return art;
}

BrandMark::AppIconGeometry BrandMark::appIconGeometry(double c)
{
    // The proportions are given on a canvas of 1024. A canvas of 512 gets a body of 412, an inset
    // of 50, a radius of 92.7, a shadow offset of 5 and a blur of 11. Nothing is rounded to whole
    // pixels.
    const double body = 824 * c / 1024;
    return {body, (c - body) / 2, 185.4 * c / 1024, 10 * c / 1024, 22 * c / 1024};
}

void BrandMark::drawAppIcon(cairo_surface_t* art, cairo_t* cr, double c)
{
    const auto [body, inset, radius, shadowOffset, shadowBlur] = appIconGeometry(c);
    auto shape = [=](cairo_t* k) { continuousRoundedRect(k, inset, inset, body, body, radius); };

    cairo_save(cr);
    // The shadow falls below the body (the bitmap's y runs down here).
    paintShadow(cr, shape, CAIRO_FILL_RULE_WINDING, {0, shadowOffset, shadowBlur, 0.3});
    cairo_new_path(cr);
    shape(cr);
    // The tile colour lies under the art and shows wherever the art is transparent.
    setColor(cr, tileColor);
    cairo_fill(cr);
    cairo_restore(cr);

    cairo_save(cr);
    cairo_new_path(cr);
    shape(cr);
    cairo_clip(cr);
    const double aw = cairo_image_surface_get_width(art), ah = cairo_image_surface_get_height(art);
    cairo_translate(cr, inset, inset);
    // The whole art is fitted to the body, not to the canvas: art 1024 wide on a canvas of 1024 is
    // scaled by 824 / 1024 = 0.805. The axes are scaled separately, so art that is not square is
    // stretched.
    cairo_scale(cr, body / aw, body / ah);
    cairo_set_source_surface(cr, art, 0, 0);
    // Filter and extend belong to the pattern that cairo_set_source_surface has just made, so they
    // must be set after it. Padding repeats the art's edge pixels, so that the filter does not mix
    // in transparency at the border.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, aw, ah);
    cairo_fill(cr);
    cairo_restore(cr);
}

std::string BrandMark::png(int side, cairo_surface_t* art)
{
    VectorImage::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    // A side of 0 is tested for by itself, since cairo accepts an empty image.
    if (side <= 0 || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw RuntimeError("Could not make a bitmap");
    cairo_t* cr = cairo_create(surface.get());
    drawAppIcon(art, cr, side);
    // A cairo context keeps its first error, so one check after all the drawing is enough, but it
    // must be read before the context is destroyed.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS)
        throw RuntimeError("Could not draw the icon");
    std::string data;
    if (cairo_surface_write_to_png_stream(surface.get(), appendToString, &data) != CAIRO_STATUS_SUCCESS)
        throw RuntimeError("Could not encode a PNG");
    return data;
}

const std::vector<BrandMark::IconFile>& BrandMark::iconsetFiles()
{
    static const std::vector<IconFile> files = [] {
        std::vector<IconFile> list;
        for (int size : {16, 32, 128, 256, 512}) {
            std::string base = "icon_" + std::to_string(size) + "x" + std::to_string(size);
            list.push_back({base + ".png", size});
            list.push_back({base + "@2x.png", size * 2});
        }
        return list;
    }();
    return files;
}

void BrandMark::writeIconset(const std::filesystem::path& folder)
{
    // The art is loaded once for all the files, and before the folder is created, so missing art
    // leaves nothing behind on disk.
    auto art = iconArt();
    writeIconset(folder, art.get());
}

// Writes the files in order and replaces those that exist. The first failure throws, and the files
// written until then stay.
void BrandMark::writeIconset(const std::filesystem::path& folder, cairo_surface_t* art)
{
    std::filesystem::create_directories(folder);
    for (const auto& file : iconsetFiles()) {
        std::string data = png(file.pixels, art);
        std::filesystem::path target = folder / file.name;
        FILE* out = std::fopen(target.c_str(), "wb");
        bool ok = out && std::fwrite(data.data(), 1, data.size(), out) == data.size();
        // Saved at once because fclose may change errno.
        int error = errno;
        // The file is closed even after a failed write. Buffered data may reach the disk only
        // here, so a failing fclose counts as a failed write, but it does not replace an earlier
        // error.
        if (out && std::fclose(out) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok)
            throw std::filesystem::filesystem_error("Could not write the icon", target,
                                                    std::error_code(error, std::generic_category()));
    }
}

} // namespace orvel
