// Change stamps and the port-level pull: each port is evaluated once per (time, iteration), a
// port reached again during its own evaluation answers from its previous stamp, and a change
// made outside evaluation counts once.

#include "TKTestPrinters.h"

#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A patch whose render runs a test-supplied step, marked as rendering meanwhile.
class StandInPatch : public TKPatch {
public:
    int renders = 0;
    std::function<void(StandInPatch&, double, int64_t, const TKFrameArguments&)> step;
    std::shared_ptr<TKPortNumber> in;
    std::shared_ptr<TKPortNumber> out;

    static std::shared_ptr<StandInPatch> make()
    {
        auto patch = std::make_shared<StandInPatch>();
        patch->in = TKPortNumber::make(patch, "in");
        patch->out = TKPortNumber::make(patch, "out", std::nullopt, TKPortDirection::output);
        patch->addInputPort(patch->in);
        patch->addOutputPort(patch->out);
        return patch;
    }

    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        ++renders;
        setIsRendering(true);
        if (step)
            step(*this, time, iteration, arguments);
        setIsRendering(false);
        return true;
    }
};

// Connections live as long as the test (a container would own them).
std::vector<std::shared_ptr<TKConnection>> liveConnections;

std::shared_ptr<TKConnection> join(const TKPortPtr& source, const TKPortPtr& destination)
{
    auto connection = TKConnection::make({}, std::nullopt, source, destination);
    liveConnections.push_back(connection);
    return connection;
}

const TKFrameArguments args = TKDictionary::make();

} // namespace

TEST(TKPortStamps, OutputEvaluatesOncePerTimeAndIteration)
{
    auto source = StandInPatch::make();
    auto sink = StandInPatch::make();
    join(source->out, sink->in);
    double produced = 5.0;
    source->step = [&](StandInPatch& p, double, int64_t, const TKFrameArguments&) { p.out->setValue(produced); };

    EXPECT_TRUE(sink->in->evaluateInputPortValue(1.0, 0, args));
    EXPECT_EQ(source->renders, 1);
    EXPECT_EQ(sink->in->getDoubleValue(), 5.0);
    EXPECT_EQ(sink->in->lastRenderCycleProcessedState(), TKProcessedState::processed);
    EXPECT_EQ(source->out->lastUpdateTime(), 1.0);

    // The same (time, iteration): answered from the stamps, no second pull.
    EXPECT_TRUE(sink->in->evaluateInputPortValue(1.0, 0, args));
    EXPECT_TRUE(source->out->evaluateOutputPortValue(1.0, 0, args));
    EXPECT_EQ(source->renders, 1);

    // A new time with an unchanged source: pulled once, nothing copied.
    EXPECT_FALSE(sink->in->evaluateInputPortValue(2.0, 0, args));
    EXPECT_EQ(source->renders, 2);
    EXPECT_EQ(sink->in->lastRenderCycleProcessedState(), TKProcessedState::evaluated);

    // A new iteration at the same time is a new evaluation.
    produced = 6.0;
    EXPECT_TRUE(sink->in->evaluateInputPortValue(2.0, 1, args));
    EXPECT_EQ(source->renders, 3);
    EXPECT_EQ(sink->in->getDoubleValue(), 6.0);
    EXPECT_EQ(sink->in->lastUpdateIteration(), 1);
}

TEST(TKPortStamps, InvalidatedInputCopiesAnUnchangedSource)
{
    auto source = StandInPatch::make();
    auto sink = StandInPatch::make();
    source->out->setValue(5.0);
    source->out->evaluateOutputPortValue(0.5, 0, args); // the outside change is consumed here
    join(source->out, sink->in);
    sink->in->invalidatePortValue();
    EXPECT_EQ(sink->in->lastUpdateTime(), -1.0);

    // The source did not change at 1.0, yet the invalidated input takes its value.
    EXPECT_TRUE(sink->in->evaluateInputPortValue(1.0, 0, args));
    EXPECT_EQ(sink->in->getDoubleValue(), 5.0);
    EXPECT_FALSE(sink->in->evaluateInputPortValue(2.0, 0, args));

    // Copying an equal value reports no change.
    sink->in->invalidatePortValue();
    EXPECT_FALSE(sink->in->evaluateInputPortValue(3.0, 0, args));
    EXPECT_EQ(sink->in->getDoubleValue(), 5.0);
}

TEST(TKPortStamps, ReentrantPullAnswersFromThePreviousStamp)
{
    auto source = StandInPatch::make();
    std::optional<bool> innerAnswer;
    bool innerSawEvaluating = false;
    source->step = [&](StandInPatch& p, double time, int64_t, const TKFrameArguments& a) {
        if (time == 1.0) {
            p.out->setValue(1.0); // changes at (1, 0)
        } else {
            // Reached again while it is being evaluated at (2, 0).
            innerAnswer = p.out->evaluateOutputPortValue(time, 0, a);
            innerSawEvaluating = p.out->isEvaluating();
        }
    };
    EXPECT_TRUE(source->out->evaluateOutputPortValue(1.0, 0, args));
    EXPECT_FALSE(source->out->evaluateOutputPortValue(2.0, 0, args));
    ASSERT_TRUE(innerAnswer.has_value());
    EXPECT_TRUE(*innerAnswer); // it changed at the evaluation before, (1, 0)
    EXPECT_TRUE(innerSawEvaluating);
    EXPECT_FALSE(source->out->isEvaluating());
    EXPECT_EQ(source->renders, 2);
}

