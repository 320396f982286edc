// The rendering patch base: fixed consumer mode, option tables, blending, colours, depth states,
// the drawing pipeline of a patch with a pipeline of its own, and the registry entries of the
// render patches.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Render/TKPatchRendering.h"
#include "Patches/Render/TKPatchRenderingDimensions.h"
#include "Patches/Render/TKPatchTransformation.h"
#include "TKLog.h"
#include "TKPatchManager.h"

#include "GPU/DepthStencilState.h"
#include "GPU/RenderPipelineState.h"

using namespace tkpatchtest;

namespace {

// The shared test header has short names for the consumer and processor modes only, so the third
// is defined here.
constexpr auto kProvider = TKPlugInExecutionMode::kTKPlugInExecutionModeProvider;

} // namespace

// Two different subclasses go through the same checks, since the fixed mode comes with the
// rendering base and must hold for what derives from it.
TEST(TKPatchRenderingTest, ExecutionModeIsAlwaysConsumer)
{
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{makePatch<TKPatchClear>(), makePatch<TKPatchBillboard>()}) {
        EXPECT_EQ(patch->executionMode(), kConsumer);
        for (const auto mode : {kProcessor, kProvider, kConsumer}) {
            patch->setExecutionMode(mode);
            EXPECT_EQ(patch->executionMode(), kConsumer);
        }
        // The class record must agree with the instance, as the registry gives the mode from the
        // record before a patch exists.
        EXPECT_EQ(patch->patchClass().defaultExecutionMode, kConsumer);
        // As a consumer it has the Enable input first.
        ASSERT_FALSE(patch->inputPorts().empty());
        EXPECT_EQ(patch->inputPorts().front()->key(), TKPatch::EnableInputPortKey);
    }
    EXPECT_EQ(TKPatchRendering::defaultExecutionMode(), kConsumer);
}

TEST(TKPatchRenderingTest, OptionTables)
{
    EXPECT_EQ(TKPatchRendering::allBlendingOptions(), (QStringList{"Replace", "Over", "Add"}));
    EXPECT_EQ(TKPatchRendering::standardBlendingOption(0), TKPatchRendering::StandardBlendingOptions::replace);
    EXPECT_EQ(TKPatchRendering::standardBlendingOption(1), TKPatchRendering::StandardBlendingOptions::over);
    EXPECT_EQ(TKPatchRendering::standardBlendingOption(2), TKPatchRendering::StandardBlendingOptions::add);
    // An option outside 0 to 2 gives no value, on either side of the range, instead of being
    // clamped to the nearest one.
    EXPECT_FALSE(TKPatchRendering::standardBlendingOption(3));
    EXPECT_FALSE(TKPatchRendering::standardBlendingOption(-1));

    EXPECT_EQ(TKPatchRendering::standardDepthTestingMenuOptions(), (QStringList{"None", "Read / Write", "Read-Only"}));
    // The depth tables are parallel: the menu index selects the compare function here and the
    // write flag in the next table. Index 0 (None) passes every fragment and leaves the depth as
    // it is, 1 tests and writes, 2 tests without writing. Reordering one table means reordering
    // all three.
    EXPECT_EQ(TKPatchRendering::standardDepthTestingCompareFunction(),
              (std::array{gpu::CompareFunction::Always, gpu::CompareFunction::LessEqual, gpu::CompareFunction::LessEqual}));
    EXPECT_EQ(TKPatchRendering::standardDepthTestingWrite(), (std::array{false, true, false}));
    EXPECT_EQ(TKPatchRendering::standardFaceCullingMenuOptions(), (QStringList{"None", "Back Faces", "Front Faces"}));
    // The cull modes are indexed by the face culling menu above in the same way, so "Back Faces"
    // at 1 is the mode that removes back faces.
    EXPECT_EQ(TKPatchRendering::standardFaceCullingCullMode(),
              (std::array{gpu::CullMode::None, gpu::CullMode::Back, gpu::CullMode::Front}));
}

