// Change notices and their connections: who hears a notice when listeners
// come and go during it, and what a connection may outlive.
#include "OrvelCore/Foundation/Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvel;

TEST(SignalTest, ListenersHearInOrderUntilTheyDisconnect)
{
    Signal<int> signal;
    std::vector<std::string> heard;
    Connection a = signal.connect([&](int v) { heard.push_back("a" + std::to_string(v)); });
    Connection b = signal.connect([&](int v) { heard.push_back("b" + std::to_string(v)); });
    EXPECT_TRUE(a.connected());
    signal(1);
    a.disconnect();
    a.disconnect(); // twice is once
    EXPECT_FALSE(a.connected());
    EXPECT_TRUE(b.connected());
    EXPECT_EQ(signal.size(), 1u);
    signal(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "b2"}));

    Connection none;
    EXPECT_FALSE(none.connected());
    none.disconnect();
}

TEST(SignalTest, DisconnectingDuringANotice)
{
    // Each case: which listener disconnects which, during the first notice.
    struct Case {
        const char* name;
        int by, target;
        std::vector<std::string> first, second;
    } cases[] = {
        {"a later one is not called", 0, 2, {"0", "1"}, {"0", "1"}},
        {"an earlier one was already called", 2, 0, {"0", "1", "2"}, {"1", "2"}},
        {"itself: its call finishes", 1, 1, {"0", "1", "1 done", "2"}, {"0", "2"}},
    };
    for (const auto& c : cases) {
        Signal<> signal;
        std::vector<std::string> heard;
        std::vector<Connection> connections(3);
        bool once = true;
        for (int i = 0; i < 3; ++i)
            connections[i] = signal.connect([&, i, text = std::string("a listener's own state")] {
                heard.push_back(std::to_string(i));
                if (i == c.by && once) {
                    once = false;
                    connections[c.target].disconnect();
                    // What it captured is still there for the rest of the call.
                    if (!text.empty() && i == c.target)
                        heard.push_back(std::to_string(i) + " done");
                }
            });
        signal();
        EXPECT_EQ(heard, c.first) << c.name;
        heard.clear();
        signal();
        EXPECT_EQ(heard, c.second) << c.name;
        EXPECT_EQ(signal.size(), 2u) << c.name;
    }
}

TEST(SignalTest, AListenerConnectedDuringANoticeHearsTheNextOne)
{
    Signal<> signal;
    int late = 0;
    bool added = false;
    signal.connect([&] {
        if (!added) {
            added = true;
            signal.connect([&] { ++late; });
        }
    });
    signal();
    EXPECT_EQ(late, 0);
    signal();
    EXPECT_EQ(late, 1);
}

TEST(SignalTest, ScopedConnectionsEndWithTheirOwner)
{
    Signal<> signal;
    int heard = 0;
    {
        ScopedConnection scoped = signal.connect([&] { ++heard; });
        signal();
        ScopedConnection moved = std::move(scoped);
        EXPECT_FALSE(scoped.connected());
        EXPECT_TRUE(moved.connected());
        signal();
    }
    signal();
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(signal.size(), 0u);

    // Assigning over a scoped connection ends the one it held.
    ScopedConnection held = signal.connect([&] { heard += 10; });
    held = signal.connect([&] { heard += 100; });
    signal();
    EXPECT_EQ(heard, 102);
    EXPECT_EQ(signal.size(), 1u);
}

TEST(SignalTest, AnOwnerThatGoesDuringItsNoticeOrBeforeItsListeners)
{
    // The signal's owner is destroyed by a listener mid-notice: the rest of
    // the notice still runs over listeners that are alive.
    struct Owner {
        Signal<> changed;
    };
    auto owner = std::make_unique<Owner>();
    std::vector<std::string> heard;
    Connection first = owner->changed.connect([&] {
        heard.push_back("first");
        owner.reset();
    });
    ScopedConnection second = owner->changed.connect([&] { heard.push_back("second"); });
    owner->changed();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(owner);
    // Their signal is gone: the connections say so, and ending them is safe.
    EXPECT_FALSE(first.connected());
    EXPECT_FALSE(second.connected());
    first.disconnect();
}
