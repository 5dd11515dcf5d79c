/*
 * Reads SVG path data into a path. The tokenizer hands out numbers and flags, and the parser loops
 * over them, one command with one set of arguments at a time. Between passes it keeps the current
 * point, the subpath's start and the last curve's control, which relative, closing and smooth
 * commands need. At the first thing it cannot read it stops and returns what has been built so
 * far.
 */
#include "OrvelCore/Shell/SVGPath.h"

#include <charconv>
#include <cmath>
#include <string>

namespace orvel {

namespace {

// A comma counts like white space, so several in a row are skipped as well.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

void SVGPath::Tokens::skipSeparators()
{
    while (!atEnd() && isSeparator(text_[position_]))
        ++position_;
}

// Finds where the number ends by hand, then converts just that text. Numbers may touch: "10-5"
// reads as 10 and -5, and "1.5.5" as 1.5 and .5. On failure the position is back at the number's
// first character.
std::optional<double> SVGPath::Tokens::number()
{
    skipSeparators();
    const size_t begin = position_;
    size_t p = position_;
    // Gives a null character past the end, so the scans below stop there without checks of their
    // own.
    auto at = [&](size_t i) { return i < text_.size() ? text_[i] : '\0'; };
    if (at(p) == '+' || at(p) == '-')
        ++p;
    bool digits = false;
    while (isDigit(at(p))) {
        ++p;
        digits = true;
    }
    if (at(p) == '.') {
        size_t q = p + 1;
        bool fraction = false;
        while (isDigit(at(q))) {
            ++q;
            fraction = true;
        }
        // "1." belongs to the number; a lone "." does not make one.
        if (digits || fraction) {
            p = q;
            digits = true;
        }
    }
    if (!digits) {
        position_ = begin;
        return std::nullopt;
    }
    if (at(p) == 'e' || at(p) == 'E') {
        size_t q = p + 1;
        if (at(q) == '+' || at(q) == '-')
            ++q;
        // An "e" without digits after it is left unread and does not spoil the number before it.
        if (isDigit(at(q))) {
            while (isDigit(at(q)))
                ++q;
            p = q;
        }
    }
    // The exact bytes of the number, converted in the C locale: from_chars
    // does not know a leading "+", so it is dropped first.
    std::string_view text = text_.substr(begin, p - begin);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double, such as 1e999, counts as unreadable.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        position_ = begin;
        return std::nullopt;
    }
    position_ = p;
    return value;
}

// Takes exactly one character, since flags may be written without separators: in "0110 10" the two
// flags are 0 and 1 and the end point is (10, 10). number() would swallow "0110" whole.
std::optional<bool> SVGPath::Tokens::flag()
{
    skipSeparators();
    char c = peek();
    if (c != '0' && c != '1')
        return std::nullopt;
    advance();
    return c == '1';
}

namespace {

// The arc of SVG 1.1, F.6.5 and F.6.6: from the end-point form to the
// centre form, then drawn as an arc of the unit circle. False when the
// numbers are too large to give a finite arc: the path stops there.
bool addEllipticalArc(Path& path, Point from, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
                      Point to)
{
    // With equal ends there is no chord to find a centre from, so nothing is drawn.
    if (from == to)
        return true;
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return true;
    }
    const double phi = rotationDegrees * M_PI / 180;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // Half the chord, turned below into the ellipse's own axes, so the rest can treat the ellipse
    // as unrotated.
    const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // The ellipse is too small to reach both ends and is enlarged until it just does. From (0, 0)
    // to (10, 0) with radii 1, lambda is 25 and the radii become 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    // For an enlarged ellipse the numerator should be 0, but rounding can make it slightly
    // negative; the limit keeps the root from giving NaN.
    double k = std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / (rx2 * y1 * y1 + ry2 * x1 * x1)));
    // Two ellipses pass through both ends, and the sign picks one. From (10, 0) to (0, 10) with
    // radii 10, largeArc off and sweep on, k stays 1, the centre is (0, 0), and the angles run
    // from 0 to a quarter turn.
    if (largeArc == sweep)
        k = -k;
    const double cxp = k * rx * y1 / ry, cyp = -k * ry * x1 / rx;
    const Point center{cosPhi * cxp - sinPhi * cyp + (from.x + to.x) / 2, sinPhi * cxp + cosPhi * cyp + (from.y + to.y) / 2};
    const double theta1 = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
    const double theta2 = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx);
    double delta = theta2 - theta1;
    // The difference of the two angles may go the wrong way round; a full turn brings it to the
    // direction that sweep asks for.
    if (sweep && delta < 0)
        delta += 2 * M_PI;
    else if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    // Squares of huge radii or distances overflow to infinity and then to
    // NaN, which would reach an integer conversion in the drawing.
    for (double value : {rx, ry, phi, center.x, center.y, theta1, delta})
        if (!std::isfinite(value))
            return false;
    path.addArc(center, rx, ry, phi, theta1, delta);
    return true;
}

} // namespace