TEST(TKPatchRenderingTest, SetBlendingConfiguresOneAttachment)
{
    // An attachment with settings of its own, so that what is left alone shows.
    gpu::RenderPipelineColorAttachmentDescriptor start;
    // Both operations and all four factors differ from those that "over" and "add" set, so a field
    // that setBlending forgets to write shows up as a difference.
    start.pixelFormat = gpu::PixelFormat::BGRA8Unorm;
    start.blendingEnabled = true;
    start.rgbBlendOperation = gpu::BlendOperation::Max;
    start.alphaBlendOperation = gpu::BlendOperation::Min;
    start.sourceRGBBlendFactor = gpu::BlendFactor::DestinationColor;
    start.destinationRGBBlendFactor = gpu::BlendFactor::SourceColor;
    start.sourceAlphaBlendFactor = gpu::BlendFactor::Zero;
    start.destinationAlphaBlendFactor = gpu::BlendFactor::BlendAlpha;

    gpu::RenderPipelineColorAttachmentDescriptor replace = start;
    // Replace only switches blending off. The operations and factors stay as they were, since they
    // have no effect while blending is disabled.
    replace.blendingEnabled = false;

    // Sources are premultiplied: "over" takes the source's colour as it is.
    gpu::RenderPipelineColorAttachmentDescriptor over = start;
    // Half-transparent red is (0.5, 0, 0, 0.5) when premultiplied. Over opaque blue it gives 0.5
    // red, 1 * (1 - 0.5) = 0.5 blue and alpha 0.5 + 1 * 0.5 = 1. A source factor of SourceAlpha
    // would apply the alpha twice and leave only 0.25 red.
    over.rgbBlendOperation = over.alphaBlendOperation = gpu::BlendOperation::Add;
    over.sourceRGBBlendFactor = gpu::BlendFactor::One;
    over.destinationRGBBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
    over.sourceAlphaBlendFactor = gpu::BlendFactor::One;
    over.destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;

    gpu::RenderPipelineColorAttachmentDescriptor add = start;
    add.rgbBlendOperation = add.alphaBlendOperation = gpu::BlendOperation::Add;
    // Source and destination are summed unweighted, alpha included, so the order in which such
    // layers are drawn does not matter until a sum exceeds the target's range.
    add.sourceRGBBlendFactor = add.destinationRGBBlendFactor = gpu::BlendFactor::One;
    add.sourceAlphaBlendFactor = add.destinationAlphaBlendFactor = gpu::BlendFactor::One;

    const struct {
        int64_t option;
        // Unknown options, 3 and -1 here, must leave the attachment untouched rather than fall
        // back to one of the known modes.
        gpu::RenderPipelineColorAttachmentDescriptor expected;
    } cases[] = {{0, replace}, {1, over}, {2, add}, {3, start}, {-1, start}};
    for (const auto& c : cases) {
        // Each case works on its own copy, so settings written for one option cannot carry over
        // into the next.
        gpu::RenderPipelineColorAttachmentDescriptor attachment = start;
        TKPatchRendering::setBlending(c.option, attachment);
        EXPECT_EQ(attachment, c.expected) << "option " << c.option;
    }
}

