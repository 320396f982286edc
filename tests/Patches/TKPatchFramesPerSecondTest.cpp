// The FPS Display: identity, its mode setting, the measurement, where the quad goes for each
// target shape, and the text drawn in offscreen frames.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchFramesPerSecond.h"
#include "TKNativeImporter.h"

#include <QGuiApplication>

#include <cmath>
#include <limits>
#include <memory>

using namespace tkpatchtest;

namespace {

using FPSMode = TKPatchFramesPerSecond::TKFPSMode;

// Runs the measurement at each time and answers the text of the last run.
QString measure(TKPatchFramesPerSecond& patch, const std::vector<double>& times)
{
    for (const double time : times)
        patch.calculateFPS(time);
    return TKPatchFramesPerSecond::text(patch.fps());
}

std::vector<double> steadyTimes(int runs, double start = 0.0)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(start + i / 60.0);
    return times;
}

// Text needs the GUI application's font system. The application lives for the test only: with
// one, work for the main thread goes to its event loop, and the tests that run later in the same
// process drain that work without one.
class TKPatchFramesPerSecondRenderTest : public TKPatchRenderTest {
protected:
    void SetUp() override
    {
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_patches";
            static char* argv[] = {name, nullptr};
            m_application = std::make_unique<QGuiApplication>(argc, argv);
        }
        TKPatchRenderTest::SetUp();
    }

    void TearDown() override
    {
        TKPatchRenderTest::TearDown();
        m_application.reset();
    }

private:
    std::unique_ptr<QGuiApplication> m_application;
};

} // namespace

TEST(TKPatchFramesPerSecondTest, IdentityModesAndPorts)
{
    EXPECT_EQ(TKPatchFramesPerSecond::patchTypeIdentifier(), "teskComposer.patch.framespersecond");
    EXPECT_EQ(TKPatchFramesPerSecond::localizedName(), "FPS Display");
    EXPECT_EQ(TKPatchFramesPerSecond::localizedDescription(),
              "Displays the estimated rendering fram rate in frames per second.");
    EXPECT_EQ(TKPatchFramesPerSecond::defaultExecutionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);

    auto patch = makePatch<TKPatchFramesPerSecond>();
    patch->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(inputKeys(*patch), QStringList{"Enable"});
    EXPECT_TRUE(patch->outputPorts().empty());

    // A new patch.
    EXPECT_EQ(patch->fpsMode(), FPSMode::weightedAverage);
    EXPECT_EQ(patch->fps(), 0.0f);
    EXPECT_EQ(patch->index(), 0);
    EXPECT_EQ(patch->previousTime(), 0.0);
    for (const float slot : patch->ringBuffer())
        EXPECT_EQ(slot, 0.0f);

    EXPECT_EQ(TKPatchFramesPerSecond::allCases(),
              (std::vector<FPSMode>{FPSMode::weightedAverage, FPSMode::lastSecondAverage, FPSMode::lastSecondMinimum}));
    EXPECT_EQ(TKPatchFramesPerSecond::rawValue(FPSMode::weightedAverage), "Weighted Average");
    EXPECT_EQ(TKPatchFramesPerSecond::rawValue(FPSMode::lastSecondAverage), "Last Second Average");
    EXPECT_EQ(TKPatchFramesPerSecond::rawValue(FPSMode::lastSecondMinimum), "Last Second Minimum");
    for (const FPSMode mode : TKPatchFramesPerSecond::allCases())
        EXPECT_EQ(TKPatchFramesPerSecond::fpsModeFromRawValue(TKPatchFramesPerSecond::rawValue(mode)), mode);
    EXPECT_FALSE(TKPatchFramesPerSecond::fpsModeFromRawValue("weightedAverage"));
    EXPECT_FALSE(TKPatchFramesPerSecond::fpsModeFromRawValue("weighted average"));

    // Without a context nothing is queued, and execute still answers true.
    EXPECT_TRUE(patch->execute(0, 0, TKDictionary::make()));
    EXPECT_TRUE(patch->execute(0, 0, nullptr));
}

