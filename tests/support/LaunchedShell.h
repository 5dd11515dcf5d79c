#pragma once

#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace orvel::test {

// The whole shell over a fake desktop, with its own data folder: what tests
// of the shell's routing and windows start from. `launch` finishes
// launching and forgets the desktop's events so far.
struct LaunchedShell {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    FakePlatform platform;
    Settings defaults;
    AppDelegate app{platform, defaults};

    void launch()
    {
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(app.runtime);
        ASSERT_TRUE(pumpUntil([&] { return app.launched; }));
        platform.events.clear();
    }
};

} // namespace orvel::test