TEST(TKPatchRenderingTest, MetalColorsAndVertices)
{
    const auto same = [](TKFloat4 a, TKFloat4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
    // No colour becomes transparent black, all four components zero, not opaque black.
    EXPECT_TRUE(same(TKPatchRendering::generateMetalColor(std::nullopt), TKFloat4{0, 0, 0, 0}));
    EXPECT_TRUE(same(TKPatchRendering::generateMetalColor(TKColor::white()), TKFloat4{1, 1, 1, 1}));
    // The components are passed on without premultiplying: red stays 0.25 and does not become 0.25
    // * 0.1 = 0.025.
    EXPECT_TRUE(same(TKPatchRendering::generateMetalColor(TKColor(0.25, 0.5, 0.75, 0.1)),
                     TKFloat4{0.25f, 0.5f, 0.75f, 0.1f}));

    const TKVertex vertex(TKFloat3(1, 2, 3), TKFloat4{0.5f, 0.5f, 0.5f, 1}, TKFloat2{0.25f, 0.75f});
    // The vertex colour is opaque white, although the four-component argument passed above is
    // grey.
    EXPECT_EQ(vertex.color, (TKFloat4{1, 1, 1, 1}));
    EXPECT_EQ(vertex.position, TKFloat3(1, 2, 3));

    // The size a billboard answers before it has taken part in a frame.
    EXPECT_EQ(makePatch<TKPatchBillboard>()->viewportSize(), (TKFloat2{2.0f, 2.0f}));
}

TEST_F(TKPatchRenderTest, DepthStencilStates)
{
    auto billboard = makePatch<TKPatchBillboard>();
    // Called with the device alone, the defaults are LessEqual with writing, the same pair as
    // "Read / Write" in the option tables.
    const gpu::DepthStencilStatePtr standard = billboard->buildDepthStencilState(device);
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->depthCompareFunction(), gpu::CompareFunction::LessEqual);
    EXPECT_TRUE(standard->depthWriteEnabled());
    for (size_t k = 0; k < 3; ++k) {
        // Each menu index supplies its compare function and write flag together, which checks that
        // the tables can be passed to the builder as they are.
        const auto state = billboard->buildDepthStencilState(device, TKPatchRendering::standardDepthTestingCompareFunction()[k],
                                                         TKPatchRendering::standardDepthTestingWrite()[k]);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->depthCompareFunction(), TKPatchRendering::standardDepthTestingCompareFunction()[k]);
        EXPECT_EQ(state->depthWriteEnabled(), TKPatchRendering::standardDepthTestingWrite()[k]);
    }
    // Without a device the result is null, so a caller has to test the state before using it.
    EXPECT_FALSE(billboard->buildDepthStencilState(nullptr));
}

// A drawing pipeline asks the device again only when the base descriptor object or the option
// changes; the device's cache answers an equal descriptor with the same state.
TEST_F(TKPatchRenderTest, DrawingPipelineAsksTheDeviceOnlyOnChange)
{
    // The descriptor is taken from a rendered frame, so the states below are built from what
    // patches are really handed. The assertion stops the test early when no frame could be made.
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    ASSERT_TRUE(base);

    TKDrawingPipeline pipeline;
    const auto over = pipeline.stateFor(device, base, 1);
    ASSERT_TRUE(over);
    // The count is of requests to the device, not of distinct states. It runs 1 for over, 2 for
    // add, 3 for the plain base and 4 for the copy, even though the last one yields a state that
    // already exists.
    EXPECT_EQ(pipeline.buildCount(), 1u);
    EXPECT_EQ(pipeline.blendingState(), 1);
    EXPECT_EQ(pipeline.pipelineStateDescriptor(), base);
    EXPECT_TRUE(over->descriptor().colorAttachments[0].blendingEnabled);
    EXPECT_EQ(over->descriptor().colorAttachments[0].sourceRGBBlendFactor, gpu::BlendFactor::One);

    // Same base object and same option: the state held from the previous call is returned and the
    // count stays at 1.
    EXPECT_EQ(pipeline.stateFor(device, base, 1), over);
    EXPECT_EQ(pipeline.buildCount(), 1u);

    const auto add = pipeline.stateFor(device, base, 2);
    ASSERT_TRUE(add);
    EXPECT_EQ(pipeline.buildCount(), 2u);
    EXPECT_EQ(add->descriptor().colorAttachments[0].destinationRGBBlendFactor, gpu::BlendFactor::One);
    // No option: the base as it is, which is the frame's own pipeline.
    const auto plain = pipeline.stateFor(device, base, std::nullopt);
    ASSERT_TRUE(plain);
    // The whole descriptor is compared, so a pipeline without an option must not touch any field
    // of the base, blending included.
    EXPECT_EQ(plain->descriptor(), *base);

    // An equal base in another object: asked again, and the device gives the same state.
    const auto copy = std::make_shared<const gpu::RenderPipelineDescriptor>(*base);
    EXPECT_EQ(pipeline.stateFor(device, copy, 1), over);
    EXPECT_EQ(pipeline.buildCount(), 4u);

    // Another base (4 samples): another state.
    auto multisampled = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
    multisampled->sampleCount = 4;
    const auto again = pipeline.stateFor(device, multisampled, 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->descriptor().sampleCount, 4u);
    // The pipeline remembers the base it was last given, before any blending is applied to it.
    EXPECT_EQ(pipeline.pipelineStateDescriptor(), multisampled);

    // Without a base or a device there is nothing to draw with.
    EXPECT_FALSE(pipeline.stateFor(device, nullptr, 1));
    EXPECT_FALSE(pipeline.stateFor(nullptr, base, 1));
}

