#include "OrvelCore/Platform/Linux/X11WindowCapture.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <unistd.h>

namespace orvel {

namespace {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

Rect rootRect(Display* d, Window window)
{
    XWindowAttributes attributes;
    Rect rect;
    if (!XGetWindowAttributes(d, window, &attributes))
        return rect;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &rect.x, &rect.y, &child);
    rect.width = attributes.width;
    rect.height = attributes.height;
    return rect;
}

int shift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

WindowPicture toPicture(XImage* image, Visual* visual)
{
    WindowPicture picture;
    picture.width = image->width;
    picture.height = image->height;
    picture.rgb.resize(static_cast<size_t>(image->width) * image->height * 3);
    const unsigned long rm = visual ? visual->red_mask : image->red_mask;
    const unsigned long gm = visual ? visual->green_mask : image->green_mask;
    const unsigned long bm = visual ? visual->blue_mask : image->blue_mask;
    const int rs = shift(rm), gs = shift(gm), bs = shift(bm);
    const int rmax = static_cast<int>(rm >> rs), gmax = static_cast<int>(gm >> gs), bmax = static_cast<int>(bm >> bs);
    uint8_t* out = picture.rgb.data();
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel;
            if (image->bits_per_pixel == 32)
                pixel = *reinterpret_cast<uint32_t*>(image->data + y * image->bytes_per_line + x * 4);
            else
                pixel = XGetPixel(image, x, y);
            *out++ = static_cast<uint8_t>(rmax ? ((pixel & rm) >> rs) * 255 / rmax : 0);
            *out++ = static_cast<uint8_t>(gmax ? ((pixel & gm) >> gs) * 255 / gmax : 0);
            *out++ = static_cast<uint8_t>(bmax ? ((pixel & bm) >> bs) * 255 / bmax : 0);
        }
    }
    return picture;
}

void paintOut(WindowPicture& picture, const Rect& area, const Rect& cover)
{
    const int x0 = std::max(area.x, cover.x) - area.x, y0 = std::max(area.y, cover.y) - area.y;
    const int x1 = std::min(area.x + area.width, cover.x + cover.width) - area.x;
    const int y1 = std::min(area.y + area.height, cover.y + cover.height) - area.y;
    for (int y = std::max(0, y0); y < std::min(picture.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(picture.width, x1); ++x) {
            uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            p[0] = p[1] = p[2] = 255;
        }
}

bool isNormal(X11Connection& x, Window window)
{
    Display* d = x.display();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool normal = true;
    if (XGetWindowProperty(d, window, x.atom("_NET_WM_WINDOW_TYPE"), 0, 16, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && count > 0) {
        const Atom first = reinterpret_cast<Atom*>(data)[0];
        normal = first == x.atom("_NET_WM_WINDOW_TYPE_NORMAL") || first == x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    }
    if (data)
        XFree(data);
    x.takeError();
    return normal;
}

} // namespace

X11WindowCapture::X11WindowCapture(std::string displayName) : displayName_(std::move(displayName)), worker_("orvel-capture")
{
}

X11WindowCapture::~X11WindowCapture()
{
    // The connection belongs to the worker: close it there.
    worker_.post([this] { x_.reset(); });
}

X11Connection& X11WindowCapture::connection()
{
    if (!x_)
        x_ = X11Connection::open(displayName_);
    if (!x_)
        throw RuntimeError("The display could not be opened.");
    return *x_;
}

Task<std::vector<CapturableWindow>> X11WindowCapture::windows(int pid)
{
    auto work = [this, pid] {
        X11Connection& x = connection();
        std::vector<CapturableWindow> out;
        for (unsigned long window : x.stackedClients()) {
            if (x.windowPid(window) != pid)
                continue;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(x.display(), window, &attributes) || attributes.map_state != IsViewable)
                continue;
            out.push_back(CapturableWindow{window, x.title(window), attributes.width, attributes.height,
                                           isNormal(x, window)});
        }
        x.takeError();
        return out;
    };
    co_return co_await worker_.run(std::move(work));
}

Task<WindowPicture> X11WindowCapture::capture(CapturableWindow target)
{
    auto work = [this, target] {
        X11Connection& x = connection();
        Display* d = x.display();
        const Window window = target.id;
        x.sync();
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable)
            throw RuntimeError("The window is no longer on screen.");
        const Rect area = rootRect(d, window);

        XImage* image = nullptr;
        bool whole = false; // the picture holds only the window's own pixels
        const Atom compositor = x.atom(("_NET_WM_CM_S" + std::to_string(DefaultScreen(d))).c_str());
        int eventBase, errorBase;
        if (XGetSelectionOwner(d, compositor) != None && XCompositeQueryExtension(d, &eventBase, &errorBase)) {
            Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
            if (x.sync() == 0) {
                image = XGetImage(d, pixmap, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
                whole = image && x.sync() == 0;
            }
            XFreePixmap(d, pixmap);
            x.sync();
        }
        if (!image) {
            image = XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
            if (x.sync() != 0 && image) {
                XDestroyImage(image);
                image = nullptr;
            }
            // Windows with an alpha channel keep their own pixels, even when
            // covered.
            whole = image && attributes.depth == 32;
        }
        Visual* visual = attributes.visual;
        Rect grabbed = area;
        if (!image) {
            // A window partly off screen: the screen over its visible part.
            const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
            grabbed.x = std::max(0, area.x);
            grabbed.y = std::max(0, area.y);
            grabbed.width = std::min(sw, area.x + area.width) - grabbed.x;
            grabbed.height = std::min(sh, area.y + area.height) - grabbed.y;
            if (grabbed.width <= 0 || grabbed.height <= 0)
                throw RuntimeError("The window is off the screen.");
            image = XGetImage(d, DefaultRootWindow(d), grabbed.x, grabbed.y, grabbed.width, grabbed.height, AllPlanes,
                              ZPixmap);
            visual = DefaultVisual(d, DefaultScreen(d));
            if (x.sync() != 0 || !image) {
                if (image)
                    XDestroyImage(image);
                throw RuntimeError("The window's picture could not be taken.");
            }
        }
        WindowPicture picture = toPicture(image, visual);
        XDestroyImage(image);

        if (!whole) {
            // This program's own windows above the target show in the
            // picture: paint them out.
            const int self = static_cast<int>(getpid());
            for (unsigned long other : x.stackedClients()) {
                if (other == window)
                    break; // the rest lie below it
                if (x.windowPid(other) == self)
                    paintOut(picture, grabbed, rootRect(d, other));
            }
        }
        x.takeError();
        return picture;
    };
    co_return co_await worker_.run(std::move(work));
}

} // namespace orvel
