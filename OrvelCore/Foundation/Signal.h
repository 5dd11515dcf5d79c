#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace orvel {

// A change notice that views and other components listen to. Listeners are
// called in the order they connected; one that connects during a notice is
// called from the next one on.
template <typename... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    void connect(Listener listener) { listeners_.push_back(std::make_shared<Listener>(std::move(listener))); }

    void operator()(Args... args) const
    {
        auto snapshot = listeners_;
        for (const auto& listener : snapshot)
            (*listener)(args...);
    }

    size_t size() const { return listeners_.size(); }

private:
    std::vector<std::shared_ptr<Listener>> listeners_;
};

} // namespace orvel
