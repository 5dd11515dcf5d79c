#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvel::test {

// Another process's windows as assistive technology sees them over AT-SPI,
// for tests that press a program's buttons and read its fields the way a
// screen reader would: real buttons and real text, without a pointer.
class AccessibleApp {
public:
    explicit AccessibleApp(int pid);

    // Carries out the first action ("click") of the first visible push
    // button whose name starts with `name`, in the window titled `window`
    // or in any; false when there is none.
    bool press(const std::string& name, const std::string& window = "");
    // The texts of the visible text elements of the window whose title is
    // `window`; empty when there is no such window.
    std::vector<std::string> texts(const std::string& window);
    // The titles of the program's visible windows.
    std::vector<std::string> windows();

private:
    int pid_;
};

} // namespace orvel::test
