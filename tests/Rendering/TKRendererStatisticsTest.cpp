#include "TKMainQueue.h"
#include "TKRendererStatistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct FakeClock {
    double now = 1000.0;
};

std::shared_ptr<TKRendererStatistics> makeStatistics(FakeClock& clock)
{
    return TKRendererStatistics::make([&clock] { return clock.now; });
}

TEST(TKRendererStatistics, EverythingOffAtCreation)
{
    FakeClock clock;
    auto stats = makeStatistics(clock);
    stats->startSPFTime();
    stats->calculateFPS();
    clock.now += 1;
    stats->finalizeSPFTime();
    EXPECT_EQ(TKMainQueue::runPending(), 0);
    EXPECT_FALSE(stats->fps().has_value());
    EXPECT_FALSE(stats->spf().has_value());
    EXPECT_EQ(stats->spf_RealTime(), 0.0f);
}

TEST(TKRendererStatistics, FrameRateOverKnownSequence)
{
    FakeClock clock;
    auto stats = makeStatistics(clock);
    stats->setFps_calculationActive(true);

    // The first call seeds the previous time and averages at once over a near-zero interval.
    stats->calculateFPS();
    ASSERT_TRUE(stats->fps().has_value());
    EXPECT_TRUE(std::isinf(*stats->fps()));

    // Slots 1..30 at 1/50 s: the average at slot 30 counts the 29 unwritten zero slots.
    for (int i = 1; i <= 30; ++i) {
        clock.now += 0.02;
        stats->calculateFPS();
    }
    EXPECT_NEAR(*stats->fps(), 60.0f / (30 * 0.02f), 0.01f);

    // Call 60 wraps to slot 0 and overwrites the seed interval: every slot now holds 1/50 s.
    for (int i = 31; i <= 60; ++i) {
        clock.now += 0.02;
        stats->calculateFPS();
    }
    EXPECT_NEAR(*stats->fps(), 50.0f, 0.01f);
}

TEST(TKRendererStatistics, SwitchingFrameRateOffReseeds)
{
    FakeClock clock;
    auto stats = makeStatistics(clock);
    stats->setFps_calculationActive(true);
    stats->calculateFPS();
    clock.now += 5.0;
    stats->setFps_calculationActive(false);
    stats->setFps_calculationActive(false);
    stats->setFps_calculationActive(true);
    // Reseeded: the 5 s gap is not counted. This call writes slot 1 (not averaged).
    stats->calculateFPS();
    for (int i = 2; i <= 30; ++i) {
        clock.now += 0.1;
        stats->calculateFPS();
    }
    EXPECT_NEAR(*stats->fps(), 60.0f / (29 * 0.1f), 0.01f);
}

TEST(TKRendererStatistics, LatencyIsPublishedOnTheMainQueue)
{
    FakeClock clock;
    auto stats = makeStatistics(clock);
    stats->spf_calculationActive = true;
    stats->startSPFTime();
    clock.now += 0.03;
    stats->finalizeSPFTime();
    EXPECT_EQ(stats->spf_RealTime(), 0.0f);
    EXPECT_EQ(TKMainQueue::runPending(), 1);
    EXPECT_NEAR(stats->spf_RealTime(), 30.0f, 1e-3f);
    ASSERT_TRUE(stats->spf().has_value());
    EXPECT_NEAR(*stats->spf(), 0.03f / 60.0f, 1e-6f); // first sample averaged with 59 empty slots

    // A finalize without a start publishes nothing.
    stats->finalizeSPFTime();
    EXPECT_EQ(TKMainQueue::runPending(), 0);
}

TEST(TKRendererStatistics, StampLeftWhileOffIsUsedWhenOnAgain)
{
    FakeClock clock;
    auto stats = makeStatistics(clock);
    stats->executionTime_calculationActive = true;
    stats->startExecutionTime();
    stats->executionTime_calculationActive = false;
    clock.now += 2.0;
    stats->finalizeExecutionTime();
    EXPECT_EQ(TKMainQueue::runPending(), 0);
    stats->executionTime_calculationActive = true;
    stats->finalizeExecutionTime();
    TKMainQueue::runPending();
    EXPECT_NEAR(stats->executionTime_RealTime(), 2000.0f, 1e-2f);
}

TEST(TKRendererStatistics, TasksForAReleasedRendererSetNothing)
{
    FakeClock clock;
    auto stats = makeStatistics(clock);
    std::weak_ptr<TKRendererStatistics> weak = stats;
    stats->renderingTime_calculationActive = true;
    stats->startMetalRenderingTime();
    stats->finalizeMetalRenderingTime();
    stats.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(TKMainQueue::runPending(), 1);
}

} // namespace
