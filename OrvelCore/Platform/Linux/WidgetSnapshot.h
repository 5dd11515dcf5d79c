#pragma once

#include "OrvelCore/Platform/WidgetPicture.h"
#include "OrvelCore/Platform/Window.h"

#include <gtk/gtk.h>

#include <vector>

namespace orvel {

// The process's visible top-level windows, in the toolkit's list order.
std::vector<WindowDescription> visibleToplevels();

} // namespace orvel
