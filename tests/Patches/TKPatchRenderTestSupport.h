// Offscreen rendering of compositions for the tests of drawing patches and render containers, and
// small test patches: a quad drawn with the context's model-view matrix, a value source, a sink
// of numbers and a patch that edits the frame's context while the graph is evaluated.
#pragma once

#include "Patches/Render/TKPatchClear.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"
#include "TKShaderTypes.h"

#include "GPU/Device.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/RenderCommandEncoder.h"

#include "Support/TKGPUTestFixture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

namespace tkpatchtest {

// An RGBA pixel of a rendered image.
struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p);
// Within tolerance, component by component.
::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance = 3);
Pixel pixelAt(const QImage& image, int x, int y);

inline const Pixel kBlack{0, 0, 0, 255};
inline const Pixel kWhite{255, 255, 255, 255};
inline const Pixel kRed{255, 0, 0, 255};
inline const Pixel kGreen{0, 255, 0, 255};
inline const Pixel kBlue{0, 0, 255, 255};
inline const Pixel kCyan{0, 255, 255, 255};
inline const TKColor kRedColor{1, 0, 0, 1};
inline const TKColor kGreenColor{0, 1, 0, 1};

// A rectangle of pixels [x0, x1) x [y0, y1), rows from the top.
struct Box {
    int x0, y0, x1, y1;
};
// Inside the box near its corners the colour; just outside each side the background.
void expectBox(const QImage& image, const Box& box, const Pixel& inside, const Pixel& outside);

// Component by component within 1e-6, the message naming what is compared.
void expectNear(TKFloat3 actual, TKFloat3 expected, const char* what);
// A homogeneous point with w = 1 within 1e-5 of (x, y, z).
::testing::AssertionResult nearPoint(const TKFloat4& p, float x, float y, float z);

// A bitmap of one colour, or of two colours split into a top and a bottom half.
QImage solidImage(int width, int height, QColor color);
QImage splitImage(int width, int height, QColor top, QColor bottom);

// A consumer that draws an untextured quad of its colour, centred on (x, y) with the given half
// size, with the context's model-view matrix (as sprites do), and records that matrix each time
// its closure runs.
class TKPatchTestQuad : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestQuad)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testquad"); }
    static QString localizedName() { return QStringLiteral("Test Quad"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static std::shared_ptr<TKPatchTestQuad> make(TKColor color, float halfSize = 0.25f, float x = 0, float y = 0);

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The model-view matrices (none: the context had none) seen by the closures, in order.
    std::vector<std::optional<TKFloat4x4>> takeMatrices();
    int executions() const { return m_executions; }

    TKColor color;
    float halfSize = 0.25f;
    float x = 0;
    float y = 0;

private:
    std::mutex m_mutex;
    std::vector<std::optional<TKFloat4x4>> m_matrices;
    int m_executions = 0;
};

// A provider with one number output "Value" whose value is function(time, iteration).
class TKPatchTestSource : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestSource)
public:
    static inline const QString ValueOutputPortKey = QStringLiteral("Value");
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testsource"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static std::shared_ptr<TKPatchTestSource> make(std::function<double(double, int64_t)> function);

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ValueOutputPortKey}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::function<double(double, int64_t)> function;
};

// A consumer with number inputs of the given keys that records their values at every execute.
class TKPatchTestSink : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestSink)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testsink"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static std::shared_ptr<TKPatchTestSink> make(const QStringList& keys);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return keys; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    QStringList keys;
    std::vector<std::map<QString, double>> records;
};

// A consumer that calls its function with the frame's context while the graph is evaluated.
class TKPatchTestContextEditor : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestContextEditor)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testcontexteditor"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static std::shared_ptr<TKPatchTestContextEditor> make(std::function<void(TKRenderContext&)> edit);
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::function<void(TKRenderContext&)> edit;
};

// A patch made through its class with its ports generated (the registry filled first).
template <typename PatchClass>
std::shared_ptr<PatchClass> makePatch()
{
    TKComposerCore::shared();
    auto patch = std::make_shared<PatchClass>();
    patch->generatePorts();
    return patch;
}

inline constexpr auto kConsumer = TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer;
inline constexpr auto kProcessor = TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor;

// One application with fonts (text images need them) for the rest of the program, unless one
// is there already.
void ensureGuiApplication();

// The keys of the patch's inputs, in port order.
QStringList inputKeys(const TKPatch& patch);
// A Clear of the colour.
std::shared_ptr<TKPatchClear> makeClear(TKColor color);
// The path of a model file among the test fixtures.
QString modelFixture(const QString& name);

// A composition whose root holds the patches in order.
std::shared_ptr<TKComposition> makeComposition(const std::vector<TKPatchPtr>& patches);
// Adds the patches to the container in order.
void addAll(const TKPatchPtr& container, const std::vector<TKPatchPtr>& patches);
// Connects output key of source to input key of destination in container.
void connect(const TKPatchPtr& container, const TKPatchPtr& source, const QString& outputKey,
             const TKPatchPtr& destination, const QString& inputKey);

// Executes the patch for one frame whose arguments hold a render context and an image filter
// context of the device, runs its queued work and waits; the value of its "outputImage".
TKMetalImagePtr runImageFilterFrame(TKPatch& patch, const gpu::DevicePtr& device);

// The validation messages since the last call (the fixture fails a test on those left at its end).
std::vector<std::string> takeValidationMessages();

// Fixture: the shared GPU test set-up (device, validation, read-back), and frames rendered by a
// TKRenderer into an offscreen layer as the view builds them.
class TKPatchRenderTest : public tkgputest::TKGPUTest {
protected:
    void SetUp() override;

    // The layer of the frames (64 x 64 unless a test makes another before its first frame).
    void makeLayer(uint32_t width, uint32_t height);
    // A frame's arguments: the layer's next drawable as target, cleared to black unless a Clear
    // asks for another colour, with a depth texture. With more than one sample the frame is
    // antialiased: it draws into multisample targets resolved into the drawable.
    TKFrameArguments makeFrameArguments(uint32_t samples = 1);
    // Renders one frame of the renderer at the time (with that many samples) and waits for it;
    // the presented image (null when the frame failed).
    QImage renderFrame(const std::shared_ptr<TKRenderer>& renderer, double time, uint32_t samples = 1);
    // Makes a renderer for the composition and renders one frame at time 0.
    QImage renderOnce(const std::shared_ptr<TKComposition>& composition);
    // The base pipeline descriptor a rendered frame hands its patches (null when none).
    TKPipelineDescriptorPtr frameBaseDescriptor();
    // Renders that many frames on a thread of their own, two in flight, while this thread calls
    // onStarted(number of frames started so far) once for each new count it sees, as an inspector
    // edits while a composition plays. Waits for every frame; answers how many failed (-1 when
    // they did not all complete within a minute).
    int playFramesWhile(const std::shared_ptr<TKRenderer>& renderer, int frames, const std::function<void(int started)>& onStarted);

    std::shared_ptr<gpu::OffscreenLayer> layer;
    uint32_t width = 64;
    uint32_t height = 64;
};

} // namespace tkpatchtest
