#include "OrvelCore/Shell/SVGPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace orvel;
using Kind = Path::Kind;

namespace {

// The path as text, one element per entry: "M10,20" "L30,-40" "Q5,10 10,0"
// "C0,5 5,5 5,0" "Z".
std::string describe(const Path& path)
{
    std::ostringstream out;
    for (const auto& e : path.elements()) {
        if (out.tellp() > 0)
            out << ' ';
        out << (e.kind == Kind::move ? "M" : e.kind == Kind::line ? "L" : e.kind == Kind::quadCurve ? "Q"
                                          : e.kind == Kind::cubicCurve ? "C" : "Z");
        for (size_t i = 0; i < e.points.size(); ++i)
            out << (i ? " " : "") << e.points[i].x << ',' << e.points[i].y;
    }
    return out.str();
}

} // namespace

TEST(SVGPath, ParseTable)
{
    struct Case {
        const char* data;
        const char* expected;
    } cases[] = {
        {"M10,20L30-40", "M10,20 L30,-40"},
        {"M.5.5", "M0.5,0.5"},
        {"M1.5.5 2 2", "M1.5,0.5 L2,2"},
        {"M1. 2", "M1,2"},
        {"M0 0 10 10 20 0", "M0,0 L10,10 L20,0"},
        {"m1 1 2 2", "M1,1 L3,3"},
        {"M0 0L10 10Z5 5", "M0,0 L10,10 Z"},
        {"M0 0 1e2 3E-1", "M0,0 L100,0.3"},
        {"M0 0 1e 5", "M0,0"},
        {"M0 0X10", "M0,0"},
        {"M0 0L10", "M0,0"},
        {"M0 0Q5 10 10 0T20 0", "M0,0 Q5,10 10,0 Q15,-10 20,0"},
        {"M0 0C0 5 5 5 5 0S10 -5 10 0", "M0,0 C0,5 5,5 5,0 C5,-5 10,-5 10,0"},
        {"M0 0Q5 10 10 0S20 5 20 0", "M0,0 Q5,10 10,0 C10,0 20,5 20,0"},
        {"M0 0C0 5 5 5 5 0T10 0", "M0,0 C0,5 5,5 5,0 Q5,0 10,0"},
        {"M10 10h5v5h-10v-5", "M10,10 L15,10 L15,15 L5,15 L5,10"},
        {"M10 10H2V3", "M10,10 L2,10 L2,3"},
        {"M1 1l1 1 1 1zl2 2", "M1,1 L2,2 L3,3 Z L3,3"},
        {"", ""},
        {" \t\n\r,", ""},
        {"10 10", ""},
        {"M+1-2", "M1,-2"},
        {"M1 2\f3 4", "M1,2"},
        {"M0 0 L 1e999 0", "M0,0"},
        {"M0 0A0 5 0 0 1 10 0", "M0,0 L10,0"},
        {"M3 3A5 5 0 0 1 3 3", "M3,3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(SVGPath::parse(c.data)), c.expected) << c.data;
}

TEST(SVGPath, NumbersLeaveTheCursorWhereTheyFailed)
{
    SVGPath::Tokens tokens(" , 1e-2.5 e3 -.");
    EXPECT_EQ(tokens.number(), 0.01);
    EXPECT_EQ(tokens.number(), 0.5);
    size_t before = tokens.position();
    EXPECT_FALSE(tokens.number());
    EXPECT_EQ(tokens.position(), before + 1) << "after the separator, at the e";
    tokens.advance();
    EXPECT_EQ(tokens.number(), 3);
    EXPECT_FALSE(tokens.number()) << "a sign and a dot make no number";
}

TEST(SVGPath, ArcsEndAtTheirEndPointOnTheEllipse)
{
    auto endOf = [](const Path& p) { return p.elements().back().points.back(); };
    auto near = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y) < 1e-9; };

    // A half circle of radius 5 from (0,0) to (10,0), sweeping through y < 0
    // (sweep 1 in y-down coordinates goes clockwise on screen).
    Path half = SVGPath::parse("M0 0A5 5 0 0 1 10 0");
    ASSERT_GE(half.elements().size(), 3u);
    EXPECT_TRUE(near(endOf(half), {10, 0}));
    for (const auto& e : half.elements())
        for (const auto& p : e.points)
            EXPECT_LE(p.y, 1e-9) << "the half circle stays on one side";
    // Every curve's end lies on the circle around (5, 0).
    for (const auto& e : half.elements()) {
        if (e.kind == Kind::cubicCurve) {
            EXPECT_NEAR(std::hypot(e.points[2].x - 5, e.points[2].y), 5, 1e-9);
        }
    }

    // Radii too small to reach the end point are scaled up.
    Path small = SVGPath::parse("M0 0A1 1 0 0 0 10 0");
    EXPECT_TRUE(near(endOf(small), {10, 0}));
    for (const auto& e : small.elements()) {
        if (e.kind == Kind::cubicCurve) {
            EXPECT_NEAR(std::hypot(e.points[2].x - 5, e.points[2].y), 5, 1e-9);
        }
    }

    // The compact flag form: flags 0 and 1 run into the end point.
    Path compact = SVGPath::parse("M0 0a2 2 0 0110 10");
    EXPECT_TRUE(near(endOf(compact), {10, 10}));
    Path spaced = SVGPath::parse("M0 0a2 2 0 0 1 10 10");
    EXPECT_EQ(describe(compact), describe(spaced));

    // The large arc goes the long way round: more curve pieces.
    Path large = SVGPath::parse("M0 0A10 10 0 1 1 10 0");
    Path shortArc = SVGPath::parse("M0 0A10 10 0 0 1 10 0");
    EXPECT_GT(large.elements().size(), shortArc.elements().size());
    EXPECT_TRUE(near(endOf(large), {10, 0}));

    // A flag that is not 0 or 1 ends the parse before the arc.
    EXPECT_EQ(describe(SVGPath::parse("M0 0A5 5 0 2 1 10 0L1 1")), "M0,0");
    // A rotated ellipse still ends where it should.
    EXPECT_TRUE(near(endOf(SVGPath::parse("M0 0A8 3 30 0 0 12 5")), {12, 5}));
}

TEST(SVGPath, ArcsWithNumbersTooLargeForAnArcStopThePath)
{
    // Every element of what comes out has finite points, and the path stops
    // at the arc that cannot be drawn; the arcs before it stay.
    const char* cases[] = {
        "M0 0L1 1A1 1 0 0 1 1e308 1e308L5 5",
        "M0 0L1 1A1 1 1e308 0 1 10 0L5 5",
        "M-1e308 0L1 1A5 5 0 0 1 1e308 0L5 5",
    };
    for (const char* text : cases) {
        Path path = SVGPath::parse(text);
        for (const auto& e : path.elements())
            for (const auto& p : e.points)
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << text << ": " << describe(path);
        ASSERT_FALSE(path.elements().empty()) << text;
        EXPECT_NE(path.elements().back().points.back(), (Point{5, 5})) << text << ": nothing after the arc";
    }
    // An ordinary arc after huge but finite lines still draws.
    Path fine = SVGPath::parse("M0 0L1e300 0L0 0A5 5 0 0 1 10 0");
    Point end = fine.elements().back().points.back();
    EXPECT_NEAR(end.x, 10, 1e-9);
    EXPECT_NEAR(end.y, 0, 1e-9);
}
