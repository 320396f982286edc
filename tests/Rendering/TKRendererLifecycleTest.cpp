/*
 * Checks that a renderer can be created, used and released without leaving threads behind, and
 * what it answers outside of rendering. The thread tests take a count after a warm-up and later
 * wait for the number to fall back to it, since threads may end a little after their renderer is
 * gone. The remaining tests load shader functions by name, read and write published ports through
 * the renderer, and check its state without a composition or before the first frame.
 */
#include "TKRendererTestSupport.h"

#include "TKPortNumber.h"

#include "GPU/Function.h"

using namespace tkrender;

// Loading and unloading many compositions, each played for a few frames, leaves no thread behind
// (and, under AddressSanitizer, no leak).
TEST_F(TKRendererGPUTest, LoadingAndUnloadingLeavesNoThreads)
{
    // Warm up what lives for the process (the device's threads, the shader library, caches).
    {
        // The inner scope ends the warm-up renderer before threads are counted; its own threads
        // would otherwise raise the baseline and could hide a leak.
        Completions completions;
        auto renderer = TKRenderer::make(makeComposition({makeClear(TKColor(1, 0, 0, 1))}));
        renderer->render(0.0, makeFrame().arguments, completions.handler());
        ASSERT_TRUE(completions.waitFor(1));
    }
    const int before = threadCount();

    for (int i = 0; i < 100; ++i) {
        // Declared before the renderer, so it is still there for completions that arrive while the
        // renderer is being released.
        Completions completions;
        auto recorder = TKPatchTestRecorder::make();
        auto renderer = TKRenderer::make(makeComposition({makeClear(TKColor(0, 1, 0, 1)), recorder}));
        // Frame kind and way of unloading vary independently: i = 0 is bare and released at once,
        // 1 is full and waited for, 2 is bare and waited for, 3 is full and released at once.
        for (int frame = 0; frame < 3; ++frame)
            renderer->render(frame, (i % 2 ? makeFrame() : makeBareFrame()).arguments, completions.handler());
        if (i % 3 == 0) {
            // Unloaded with frames still in flight.
            renderer.reset();
            // Releasing the renderer must not swallow completions: all three are still due.
            ASSERT_TRUE(completions.waitFor(3));
        } else {
            ASSERT_TRUE(completions.waitFor(3));
            // Polled, because finished completions alone do not promise that the thread is already
            // reported.
            ASSERT_TRUE(eventually([&] { return renderer->metalRenderingThread().has_value(); }));
            renderer.reset();
        }
        // Exactly three: a handler called twice would show up here as well as one never called.
        EXPECT_EQ(completions.statuses().size(), 3u);
    }
    // Threads the warm-up started (the driver's) may still end meanwhile: fewer is no leak.
    EXPECT_TRUE(eventually([&] { return threadCount() <= before; })) << threadCount() << " threads, " << before << " before";
}