TEST(TKPortStamps, ChangeFromOutsideCountsOnce)
{
    auto patch = StandInPatch::make();
    EXPECT_TRUE(patch->in->setValue(3.0));
    EXPECT_TRUE(patch->in->valueChangedFromOutsideRenderCycle());
    EXPECT_TRUE(patch->in->evaluateInputPortValue(1.0, 0, args));
    EXPECT_FALSE(patch->in->valueChangedFromOutsideRenderCycle());
    EXPECT_EQ(patch->in->lastUpdateTime(), 1.0);
    EXPECT_EQ(patch->in->lastUpdateIteration(), 0);
    EXPECT_FALSE(patch->in->evaluateInputPortValue(2.0, 0, args));
    EXPECT_FALSE(patch->in->hasBeenUpdated(3.0, 0));

    // Set between frames again: reported at the next (time, iteration) that asks, and only there.
    patch->in->setValue(4.0);
    EXPECT_TRUE(patch->in->hasBeenUpdated(5.0, 2));
    EXPECT_FALSE(patch->in->hasBeenUpdated(6.0, 0));
    EXPECT_TRUE(patch->in->hasBeenUpdated(5.0, 2));

    // An equal value is no change.
    EXPECT_FALSE(patch->in->setValue(4.0));
    EXPECT_FALSE(patch->in->valueChangedFromOutsideRenderCycle());
}

TEST(TKPortStamps, ChangeInsideEvaluationIsStampedWithIt)
{
    auto source = StandInPatch::make();
    // The owner writes this output and another one while the first is pulled.
    auto other = TKPortNumber::make(source, "other", std::nullopt, TKPortDirection::output);
    source->addOutputPort(other);
    source->step = [&](StandInPatch& p, double, int64_t, const TKFrameArguments&) {
        p.out->setValue(2.0);
        other->setValue(3.0);
    };
    EXPECT_TRUE(source->out->evaluateOutputPortValue(4.0, 1, args));
    EXPECT_EQ(source->out->lastUpdateTime(), 4.0);
    EXPECT_EQ(source->out->lastUpdateIteration(), 1);
    EXPECT_FALSE(source->out->valueChangedFromOutsideRenderCycle());
    // The other output was not evaluating: its change is flagged and reported when it is pulled.
    EXPECT_TRUE(other->valueChangedFromOutsideRenderCycle());
    EXPECT_TRUE(other->evaluateOutputPortValue(4.0, 1, args));
    EXPECT_EQ(source->renders, 2); // the stand-in has no render guard of its own
}

TEST(TKPortStamps, FeedbackLoopReadsThePreviousFrame)
{
    // A.out -> B.in, B.out -> A.in; each adds 1 to its input. The pull starts at A.
    auto a = StandInPatch::make();
    auto b = StandInPatch::make();
    join(a->out, b->in);
    join(b->out, a->in);
    const auto addOne = [](StandInPatch& p, double time, int64_t iteration, const TKFrameArguments& arguments) {
        p.in->evaluateInputPortValue(time, iteration, arguments);
        p.out->setValue(p.in->getDoubleValue() + 1.0);
    };
    a->step = addOne;
    b->step = addOne;

    a->out->evaluateOutputPortValue(1.0, 0, args);
    EXPECT_EQ(b->in->getDoubleValue(), 0.0); // A's value before this frame
    EXPECT_EQ(a->out->getDoubleValue(), 2.0);
    a->out->evaluateOutputPortValue(2.0, 0, args);
    EXPECT_EQ(b->in->getDoubleValue(), 2.0); // A's value of the previous frame
    EXPECT_EQ(a->out->getDoubleValue(), 4.0);
    EXPECT_EQ(a->renders, 2);
    EXPECT_EQ(b->renders, 2);
}

TEST(TKPortStamps, InvalidationResetsStampsAndSourceKind)
{
    auto source = StandInPatch::make();
    auto sink = StandInPatch::make();
    join(source->out, sink->in);
    sink->in->evaluateInputPortValue(1.0, 0, args);
    ASSERT_TRUE(sink->in->portUsageTypeCache().has_value());
    EXPECT_EQ(sink->in->portUsageTypeCache()->kind, TKPort::PortUsageType::Kind::upstreamConnectionPort);

    sink->in->setUpstreamConnection(nullptr);
    sink->in->invalidatePortValue();
    EXPECT_FALSE(sink->in->portUsageTypeCache().has_value());
    EXPECT_EQ(sink->in->lastUpdateTime(), -1.0);
    EXPECT_EQ(sink->in->lastUpdateIteration(), -1);
    EXPECT_EQ(sink->in->lastEvaluationTime(), -1.0);
    EXPECT_EQ(sink->in->lastEvaluationIteration(), -1);
    EXPECT_EQ(sink->in->lastLastEvaluationTime(), -1.0);
    EXPECT_EQ(sink->in->lastLastEvaluationIteration(), -1);

    sink->in->evaluateInputPortValue(2.0, 0, args);
    EXPECT_EQ(sink->in->portUsageTypeCache()->kind, TKPort::PortUsageType::Kind::notDefined);
    EXPECT_EQ(source->renders, 1);
}

TEST(TKPortStamps, PublishedInputReportsChangesWrittenThroughItsProxy)
{
    auto container = std::make_shared<TKPatch>();
    auto inner = StandInPatch::make();
    auto proxy = TKPortProxy::make(container, "in");
    container->addInputPort(proxy);
    inner->in->setPublishedAsPort(proxy);
    proxy->setPublishedFromPort(inner->in);
    inner->in->evaluateInputPortValue(1.0, 0, args);
    EXPECT_EQ(inner->in->portUsageTypeCache()->kind, TKPort::PortUsageType::Kind::publishedPort);

    EXPECT_TRUE(proxy->setValue(7.0));
    EXPECT_EQ(inner->in->getDoubleValue(), 7.0);
    EXPECT_TRUE(inner->in->evaluateInputPortValue(2.0, 0, args));
    EXPECT_FALSE(inner->in->evaluateInputPortValue(3.0, 0, args));
}
