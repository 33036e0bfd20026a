/*
 * Tests single events and waits on several: which event a wait consumes, which index it returns
 * and how a time-out ends it. A time-out of zero reports the present state without blocking.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::Event;

TEST(Event, AutoResetIsTakenOnceManualResetStaysSet)
{
    Event autoReset(Event::Reset::Auto, true);
    Event manual(Event::Reset::Manual, true);
    EXPECT_TRUE(autoReset.tryTake());
    EXPECT_FALSE(autoReset.tryTake());
    EXPECT_TRUE(manual.tryTake());
    // A second success after tryTake() shows that taking a manual-reset event does not clear it.
    EXPECT_TRUE(manual.wait(0ms));
    manual.reset();
    EXPECT_FALSE(manual.isSet());
    EXPECT_FALSE(manual.wait(0ms));
}

TEST(Event, WaitForAnyTakesOnlyTheLowerIndexWhenBothAreSet)
{
    Event first(Event::Reset::Auto, true);
    Event second(Event::Reset::Auto, true);
    // The first call takes index 0 alone, so the next finds index 1; with both taken, the third
    // runs into its time-out.
    EXPECT_EQ(platform::waitForAny({&first, &second}, 0ms), 0);
    EXPECT_FALSE(first.isSet());
    EXPECT_TRUE(second.isSet());
    EXPECT_EQ(platform::waitForAny({&first, &second}, 0ms), 1);
    EXPECT_EQ(platform::waitForAny({&first, &second}, 20ms), platform::kWaitTimeout);
}

TEST(Event, WaitForAnySetLeavesTheEventSet)
{
    Event first(Event::Reset::Auto);
    Event second(Event::Reset::Auto, true);
    EXPECT_EQ(platform::waitForAnySet({&first, &second}, 0ms), 1);
    // waitForAny would have consumed this auto-reset event.
    EXPECT_TRUE(second.isSet());
}

TEST(Event, SetOnAnotherThreadWakesAWaiterOfEitherEvent)
{
    for (int which = 0; which < 2; ++which) {
        Event events[2] = {Event(Event::Reset::Auto), Event(Event::Reset::Auto)};
        std::thread setter([&] {
            std::this_thread::sleep_for(20ms);
            events[which].set();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::waitForAny({&events[0], &events[1]}, 10s), which);
        // The bound lies far above the setter's 20 ms, to allow for a slow machine, and below the
        // 10 s after which a missed set() would end the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        setter.join();
        EXPECT_FALSE(events[which].isSet());
    }
}

TEST(Event, TimedWaitEndsAfterItsTimeOut)
{
    Event never(Event::Reset::Manual);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(never.wait(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

} // namespace
