// The frame statistics of a renderer drawing frames on the GPU, read from the steady clock: the
// times of a frame that takes a fifth of a millisecond to evaluate are measured, not rounded away.

#include "TKRendererTestSupport.h"

#include "TKMainQueue.h"

#include <algorithm>
#include <cmath>
#include <thread>

using namespace tkrender;

namespace {

// A consumer whose execution takes 0.2 ms.
class TKPatchTestSleeper : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestSleeper)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testsleeper"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }
};

float median(std::vector<float> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

TEST_F(TKRendererGPUTest, StatisticsMeasureSubMillisecondFrames)
{
    auto sleeper = std::make_shared<TKPatchTestSleeper>();
    sleeper->generatePorts();
    auto renderer = TKRenderer::make(makeComposition({sleeper}));
    renderer->setFps_calculationActive(true);
    renderer->setSpf_calculationActive(true);
    renderer->setRenderingTime_calculationActive(true);
    renderer->setExecutionTime_calculationActive(true);

    Completions completions;
    std::vector<float> execution, rendering, latency;
    constexpr int kFrames = 40;
    for (int frame = 0; frame < kFrames; ++frame) {
        renderer->render(frame / 60.0, makeFrame().arguments, completions.handler());
        ASSERT_TRUE(completions.waitFor(size_t(frame + 1)));
        // The values are published on the main queue.
        TKMainQueue::runPending();
        execution.push_back(renderer->executionTime_RealTime());
        rendering.push_back(renderer->renderingTime_RealTime());
        latency.push_back(renderer->spf_RealTime());
    }
    EXPECT_EQ(completions.statuses(), std::vector<bool>(kFrames, true));

    // Every execution time is the sleep and a little more, in milliseconds; never 0.
    for (float ms : execution) {
        EXPECT_GE(ms, 0.2f);
        EXPECT_LT(ms, 50.0f);
    }
    EXPECT_LT(median(execution), 5.0f);
    // The Metal half and the whole frame take time too, the frame at least its evaluation.
    for (size_t k = 0; k < latency.size(); ++k) {
        EXPECT_GT(rendering[k], 0.0f) << k;
        EXPECT_GE(latency[k], execution[k]) << k;
    }
    // Frame rates are finite once the ring holds real intervals.
    ASSERT_TRUE(renderer->fps());
    EXPECT_TRUE(std::isfinite(*renderer->fps()));
    EXPECT_GT(*renderer->fps(), 0.0f);
    ASSERT_TRUE(renderer->spf());
    EXPECT_GT(*renderer->spf(), 0.0f);
}
