#include "OrvelCore/Platform/Panels.h"

#include "OrvelCore/Platform/Platform.h"

namespace orvel {

namespace {
// Shows nothing and answers every panel as dismissed.
class NoPanels final : public Panels {
public:
    Task<PanelAnswer> run(MessagePanel, Window*) override { co_return PanelAnswer{}; }
    Task<std::optional<std::vector<std::string>>> openFiles(OpenPanelOptions, Window*) override
    {
        co_return std::nullopt;
    }
};
} // namespace

Panels& Platform::panels()
{
    static NoPanels none;
    return none;
}

} // namespace orvel
