#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvel {

namespace detail {

struct SignalSlot {
    virtual ~SignalSlot() = default;
    bool connected = true;
};

struct SignalListeners {
    std::vector<std::shared_ptr<SignalSlot>> slots;
};

} // namespace detail

// The link between a signal and one of its listeners. Disconnecting is safe
// at any time: during a notice (even from the listener itself, which then
// finishes its call), and after the signal has gone. A disconnected listener
// is never called again, not even by a notice that is under way.
class Connection {
public:
    Connection() = default;

    void disconnect()
    {
        auto slot = slot_.lock();
        if (!slot)
            return;
        slot->connected = false;
        slot_.reset();
        if (auto listeners = listeners_.lock())
            std::erase(listeners->slots, slot);
        // A notice under way holds its own reference: the listener goes once
        // that call has returned.
    }
    bool connected() const
    {
        auto slot = slot_.lock();
        return slot && slot->connected && !listeners_.expired();
    }

private:
    template <typename...>
    friend class Signal;
    Connection(std::weak_ptr<detail::SignalListeners> listeners, std::weak_ptr<detail::SignalSlot> slot)
        : listeners_(std::move(listeners)), slot_(std::move(slot))
    {
    }

    std::weak_ptr<detail::SignalListeners> listeners_;
    std::weak_ptr<detail::SignalSlot> slot_;
};

// A connection that ends with its owner: a member of an object that listens
// to something that outlives it.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(Connection connection) : connection_(std::move(connection)) {}
    ScopedConnection(ScopedConnection&& other) noexcept : connection_(std::exchange(other.connection_, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept
    {
        if (this != &other) {
            connection_.disconnect();
            connection_ = std::exchange(other.connection_, {});
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection() { connection_.disconnect(); }

    void disconnect() { connection_.disconnect(); }
    bool connected() const { return connection_.connected(); }

private:
    Connection connection_;
};

// A change notice that views and other components listen to. Listeners are
// called in the order they connected; one that connects during a notice is
// called from the next one on.
template <typename... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    Signal() = default;
    // Listeners belong to one signal: a copy would call them for another
    // object's changes.
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Connection connect(Listener listener)
    {
        auto slot = std::make_shared<Slot>(std::move(listener));
        listeners_->slots.push_back(slot);
        return Connection(listeners_, slot);
    }

    void operator()(Args... args) const
    {
        // The listeners of this notice stay alive through it, even if one of
        // them disconnects another, or the signal's owner goes away.
        auto snapshot = listeners_->slots;
        for (const auto& slot : snapshot)
            if (slot->connected)
                static_cast<const Slot&>(*slot).listener(args...);
    }

    size_t size() const { return listeners_->slots.size(); }

private:
    struct Slot final : detail::SignalSlot {
        explicit Slot(Listener l) : listener(std::move(l)) {}
        Listener listener;
    };

    std::shared_ptr<detail::SignalListeners> listeners_ = std::make_shared<detail::SignalListeners>();
};

} // namespace orvel
