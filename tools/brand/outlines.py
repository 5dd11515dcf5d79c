#!/usr/bin/env python3
"""Draws the brand glyph and the wordmark as SVG path data.

The printed strings are pasted into OrvelCore/Shell/BrandMark.cpp. The
glyph spans x 2.81 to 67.69 and y 0 to 59.18 in its own units and uses
only absolute M, C and Z (it is filled even-odd). The wordmark letters lie
in the lockup's 68-unit space, x 79.7725 to 245.631 and y 7.70117 to
67.7179, and are filled non-zero: holes run against their outlines.
"""
import math

K = 0.5522847498307936  # cubic control distance of a quarter ellipse


def f(v):
    s = f"{v:.5f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def ellipse_cubic(cx, cy, rx, ry):
    """A closed ellipse of four cubics, starting at its top."""
    p = [(cx, cy - ry), (cx + rx, cy), (cx, cy + ry), (cx - rx, cy)]
    c = [
        ((cx + K * rx, cy - ry), (cx + rx, cy - K * ry)),
        ((cx + rx, cy + K * ry), (cx + K * rx, cy + ry)),
        ((cx - K * rx, cy + ry), (cx - rx, cy + K * ry)),
        ((cx - rx, cy - K * ry), (cx - K * rx, cy - ry)),
    ]
    out = f"M{f(p[0][0])} {f(p[0][1])}"
    for i in range(4):
        (a, b), e = c[i], p[(i + 1) % 4]
        out += f"C{f(a[0])} {f(a[1])} {f(b[0])} {f(b[1])} {f(e[0])} {f(e[1])}"
    return out + "Z"


def spark(cx, cy, arm, waist):
    """A four-pointed star with curved sides."""
    pts = [(cx, cy - arm), (cx + arm, cy), (cx, cy + arm), (cx - arm, cy)]
    out = f"M{f(pts[0][0])} {f(pts[0][1])}"
    for i in range(4):
        a, b = pts[i], pts[(i + 1) % 4]
        mx, my = (a[0] + b[0]) / 2, (a[1] + b[1]) / 2
        # both controls pulled towards the centre
        c1 = (cx + (mx - cx) * waist + (a[0] - mx) * 0.2, cy + (my - cy) * waist + (a[1] - my) * 0.2)
        c2 = (cx + (mx - cx) * waist + (b[0] - mx) * 0.2, cy + (my - cy) * waist + (b[1] - my) * 0.2)
        out += f"C{f(c1[0])} {f(c1[1])} {f(c2[0])} {f(c2[1])} {f(b[0])} {f(b[1])}"
    return out + "Z"


def glyph():
    cx, cy = 2.81 + 64.88 / 2, 59.18 / 2
    return ellipse_cubic(cx, cy, 32.44, 29.59) + ellipse_cubic(cx, cy, 21.2, 18.6) + spark(cx, cy - 0.6, 12.5, 0.18) + \
        ellipse_cubic(cx + 11.5, cy - 11.2, 2.2, 2.2)


def poly(points):
    out = f"M{f(points[0][0])} {f(points[0][1])}"
    for x, y in points[1:]:
        out += f"L{f(x)} {f(y)}"
    return out + "Z"


def arc(cx, cy, rx, ry, a0, a1, n):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


TOP, BASE = 7.70117, 67.7179
XH = BASE - 42  # x-height line
S = 9  # stroke


def letter_o():
    cx, cy = 79.7725 + 26, (TOP + BASE) / 2
    ry = (BASE - TOP) / 2
    outer = arc(cx, cy, 26, ry, 0, 360, 64)[:-1]
    inner = arc(cx, cy, 26 - S, ry - S, 360, 0, 64)[:-1]
    return poly(outer) + poly(inner)


def letter_r():
    x0 = 135.77
    stem = [(x0, XH), (x0 + S, XH), (x0 + S, BASE), (x0, BASE)]
    cx, cy, R = x0 + 13, XH + 13, 13
    band = arc(cx, cy, R, R, 180, 330, 20) + arc(cx, cy, R - S, R - S, 330, 180, 20)
    return poly(stem) + poly(band)


def letter_v():
    x0, x1 = 162, 192
    mid = (x0 + x1) / 2
    return poly([(x0, XH), (x0 + 9.4, XH), (mid, BASE - 15), (x1 - 9.4, XH), (x1, XH), (mid + 5.2, BASE),
                 (mid - 5.2, BASE)])


def letter_e():
    rx, ry = 19, 21
    cx, cy = 194 + rx, BASE - ry
    ring = arc(cx, cy, rx, ry, 40, 360, 48) + arc(cx, cy, rx - S + 1, ry - S, 360, 40, 48)
    bar = [(cx - rx + 2, cy - 4), (cx + rx - 0.6, cy - 4), (cx + rx - 0.6, cy + 3.5), (cx - rx + 2, cy + 3.5)]
    return poly(ring) + poly(bar)


def letter_l():
    x1 = 245.631
    return poly([(x1 - S, TOP), (x1, TOP), (x1, BASE), (x1 - S, BASE)])


if __name__ == "__main__":
    g = glyph()
    print("glyph", len(g))
    print(g)
    # stored from the last letter to the first
    for name, d in [("l", letter_l()), ("e", letter_e()), ("v", letter_v()), ("r", letter_r()), ("O", letter_o())]:
        print(name, len(d))
        print(d)
