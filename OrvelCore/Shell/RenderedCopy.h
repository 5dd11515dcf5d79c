#pragma once

#include <functional>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace orvel {

// A drawing kept as pixels at the screen's scale and made again only when
// what it was made from changes. A widget that paints its copy leaves GTK a
// single picture to repeat on each frame, however much drawing the copy took:
// the sky behind the bobbing crew is drawn again for every frame the crew
// moves.
class RenderedCopy {
public:
    RenderedCopy() = default;
    ~RenderedCopy();
    RenderedCopy(const RenderedCopy&) = delete;
    RenderedCopy& operator=(const RenderedCopy&) = delete;

    // Makes the copy of a w × h drawing at `scale` pixels per point, unless
    // the one kept was made for the same size, scale and `key` (what else
    // the drawing depends on). `draw` draws into w × h at the origin.
    void prepare(double w, double h, double scale, const std::string& key, const std::function<void(cairo_t*)>& draw);
    // Paints the copy with its top left corner at (x, y); nothing before
    // the first `prepare`.
    void paint(cairo_t* cr, double x, double y) const;
    // How many copies were made (tests).
    int copies() const { return copies_; }

private:
    cairo_surface_t* surface_ = nullptr;
    double w_ = 0, h_ = 0, scale_ = 0;
    std::string key_;
    int copies_ = 0;
};

} // namespace orvel