TEST(TKPatchFramesPerSecondTest, ModeSettingIsReadAndWritten)
{
    const QString missing = "Can't find ivar 'fpsMode' for FPS patch.";
    const struct {
        std::optional<TKValue> stored;
        FPSMode expected;
        bool reported;
    } cases[] = {
        {TKValue("Weighted Average"), FPSMode::weightedAverage, false},
        {TKValue("Last Second Average"), FPSMode::lastSecondAverage, false},
        {TKValue("Last Second Minimum"), FPSMode::lastSecondMinimum, false},
        // Missing, not a text, or a text that names no mode: reported, the mode stays.
        {std::nullopt, FPSMode::lastSecondAverage, true},
        {TKValue(int64_t(1)), FPSMode::lastSecondAverage, true},
        {TKValue("lastSecondMinimum"), FPSMode::lastSecondAverage, true},
    };
    for (const auto& c : cases) {
        auto patch = makePatch<TKPatchFramesPerSecond>();
        patch->setFpsMode(FPSMode::lastSecondAverage);
        auto state = TKDictionary::make();
        if (c.stored)
            state->insert("fpsMode", *c.stored);
        TKNativeImporter importer;
        patch->setUp(state, importer);
        EXPECT_EQ(patch->fpsMode(), c.expected) << (c.stored ? c.stored->debugDescription().toStdString() : "none");
        const TKImportErrors errors = importer.errors();
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.begin()->first, TKImportErrorType::missingIvar);
            EXPECT_EQ(errors.begin()->second, QStringList{missing});
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }

    for (const FPSMode mode : TKPatchFramesPerSecond::allCases()) {
        auto written = makePatch<TKPatchFramesPerSecond>();
        written->setFpsMode(mode);
        const TKDictionaryPtr settings = written->stateDictionary();
        EXPECT_TRUE(settings->isEqual(*TKDictionary::make({{"fpsMode", TKPatchFramesPerSecond::rawValue(mode)}})));
        auto read = makePatch<TKPatchFramesPerSecond>();
        TKNativeImporter importer;
        read->setUp(settings, importer);
        EXPECT_EQ(read->fpsMode(), mode);
        EXPECT_TRUE(importer.errors().empty());
    }
}

TEST(TKPatchFramesPerSecondTest, MeasuresIntervalsInARingOfSixty)
{
    // Steady 1/60 s from time 0: the first run sees an interval of 0, and the empty slots count
    // as 0 until the ring is full.
    const struct {
        int runs;
        QString text;
    } steady[] = {{1, "inf"}, {15, "inf"}, {16, "240.0"}, {31, "120.0"}, {46, "80.0"}, {60, "80.0"}, {61, "60.0"}};
    for (const auto& c : steady) {
        auto patch = makePatch<TKPatchFramesPerSecond>();
        EXPECT_EQ(measure(*patch, steadyTimes(c.runs)), c.text) << c.runs << " runs";
        EXPECT_EQ(patch->index(), c.runs % 60);
    }

    // A full ring at a steady rate: every mode shows 60.0. One long interval among the others:
    // the averages drop to 40.4, the minimum to 2.0.
    for (const FPSMode mode : TKPatchFramesPerSecond::allCases()) {
        SCOPED_TRACE(TKPatchFramesPerSecond::rawValue(mode).toStdString());
        auto patch = makePatch<TKPatchFramesPerSecond>();
        patch->setFpsMode(mode);
        EXPECT_EQ(measure(*patch, steadyTimes(61)), "60.0");
        auto pause = makePatch<TKPatchFramesPerSecond>();
        pause->setFpsMode(mode);
        std::vector<double> times = steadyTimes(60);
        times.push_back(times.back() + 0.5);
        EXPECT_EQ(measure(*pause, times), mode == FPSMode::lastSecondMinimum ? "2.0" : "40.4");
        EXPECT_FLOAT_EQ(pause->ringBuffer()[0], 0.5f);
    }

    // Created while the composition has played for 10 s: the first interval is 10 s. A time that
    // goes back is stored as a negative interval.
    auto late = makePatch<TKPatchFramesPerSecond>();
    late->calculateFPS(10.0);
    EXPECT_FLOAT_EQ(late->ringBuffer()[0], 10.0f);
    EXPECT_FLOAT_EQ(late->fps(), 6.0f);
    late->calculateFPS(4.0);
    EXPECT_FLOAT_EQ(late->ringBuffer()[1], -6.0f);
    EXPECT_EQ(late->previousTime(), 4.0);

    EXPECT_EQ(TKPatchFramesPerSecond::text(59.96f), "60.0");
    EXPECT_EQ(TKPatchFramesPerSecond::text(std::numeric_limits<float>::infinity()), "inf");
}

