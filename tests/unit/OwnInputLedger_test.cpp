/*
 * Posts are recorded with posted(), and consume() then spends one matching, still fresh entry per
 * press, returning false when none is left.
 */
#include "OrvelCore/Platform/InputPoster.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvel {
namespace {

using Kind = OwnInputLedger::Kind;

TEST(OwnInputLedger, EachPostedPressAccountsForOneSeenPress)
{
    OwnInputLedger ledger;
    ledger.posted(Kind::button, 1);
    ledger.posted(Kind::button, 1);
    ledger.posted(Kind::key, 9);
    // These two misses must spend nothing, since both button 1 entries and key 9 are consumed
    // below.
    EXPECT_FALSE(ledger.consume(Kind::key, 1)) << "kind and detail must both match";
    EXPECT_FALSE(ledger.consume(Kind::button, 3));
    EXPECT_TRUE(ledger.consume(Kind::button, 1));
    EXPECT_TRUE(ledger.consume(Kind::button, 1));
    EXPECT_FALSE(ledger.consume(Kind::button, 1)) << "a third click is the student's";
    EXPECT_TRUE(ledger.consume(Kind::key, 9));
}

TEST(OwnInputLedger, AnOldEntryNoLongerExcusesAPress)
{
    OwnInputLedger ledger;
    ledger.posted(Kind::key, 36);
    // Sleeps in real time, 50 ms past the window, so the unspent entry has expired.
    std::this_thread::sleep_for(OwnInputLedger::kWindow + std::chrono::milliseconds(50));
    EXPECT_FALSE(ledger.consume(Kind::key, 36));
}

} // namespace
} // namespace orvel