Path SVGPath::parse(std::string_view data)
{
    Path path;
    Tokens tokens(data);
    Point current, start;
    char command = 0;
    enum class Curve { none, cubic, quadratic } lastCurve = Curve::none;
    Point lastControl;

    for (;;) {
        tokens.skipSeparators();
        if (tokens.atEnd())
            return path;
        char c = tokens.peek();
        // A letter sets a new command; without one the last command repeats with the next
        // arguments. "e" is left out because it belongs to numbers.
        if (isLetter(c) && c != 'e' && c != 'E') {
            command = c;
            tokens.advance();
        } else if (!command) {
            return path;
        }
        const bool relative = command >= 'a' && command <= 'z';
        // Fixed for the whole pass, so all points of a relative curve count from where the curve
        // starts, not from each other.
        const Point origin = relative ? current : Point{};
        auto point = [&]() -> std::optional<Point> {
            auto x = tokens.number();
            if (!x)
                return std::nullopt;
            auto y = tokens.number();
            if (!y)
                return std::nullopt;
            return Point{origin.x + *x, origin.y + *y};
        };

        // Setting this bit makes a capital letter small, so both forms share a case; relative
        // already holds the difference.
        switch (command | 0x20) { // lower case
        case 'm': {
            auto p = point();
            if (!p)
                return path;
            path.moveTo(*p);
            current = start = *p;
            // Further pairs after a move are lines: "m 1 1 2 0" moves to (1, 1) and draws to (3,
            // 1).
            command = relative ? 'l' : 'L';
            lastCurve = Curve::none;
            break;
        }
        case 'l': {
            auto p = point();
            if (!p)
                return path;
            path.lineTo(*p);
            current = *p;
            lastCurve = Curve::none;
            break;
        }
        case 'h': {
            auto x = tokens.number();
            if (!x)
                return path;
            current = {relative ? current.x + *x : *x, current.y};
            path.lineTo(current);
            lastCurve = Curve::none;
            break;
        }
        case 'v': {
            auto y = tokens.number();
            if (!y)
                return path;
            current = {current.x, relative ? current.y + *y : *y};
            path.lineTo(current);
            lastCurve = Curve::none;
            break;
        }
        case 'c': {
            auto c1 = point();
            // Each point is read only if the one before it was, so an incomplete set of arguments
            // adds nothing to the path.
            auto c2 = c1 ? point() : std::nullopt;
            auto end = c2 ? point() : std::nullopt;
            if (!end)
                return path;
            path.curveTo(*c1, *c2, *end);
            current = *end;
            lastControl = *c2;
            lastCurve = Curve::cubic;
            break;
        }
        case 's': {
            auto c2 = point();
            auto end = c2 ? point() : std::nullopt;
            if (!end)
                return path;
            // The last control mirrored through the current point: with (8, 3) and a current point
            // of (10, 0) it is (12, -3). After anything but a cubic curve the current point itself
            // serves.
            Point c1 = lastCurve == Curve::cubic ? Point{2 * current.x - lastControl.x, 2 * current.y - lastControl.y}
                                                 : current;
            path.curveTo(c1, *c2, *end);
            current = *end;
            lastControl = *c2;
            lastCurve = Curve::cubic;
            break;
        }
        case 'q': {
            auto control = point();
            auto end = control ? point() : std::nullopt;
            if (!end)
                return path;
            path.quadCurveTo(*control, *end);
            current = *end;
            lastControl = *control;
            lastCurve = Curve::quadratic;
            break;
        }
        case 't': {
            auto end = point();
            if (!end)
                return path;
            Point control = lastCurve == Curve::quadratic
                                ? Point{2 * current.x - lastControl.x, 2 * current.y - lastControl.y}
                                : current;
            path.quadCurveTo(control, *end);
            current = *end;
            // The mirrored control is kept, so a chain of these commands goes on mirroring from
            // one curve to the next.
            lastControl = control;
            lastCurve = Curve::quadratic;
            break;
        }
        case 'a': {
            auto rx = tokens.number();
            auto ry = rx ? tokens.number() : std::nullopt;
            auto rotation = ry ? tokens.number() : std::nullopt;
            auto largeArc = rotation ? tokens.flag() : std::nullopt;
            auto sweep = largeArc ? tokens.flag() : std::nullopt;
            auto end = sweep ? point() : std::nullopt;
            if (!end)
                return path;
            if (!addEllipticalArc(path, current, *rx, *ry, *rotation, *largeArc, *sweep, *end))
                return path;
            current = *end;
            lastCurve = Curve::none;
            break;
        }
        case 'z':
            path.closeSubpath();
            // A relative command after the close counts from the subpath's start.
            current = start;
            // Closing takes no arguments and cannot repeat, so a number right after it ends the
            // parse.
            command = 0;
            lastCurve = Curve::none;
            break;
        default:
            return path;
        }
    }
}

} // namespace orvel