TEST(TKPatchFramesPerSecondTest, QuadStaysInsideEveryTargetShape)
{
    const struct {
        double width, height;
        float x, y, scale;
    } cases[] = {
        // Square: where the quad has always been.
        {64, 64, -0.9f, -0.85f, 1.0f},
        // Wide: as far above the bottom edge (y = -height/width) as in a square.
        {1024, 256, -0.9f, -0.1f, 1.0f},
        {1920, 1080, -0.9f, -0.5625f + 0.15f, 1.0f},
        // Tall: at the bottom left.
        {64, 256, -0.9f, -3.85f, 1.0f},
        // So flat that the bottom distance would reach the top: below the top edge.
        {1000, 80, -0.9f, 0.08f - 0.025f, 1.0f},
        // Flatter than the quad is high: centred and scaled to the height.
        {1024, 16, -0.9f, 0.0f, 0.625f},
        // No size: the square's place.
        {0, 64, -0.9f, -0.85f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto placement = TKPatchFramesPerSecond::quadPlacement(c.width, c.height);
        EXPECT_FLOAT_EQ(placement.centre.x, c.x);
        EXPECT_NEAR(placement.centre.y, c.y, 1e-6);
        EXPECT_EQ(placement.centre.z, 0.0f);
        EXPECT_FLOAT_EQ(placement.scale, c.scale);
        if (c.width > 0) {
            const float top = float(c.height / c.width);
            EXPECT_LE(placement.centre.y + 0.025f * placement.scale, top + 1e-6f);
            EXPECT_GE(placement.centre.y - 0.025f * placement.scale, -top - 1e-6f);
        }
    }
}

// The quad lands where its placement says, shows the text, and leaves the projection and the
// pipeline for what is drawn after it.
TEST_F(TKPatchFramesPerSecondRenderTest, TextAppearsInTargetsOfEveryShape)
{
    // The quad's pixel box, rows from the top: x from -0.95 to -0.85 across the width, y around
    // the placement's centre.
    const struct {
        uint32_t width, height;
        int x0, y0, x1, y1;
    } cases[] = {
        {1024, 256, 26, 166, 77, 192},
        {128, 128, 3, 117, 10, 120},
        {64, 256, 2, 250, 5, 252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        makeLayer(c.width, c.height);
        auto fps = makePatch<TKPatchFramesPerSecond>();
        auto renderer = TKRenderer::make(makeComposition({fps}));
        renderFrame(renderer, 0.0);
        const QImage frame = renderFrame(renderer, 1.0 / 60.0);
        ASSERT_FALSE(frame.isNull());

        const Pixel background{0, 0, 0, 255};
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        int changedInside = 0;
        int brightInside = 0;
        for (int y = 0; y < rgba.height(); ++y) {
            for (int x = 0; x < rgba.width(); ++x) {
                const uchar* bytes = rgba.constScanLine(y) + x * 4;
                const Pixel p{bytes[0], bytes[1], bytes[2], bytes[3]};
                const bool inside = x >= c.x0 - 1 && x <= c.x1 + 1 && y >= c.y0 - 1 && y <= c.y1 + 1;
                if (!inside) {
                    ASSERT_EQ(p, background) << "outside the quad at " << x << ", " << y;
                    continue;
                }
                changedInside += p != background;
                brightInside += p.r >= 160 && p.g >= 160 && p.b >= 160;
            }
        }
        const int area = (c.x1 - c.x0) * (c.y1 - c.y0);
        EXPECT_GE(changedInside, area * 8 / 10);
        // The wide target's quad is large enough for the glyphs to show at full brightness.
        if (c.width == 1024) {
            EXPECT_GE(brightInside, 10);
        }
    }
}

TEST_F(TKPatchFramesPerSecondRenderTest, LeavesProjectionAndPipelineForLaterPatches)
{
    makeLayer(256, 64);
    auto fps = makePatch<TKPatchFramesPerSecond>();
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.1f);
    const QImage frame = renderOnce(makeComposition({fps, quad}));
    // The frame's projection: 0.1 units are 12.8 pixels across a 256-pixel width.
    EXPECT_TRUE(near(pixelAt(frame, 128, 32), Pixel{0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, 128 + 11, 32 + 11), Pixel{0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, 128 + 14, 32), Pixel{0, 0, 0, 255}));
}
