#include "TKRenderContext.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>

namespace {

struct Frame {
    std::shared_ptr<TKRenderContext> context = std::make_shared<TKRenderContext>();
    TKFrameArguments arguments = TKDictionary::make();
    QStringList log;

    explicit Frame(bool withRenderPass = true)
    {
        if (withRenderPass)
            context->renderPassDescriptor = gpu::RenderPassDescriptor{};
        TKRenderContext::storeInArguments(arguments, context);
    }
    TKRenderContext::Closure record(const QString& name)
    {
        return [this, name](const TKFrameArguments&) { log << name; };
    }
};

} // namespace

TEST(TKRenderContext, KeysAndDefaults)
{
    EXPECT_EQ(TKRenderContextKey, "TKRenderContext");
    EXPECT_EQ(TKRendererEventKey, "QCRuntimeEventKey");
    EXPECT_EQ(TKRendererMouseLocationKey, "QCRuntimeMouseLocationKey");
    EXPECT_EQ(MTLCurrentRenderPipelineKey, "MTLCurrentRenderPipeline");
    EXPECT_EQ(TKRenderCIContextKey, "TKRenderCIContext");
    EXPECT_EQ(TKMetalImagesCaptureArrayKey, "TKTKMetalImagesCaptureArray");
    EXPECT_EQ(MTLMetalCompletionKey_private, "MTLMetalCompletionKey_private");

    TKRenderContext context;
    EXPECT_FALSE(context.device);
    EXPECT_FALSE(context.renderPassDescriptor);
    EXPECT_FALSE(context.fillMode);
    EXPECT_FALSE(context.antiAliasedMode);
    EXPECT_FALSE(context.renderDestinationDimensions);
    EXPECT_FALSE(context.clearColor);
    EXPECT_FALSE(context.label);
}

// The context comes back from the arguments only as itself; anything else under the key is no context.
TEST(TKRenderContext, FromArguments)
{
    Frame frame;
    EXPECT_EQ(TKRenderContext::fromArguments(frame.arguments), frame.context);
    EXPECT_FALSE(TKRenderContext::fromArguments(nullptr));
    EXPECT_FALSE(TKRenderContext::fromArguments(TKDictionary::make()));
    auto wrong = TKDictionary::make({{TKRenderContextKey, TKValue("not a context")}});
    EXPECT_FALSE(TKRenderContext::fromArguments(wrong));
    auto otherObject = TKDictionary::make({{TKRenderContextKey, TKValue::fromObject(std::make_shared<int>(3))}});
    EXPECT_FALSE(TKRenderContext::fromArguments(otherObject));
}

TEST(TKRenderContext, EmptyQueuesCallNothing)
{
    Frame frame;
    frame.context->performRendering(frame.arguments);
    EXPECT_TRUE(frame.log.isEmpty());
}

// Compute closures run first, each queue in its own order, whatever the order of the calls.
TEST(TKRenderContext, ComputeBeforeRenderInQueueOrder)
{
    Frame frame;
    const TKArray dependencies{TKValue(1), TKValue("ignored")};
    EXPECT_TRUE(frame.context->addRendering(frame.record("render A")));
    EXPECT_TRUE(frame.context->addComputing(frame.record("compute A")));
    EXPECT_TRUE(frame.context->addRendering(dependencies, frame.record("render B")));
    EXPECT_TRUE(frame.context->addComputing(dependencies, frame.record("compute B")));
    EXPECT_TRUE(frame.context->addRendering(frame.record("render C")));
    frame.context->performRendering(frame.arguments);
    EXPECT_EQ(frame.log, QStringList({"compute A", "compute B", "render A", "render B", "render C"}));

    // Both queues were emptied.
    frame.log.clear();
    frame.context->performRendering(frame.arguments);
    EXPECT_TRUE(frame.log.isEmpty());
}

