#pragma once

#include "OrvelCore/Platform/Dialogs.h"

#include <map>
#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace orvel {

// A window of ours that is a GTK window underneath, so that dialogs can be
// attached to it.
class GtkBackedWindow {
public:
    virtual ~GtkBackedWindow() = default;
    virtual GtkWindow* gtkWindow() = 0;
};

// Alert dialogs as GTK message dialogs (warning style). A sheet is a modal
// dialog transient for its window. Escape and the close button give the
// alert's dismiss response, or nothing at all when it has none.
class GtkDialogHost final : public DialogHost {
public:
    GtkDialogHost();
    ~GtkDialogHost() override;

    Id showModal(const Alert& alert, std::function<void(int)> response) override;
    Id beginSheet(Window& parent, const Alert& alert, std::function<void(int)> response) override;
    void end(Id dialog, int response) override;
    bool isOpen(Id dialog) const override;
    bool isSheet(Id dialog) const override;
    void bringForward(Id dialog) override;
    Window* window(Id dialog) override;
    void watchKey(Window& window, std::function<void()> handler) override;

    struct Entry;

private:
    Id open(GtkWindow* parent, const Alert& alert, std::function<void(int)> response);
    void answered(Id id, int response);

    Id next_ = 1;
    std::map<Id, std::unique_ptr<Entry>> entries_;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