// Patches that draw in turn with different bases always get a state made from the base they are
// given.
TEST_F(TKPatchRenderTest, DrawingPipelinesFollowAlternatingBases)
{
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    ASSERT_TRUE(base);

    // Seven bases in all: two sample counts times three pixel formats, plus one that differs only
    // in its fragment function.
    std::vector<TKPipelineDescriptorPtr> bases;
    for (const uint32_t samples : {1u, 4u}) {
        for (const auto format : {gpu::PixelFormat::BGRA8Unorm, gpu::PixelFormat::RGBA8Unorm, gpu::PixelFormat::RGBA16Float}) {
            auto d = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
            d->sampleCount = samples;
            d->colorAttachments[0].pixelFormat = format;
            bases.push_back(d);
        }
    }
    auto vertexOnly = std::make_shared<gpu::RenderPipelineDescriptor>(*base); // the same settings, other functions
    // Formats and sample count equal those of the frame's base, so a lookup that compared only the
    // settings and ignored the functions would return the wrong state here.
    vertexOnly->fragmentFunction = nullptr;
    bases.push_back(vertexOnly);

    // Three pipelines take turns with each base, as several patches do in one frame. The later
    // rounds return to bases that were used before, so a state left over from the preceding base
    // would be noticed.
    std::vector<TKDrawingPipeline> patches(3);
    for (int round = 0; round < 3; ++round) {
        for (size_t b = 0; b < bases.size(); ++b) {
            for (auto& patch : patches) {
                const auto state = patch.stateFor(device, bases[b], 1);
                ASSERT_TRUE(state) << "base " << b;
                // The state is checked against the base of this very call: sample count, pixel
                // format and fragment function are the three things that vary between the bases.
                EXPECT_EQ(state->sampleCount(), bases[b]->sampleCount) << "base " << b;
                EXPECT_EQ(state->descriptor().colorAttachments[0].pixelFormat, bases[b]->colorAttachments[0].pixelFormat)
                    << "base " << b;
                EXPECT_EQ(state->descriptor().fragmentFunction, bases[b]->fragmentFunction) << "base " << b;
            }
        }
    }
}

