#pragma once

#include "OrvelCore/Platform/Menu.h"

#include <functional>
#include <string>
#include <vector>

namespace orvel {

// The application's menu bar. The program's own actions go to the handler
// given at installation; the standard ones (about, quit, close window,
// editing, window commands) are carried out by the desktop adapter on the
// focused window.
class MenuBarHost {
public:
    virtual ~MenuBarHost() = default;
    virtual void install(const std::vector<Menu>& menus, std::function<void(const std::string& action)> perform) = 0;
    // A disabled action's items are greyed out; a hidden one's are not shown.
    virtual void setEnabled(const std::string& action, bool enabled) = 0;
    virtual void setHidden(const std::string& action, bool hidden) = 0;
    virtual void setChecked(const std::string& action, bool checked) = 0;
};

} // namespace orvel