// Render closures are dropped (not kept for later) without a render pass in the context that the
// arguments hold, or without such a context; compute closures still run.
TEST(TKRenderContext, RenderClosuresNeedARenderPass)
{
    struct Case {
        const char* name;
        std::function<void(Frame&)> prepare;
    };
    const Case cases[] = {
        {"no render pass", [](Frame& f) { f.context->renderPassDescriptor.reset(); }},
        {"no context under the key", [](Frame& f) { f.arguments->remove(TKRenderContextKey); }},
        {"a string under the key", [](Frame& f) { f.arguments->insert(TKRenderContextKey, TKValue("context")); }},
        {"another context without a pass under the key",
         [](Frame& f) { TKRenderContext::storeInArguments(f.arguments, std::make_shared<TKRenderContext>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        frame.context->addRendering(frame.record("render"));
        frame.context->addComputing(frame.record("compute"));
        c.prepare(frame);
        frame.context->performRendering(frame.arguments);
        EXPECT_EQ(frame.log, QStringList({"compute"}));

        // Discarded, not kept: a later call with a pass runs nothing.
        frame.context->renderPassDescriptor = gpu::RenderPassDescriptor{};
        TKRenderContext::storeInArguments(frame.arguments, frame.context);
        frame.log.clear();
        frame.context->performRendering(frame.arguments);
        EXPECT_TRUE(frame.log.isEmpty());
    }
}

// The gate is the pass of the context in the arguments: a child context performed while the
// parent (with a pass) is stored runs its render closures.
TEST(TKRenderContext, GateIsTheContextInTheArguments)
{
    Frame parent;
    auto child = std::make_shared<TKRenderContext>();
    child->addRendering(parent.record("child render"));
    child->performRendering(parent.arguments);
    EXPECT_EQ(parent.log, QStringList({"child render"}));
}

// Work queued while performing waits for the next call, to either queue.
TEST(TKRenderContext, WorkQueuedWhilePerformingWaits)
{
    Frame frame;
    frame.context->addRendering([&](const TKFrameArguments& arguments) {
        frame.log << "first render";
        auto context = TKRenderContext::fromArguments(arguments);
        context->addRendering(frame.record("second render"));
        context->addComputing(frame.record("second compute"));
    });
    frame.context->addComputing([&](const TKFrameArguments&) {
        frame.log << "first compute";
        frame.context->addComputing(frame.record("third compute"));
    });
    frame.context->performRendering(frame.arguments);
    EXPECT_EQ(frame.log, QStringList({"first compute", "first render"}));

    frame.log.clear();
    frame.context->performRendering(frame.arguments);
    EXPECT_EQ(frame.log, QStringList({"third compute", "second compute", "second render"}));
}

// The closures receive the frame's arguments, and what they captured is released after they ran
// or, unrun, with the context.
TEST(TKRenderContext, ClosuresGetTheArgumentsAndReleaseTheirCaptures)
{
    Frame frame;
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    TKFrameArguments seen;
    frame.context->addRendering([captured, &seen](const TKFrameArguments& arguments) { seen = arguments; });
    captured.reset();
    EXPECT_FALSE(watch.expired());
    frame.context->performRendering(frame.arguments);
    EXPECT_EQ(seen, frame.arguments);
    EXPECT_TRUE(watch.expired());

    auto unrun = std::make_shared<int>(2);
    std::weak_ptr<int> watchUnrun = unrun;
    {
        auto context = std::make_shared<TKRenderContext>();
        context->addComputing([unrun](const TKFrameArguments&) {});
        unrun.reset();
        EXPECT_FALSE(watchUnrun.expired());
    }
    EXPECT_TRUE(watchUnrun.expired());
}

TEST(TKRenderContext, PlainValueSetters)
{
    TKRenderContext context;
    context.objc_setFillMode(1);
    ASSERT_TRUE(context.fillMode);
    EXPECT_EQ(*context.fillMode, gpu::TriangleFillMode::Lines);
    context.objc_setFillMode(0);
    EXPECT_EQ(*context.fillMode, gpu::TriangleFillMode::Fill);
    context.objc_setFillMode(7);
    EXPECT_EQ(static_cast<uint32_t>(*context.fillMode), 7u);

    context.objc_setRenderDestinationDimensions(QSizeF(0, 0));
    ASSERT_TRUE(context.renderDestinationDimensions); // present, although zero
    EXPECT_EQ(*context.renderDestinationDimensions, QSizeF(0, 0));
}

// Patches on one thread queue while the queues are performed on another; nothing is lost or run twice.
TEST(TKRenderContext, QueuingFromAnotherThread)
{
    Frame frame;
    std::atomic<int> ran{0};
    constexpr int kClosures = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kClosures; ++i) {
            if (i % 2)
                frame.context->addComputing([&](const TKFrameArguments&) { ++ran; });
            else
                frame.context->addRendering([&](const TKFrameArguments&) { ++ran; });
        }
    });
    for (int i = 0; i < 50; ++i)
        frame.context->performRendering(frame.arguments);
    producer.join();
    frame.context->performRendering(frame.arguments);
    EXPECT_EQ(ran.load(), kClosures);
}