// A state that cannot be made (a descriptor the device refuses, a shader function the library
// lacks) is reported once over many frames, and not asked for again until the base or the option
// changes.
TEST_F(TKPatchRenderTest, DrawingPipelineThatCannotBeMadeIsReportedOnce)
{
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    ASSERT_TRUE(base);
    // With neither a vertex nor a fragment function there is nothing to build a pipeline from, so
    // the device refuses it.
    auto broken = std::make_shared<gpu::RenderPipelineDescriptor>(); // no functions
    broken->colorAttachments[0].pixelFormat = gpu::PixelFormat::BGRA8Unorm;

    // The two cases fail at different points. In the first the descriptor itself is unusable; in
    // the second the base is good, but the adjustment asks for a function the library lacks, and
    // the printed line must name that function.
    const struct {
        const char* name;
        TKPipelineDescriptorPtr base;
        TKDrawingPipeline::Adjustment adjustment;
        const char* message; // part of the one line printed
    } cases[] = {
        {"refused descriptor", broken, {}, ""},
        {"missing function", base, TKDrawingPipeline::fragmentFunction("noSuchFunction", "test"), "noSuchFunction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pipeline and capture are new for each case, so the counts start from zero and a failure
        // already reported in one case does not silence the next.
        TKDrawingPipeline pipeline;
        TKPrintCapture capture;
        // Sixty calls with the same base and option stand for sixty frames. The pipeline has to
        // remember the failed attempt as well as a successful one: if a null state meant "not
        // built yet", it would ask the device and print a line in every frame.
        for (int frame = 0; frame < 60; ++frame)
            EXPECT_FALSE(pipeline.stateFor(device, c.base, 1, c.adjustment));
        EXPECT_EQ(pipeline.buildCount(), 1u);
        ASSERT_EQ(capture.lines().size(), 1) << capture.lines().join("\n").toStdString();
        EXPECT_TRUE(capture.lines()[0].contains(QLatin1String(c.message))) << capture.lines()[0].toStdString();

        // Another option asks again; the same failure is not printed again.
        EXPECT_FALSE(pipeline.stateFor(device, c.base, 2, c.adjustment));
        EXPECT_EQ(pipeline.buildCount(), 2u);
        EXPECT_EQ(capture.lines().size(), 1);
    }

    // A success in between: the next failure is reported again.
    TKDrawingPipeline pipeline;
    TKPrintCapture capture;
    EXPECT_FALSE(pipeline.stateFor(device, broken, 1));
    // The base changes with each of these three calls, so each one asks the device. The success in
    // the middle ends the silence after the first failure, and the second failure adds the second
    // line.
    EXPECT_TRUE(pipeline.stateFor(device, base, 1));
    EXPECT_FALSE(pipeline.stateFor(device, broken, 1));
    EXPECT_EQ(capture.lines().size(), 2);
}

// Each class is registered under its identifier with its names, and a new patch meets its
// stored defaults.
TEST(TKPatchRenderingTest, RegisteredUnderTheirIdentifiers)
{
    // This fills the registry and has to come before the first lookup, since the manager is asked
    // directly here and not through makePatch.
    TKComposerCore::shared();
    const struct {
        const char* identifier;
        const char* name;
        TKPlugInExecutionMode mode;
    } classes[] = {
        {"teskComposer.patch.billboard", "Billboard", kConsumer},
        {"teskComposer.patch.clear", "Clear", kConsumer},
        {"teskComposer.patch.macro", "Macro", kProcessor},
        {"teskComposer.patch.renderingdimensions", "Rendering Dimensions", kProvider},
        {"teskComposer.patch.transformation", "3D Transformation", kConsumer},
    };
    for (const auto& c : classes) {
        const TKPatchClass* record = TKPatchManager::shared().nodeClass(QString::fromLatin1(c.identifier));
        // An identifier that is not registered gives a null record, so the test stops before
        // reading from it.
        ASSERT_TRUE(record) << c.identifier;
        EXPECT_EQ(record->localizedName, QString::fromLatin1(c.name));
        EXPECT_EQ(record->defaultExecutionMode, c.mode) << c.identifier;
        // Created from the record alone, without generatePorts, to see the patch in the state in
        // which the registry hands it out.
        const TKPatchPtr patch = record->create();
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->patchClass().patchTypeIdentifier, QString::fromLatin1(c.identifier));
        EXPECT_TRUE(patch->inputPorts().empty()) << "ports exist only once generated";
    }

    auto clear = std::dynamic_pointer_cast<TKPatchClear>(TKPatchManager::shared().nodeClass("teskComposer.patch.clear")->create());
    // The record creates a patch of the base type; the cast gives access to the billboard's own
    // members and succeeds only if the identifier leads to that class.
    auto billboard = std::dynamic_pointer_cast<TKPatchBillboard>(
        TKPatchManager::shared().nodeClass("teskComposer.patch.billboard")->create());
    EXPECT_EQ(billboard->sizeMode(), TKBillboardSizeMode::autoHeight);
    // Pipeline state and blending option are both empty until the first request for a state, so a
    // new patch holds nothing from the device.
    EXPECT_FALSE(billboard->pipeline().pipelineState());
    EXPECT_FALSE(billboard->pipeline().blendingState());
    auto transformation = std::dynamic_pointer_cast<TKPatchTransformation>(
        TKPatchManager::shared().nodeClass("teskComposer.patch.transformation")->create());
    // The named port accessors answer null until the ports are generated, so code that runs before
    // that must check them. The same holds for the output port below.
    EXPECT_FALSE(transformation->xOriginInputPort());
    auto dimensions = std::dynamic_pointer_cast<TKPatchRenderingDimensions>(
        TKPatchManager::shared().nodeClass("teskComposer.patch.renderingdimensions")->create());
    EXPECT_FALSE(dimensions->widthOutputPort());
}
