#pragma once

#include "OrvelCore/Foundation/Worker.h"
#include "OrvelCore/Platform/WindowCapture.h"

#include <memory>
#include <string>

namespace orvel {

class X11Connection;

// Pictures of windows on an X11 desktop, on a worker thread with its own
// connection. With a compositor running the window's own pixmap is used
// (whole even when covered); otherwise the window's pixels as the server
// has them, with this program's windows painted out where they cover it.
class X11WindowCapture final : public WindowCapture {
public:
    explicit X11WindowCapture(std::string displayName = {});
    ~X11WindowCapture() override;

    Task<std::vector<CapturableWindow>> windows(int pid) override;
    Task<WindowPicture> capture(CapturableWindow window) override;

private:
    X11Connection& connection();

    std::string displayName_;
    std::unique_ptr<X11Connection> x_; // used on the worker only
    Worker worker_;
};

} // namespace orvel