// The renderer may go from a thread of its own frames (the last reference dropped by a frame's
// completion): its Metal thread is then let go instead of joined, and ends by itself.
TEST_F(TKRendererGPUTest, RendererReleasedByItsOwnCompletion)
{
    // The baseline is taken after the warm-up renderer has been released, so it holds only threads
    // that outlast a renderer. The checks inside are non-fatal because the lambda returns a value.
    const int before = [this] {
        Completions warmUp;
        auto renderer = TKRenderer::make(makeComposition({}));
        renderer->render(0.0, makeBareFrame().arguments, warmUp.handler());
        EXPECT_TRUE(warmUp.waitFor(1));
        renderer.reset();
        return threadCount();
    }();

    auto renderer = TKRenderer::make(makeComposition({}));
    Completions completions;
    renderer->render(0.0, makeBareFrame().arguments, completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    // The release below is meant to meet a running Metal thread, so the test waits until the
    // renderer reports one.
    ASSERT_TRUE(eventually([&] { return renderer->metalRenderingThread().has_value(); }));

    std::atomic<bool> released{false};
    // The move leaves the local pointer empty, and the inner pointer becomes the test's only
    // owning reference. The handler captures the outer pointer, so resetting the inner one there
    // lets the renderer go.
    auto holder = std::make_shared<std::shared_ptr<TKRenderer>>(std::move(renderer));
    // Taken before the render call, since the completion may empty the inner pointer at any moment
    // after it.
    std::weak_ptr<TKRenderer> weak = *holder;
    (*holder)->render(1.0, makeBareFrame().arguments, [holder, &released](bool) mutable {
        holder->reset(); // the last reference, on the completion thread
        released = true;
    });
    holder.reset();
    // The flag is set after the reset has returned, so once it is seen the weak pointer can be
    // checked without further waiting.
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(eventually([&] { return threadCount() <= before; })) << threadCount() << " threads, " << before << " before";
}

TEST_F(TKRendererGPUTest, LoadShadersSkipsMissingNames)
{
    // The unknown name sits between two known ones: it must neither fail the call nor leave an
    // empty slot, so the fragment shader moves up to index 1.
    auto functions = TKRenderer::loadShaders({"generalVertexShader", "noSuchShader", "generalFragmentShader"}, device);
    ASSERT_TRUE(functions) << functions.error();
    ASSERT_EQ(functions.value().size(), 2u);
    EXPECT_EQ(functions.value()[0]->name(), "generalVertexShader");
    EXPECT_EQ(functions.value()[1]->name(), "generalFragmentShader");
    // A missing device, unlike a missing name, fails the whole call.
    EXPECT_FALSE(TKRenderer::loadShaders({"generalVertexShader"}, nullptr));
}

// The published ports of the composition, reached through the renderer.
TEST(TKRenderer, PublishedPortsPassThrough)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    auto root = composition->rootPatch();
    auto patch = std::make_shared<TKPatch>();
    auto radius = TKPortNumber::make(patch, "Radius");
    auto size = TKPortNumber::make(patch, "Size");
    auto out = TKPortNumber::make(patch, "Out", std::nullopt, TKPortDirection::output);
    patch->addInputPort(radius);
    patch->addInputPort(size);
    patch->addOutputPort(out);
    ASSERT_TRUE(root->addSubnode(patch));
    root->publishSubnodeInputPort(radius, patch, "Radius");
    root->publishSubnodeInputPort(size, patch, "Size");
    root->publishSubnodeOutputPort(out, patch, "Out");
    composition->setAttributes(TKDictionary::make({{"name", TKValue("test")}}));
    composition->setUserInfo(TKDictionary::make({{"note", TKValue("x")}}));
    // No frame is rendered in this test, so the output gets its value directly on the port.
    out->setValue(TKValue(4.0));

    TKRenderer renderer(composition);
    EXPECT_EQ(renderer.attributes()->value("name").string(), "test");
    EXPECT_EQ(renderer.userInfo()->value("note").string(), "x");
    QStringList keys = renderer.inputKeys();
    // Sorted because the order of the keys is not part of the check.
    keys.sort();
    EXPECT_EQ(keys, QStringList({"Radius", "Size"}));
    EXPECT_EQ(renderer.outputKeys(), QStringList({"Out"}));

    EXPECT_TRUE(renderer.setValueForInputKey(TKValue(2.5), "Radius"));
    EXPECT_FALSE(renderer.setValueForInputKey(TKValue(2.5), "Missing"));
    EXPECT_EQ(renderer.valueForInputKey("Radius").toDouble(), 2.5);
    EXPECT_TRUE(renderer.valueForInputKey("Missing").isNone());
    EXPECT_EQ(renderer.valueForOutputKey("Out").toDouble(), 4.0);
    EXPECT_TRUE(renderer.valueForOutputKeyOfType("Out", QStringLiteral("number")).isNone());
    EXPECT_TRUE(renderer.createSnapshotImage(QStringLiteral("png")).isNone());
    EXPECT_EQ(renderer.renderingTime(3.0, TKDictionary::make()), 0.0);

    // The unknown key is passed over while Size is still set, and the null list after it changes
    // nothing. Radius is not in the list and keeps the 2.5 set above. The list read back holds the
    // two inputs only, not Out.
    renderer.setInputValuesWithPropertyList(TKDictionary::make({{"Size", TKValue(7.0)}, {"Missing", TKValue(1.0)}}));
    renderer.setInputValuesWithPropertyList(nullptr);
    const TKDictionaryPtr values = renderer.propertyListFromInputValues();
    EXPECT_EQ(values->count(), 2);
    EXPECT_EQ(values->value("Radius").toDouble(), 2.5);
    EXPECT_EQ(values->value("Size").toDouble(), 7.0);
}

TEST(TKRenderer, PublishedPortsWithoutComposition)
{
    // Without a composition the port calls answer with empty lists, false or none. The two
    // dictionaries differ: attributes() is empty but not null, while userInfo() is null, so
    // callers have to test it before use.
    TKRenderer renderer(nullptr);
    EXPECT_TRUE(renderer.attributes()->isEmpty());
    EXPECT_TRUE(renderer.inputKeys().isEmpty());
    EXPECT_TRUE(renderer.outputKeys().isEmpty());
    EXPECT_FALSE(renderer.setValueForInputKey(TKValue(1.0), "Radius"));
    EXPECT_TRUE(renderer.valueForInputKey("Radius").isNone());
    EXPECT_TRUE(renderer.valueForOutputKey("Out").isNone());
    EXPECT_TRUE(renderer.propertyListFromInputValues()->isEmpty());
    EXPECT_FALSE(renderer.userInfo());
    renderer.setInputValuesWithPropertyList(TKDictionary::make({{"Radius", TKValue(1.0)}}));
    EXPECT_FALSE(renderer.composition());
}

// A new renderer holds no Metal object and no thread, and every statistic is off.
TEST(TKRenderer, InitialState)
{
    TKRenderer renderer(TKComposition::make());
    EXPECT_TRUE(renderer.isFirstCycle());
    EXPECT_EQ(renderer.lastRenderDestinationDimensions(), QSizeF(0, 0));
    EXPECT_FALSE(renderer.renderPipelineState());
    EXPECT_FALSE(renderer.metalRenderingThread());
    EXPECT_EQ(renderer.framesInFlight(), 0);
    EXPECT_FALSE(renderer.fps_calculationActive());
    EXPECT_FALSE(renderer.spf_calculationActive());
    EXPECT_FALSE(renderer.renderingTime_calculationActive());
    EXPECT_FALSE(renderer.executionTime_calculationActive());
    EXPECT_FALSE(renderer.fps());
    EXPECT_FALSE(renderer.spf());
    EXPECT_EQ(renderer.spf_RealTime(), 0.0f);
    // Shutting down must work for a renderer that never drew a frame, and a second call must do no
    // harm.
    renderer.shutDown();
    renderer.shutDown();
}
