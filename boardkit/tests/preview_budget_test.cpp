// The share of one core that preview drawing may take: draws spend the credit by the time they
// took, time earns it back at the share up to the burst, and no draw starts while it is spent.
#include <gtest/gtest.h>

#include "preview_budget.h"

namespace boardkit_test {
namespace {

using boardkit::PreviewDrawBudget;
using namespace std::chrono_literals;

TEST(PreviewBudget, DrawingTakesNoMoreThanItsShareOfTheTime) {
    PreviewDrawBudget budget(0.25, 40ms);
    PreviewDrawBudget::Clock::time_point now{};
    // Draws of 10 ms, one whenever the budget allows, over 10 s: a quarter of the time
    // (plus the burst saved up at the start) is spent drawing.
    int draws = 0;
    for (int step = 0; step < 10000; ++step, now += 1ms) {
        if (!budget.MayDraw(now)) continue;
        budget.Spend(10ms);
        ++draws;
    }
    EXPECT_GE(draws, 250);
    EXPECT_LE(draws, 250 + 5);
}

TEST(PreviewBudget, ALongDrawIsPaidBackBeforeTheNext) {
    PreviewDrawBudget budget(0.1, 50ms);
    PreviewDrawBudget::Clock::time_point now{};
    ASSERT_TRUE(budget.MayDraw(now));
    budget.Spend(1s);  // 950 ms over the burst saved up: 9.5 s to earn back at a tenth
    EXPECT_FALSE(budget.MayDraw(now + 5s));
    EXPECT_FALSE(budget.MayDraw(now + 9400ms));
    EXPECT_TRUE(budget.MayDraw(now + 9600ms));
    // Idle time saves up no more than the burst.
    EXPECT_TRUE(budget.MayDraw(now + 100s));
    budget.Spend(50ms);
    EXPECT_FALSE(budget.MayDraw(now + 100s));
    // No share, no limit; a share again starts with a full burst.
    budget.SetShare(0);
    budget.Spend(10s);
    EXPECT_TRUE(budget.MayDraw(now + 100s));
    budget.SetShare(0.1);
    EXPECT_TRUE(budget.MayDraw(now + 100s));
}

}  // namespace
}  // namespace boardkit_test
