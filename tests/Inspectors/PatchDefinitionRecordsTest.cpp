// The records of the render foundation, the sprite, the gradient, the wave generator, the
// iterator, the lines, the particle emitter, the mesh shapes and the lighting: one row per class
// with its Quartz Composer class, its three translation tables in full and which factories it has.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Patches/Geometry/TKPatchGradient.h"

#include <gtest/gtest.h>

using namespace tkinspectortest;

namespace {

using Table = QHash<QString, QString>;

struct Record {
    const char* patchType; // after "teskComposer.patch."
    const char* qcIdentifier;
    Table inputs;
    Table outputs;
    bool hasInspector;
};

// The gradient's table is made by a loop; its row checks the ends and the count.
const QString kGradient = QStringLiteral("gradient");

const std::vector<Record>& records()
{
    static const std::vector<Record> rows = {
        {"framespersecond", "QCFPSDisplay", {}, {}, true},
        {"renderingdimensions",
         "QCScreenInfo",
         {},
         {{"outputWidth", "Width"},
          {"outputHeight", "Height"},
          {"outputPixelsWide", "Pixels Width"},
          {"outputPixelsHigh", "Pixels Height"},
          {"outputRatio", "Aspect Ratio"},
          {"outputResolution", "Resolution"}},
         false},
        {"meshloader", "", {}, {}, false},
        {"grid",
         "QCGrid",
         {{"inputX", "X Position"},
          {"inputY", "Y Position"},
          {"inputZ", "Z Position"},
          {"inputRX", "X Rotation"},
          {"inputRY", "Y Rotation"},
          {"inputRZ", "Z Rotation"},
          {"inputWidth", "Width"},
          {"inputHeight", "Height"},
          {"inputHeightResolution", "Vertical Resolution"},
          {"inputWidthResolution", "Horizontal Resolution"},
          {"inputBlending", "Blending"},
          {"inputCulling", "Face Culling"},
          {"inputZBuffer", "Depth Testing"}},
         {},
         false},
        {"macro", "QCPatch", {}, {}, false},
        {"clear", "QCClear", {{"inputColor", "Color"}}, {}, true},
        {"transformation",
         "QCCamera",
         {{"inputScaleX", "X Scale"},
          {"inputScaleY", "Y Scale"},
          {"inputScaleZ", "Z Scale"},
          {"inputTranslateX", "X Translation"},
          {"inputTranslateY", "Y Translation"},
          {"inputTranslateZ", "Z Translation"},
          {"inputRotateX", "X Rotation"},
          {"inputRotateY", "Y Rotation"},
          {"inputRotateZ", "Z Rotation"},
          {"inputOriginX", "X Origin"},
          {"inputOriginY", "Y Origin"},
          {"inputOriginZ", "Z Origin"}},
         {},
         false},
        {"renderinimage",
         "QCRenderInImage",
         {{"inputRender", "Render"}, {"inputWidth", "Pixels Width"}, {"inputHeight", "Pixels Height"}, {"inputMipmaps", "Mipmapping"}},
         {{"outputImage", "Image"}},
         false},
        {"billboard",
         "QCBillboard",
         {{"inputImage", "Image"},
          {"inputMask", "Mask"},
          {"inputX", "X Position"},
          {"inputY", "Y Position"},
          {"inputRotation", "Rotation"},
          {"inputBlending", "Blending"},
          {"inputPixelAligned", "Pixel Aligned"},
          {"inputColor", "Color"},
          {"inputWidth", "Width"},
          {"inputHeight", "Height"},
          {"inputScale", "Height|Width"}},
         {},
         true},
        {"sprite",
         "QCSprite",
         {{"inputX", "X Position"},
          {"inputY", "Y Position"},
          {"inputZ", "Z Position"},
          {"inputRX", "X Rotation"},
          {"inputRY", "Y Rotation"},
          {"inputRZ", "Z Rotation"},
          {"inputWidth", "Width"},
          {"inputHeight", "Height"},
          {"inputMask", "Mask Image"},
          {"inputImage", "Image"},
          {"inputColor", "Color"},
          {"inputBlending", "Blending"},
          {"inputCulling", "Face Culling"},
          {"inputZBuffer", "Depth Testing"}},
         {},
         true},
        {"gradient", "QCGradient", {}, {}, true},
        {"lfo",
         "QCLFO",
         {{"inputAmplitude", "Amplitude"},
          {"inputOffset", "Offset"},
          {"inputPWMRatio", "PWM Ratio"},
          {"inputPeriod", "Period"},
          {"inputPhase", "Phase"},
          {"inputType", "Type"}},
         {{"outputValue", "Value"}},
         false},
        {"iterator", "QCIterator", {{"inputCount", "Count"}}, {}, false},
        {"line",
         "QCLine",
         {{"inputStartX", "Start Position X"},
          {"inputStartY", "Start Position Y"},
          {"inputStartZ", "Start Position Z"},
          {"inputStartColor", "Start Color"},
          {"inputEndX", "End Position X"},
          {"inputEndY", "End Position Y"},
          {"inputEndZ", "End Position Z"},
          {"inputEndColor", "End Color"},
          {"inputLineWidth", "Thickness"},
          {"inputZBuffer", "Depth Testing"}},
         {},
         true},
        {"lineFamily",
         "QCLines",
         {{"inputStartX", "Start Position X"},
          {"inputStartY", "Start Position Y"},
          {"inputStartZ", "Start Position Z"},
          {"inputStartRX", "Start Orientation X"},
          {"inputStartRY", "Start Orientation Y"},
          {"inputStartRZ", "Start Orientation Z"},
          {"inputStartLength", "Start Length"},
          {"inputStartColor", "Start Color"},
          {"inputAttractionAmount", "Attraction Force"},
          {"inputAttractionX", "Attraction Point X"},
          {"inputAttractionY", "Attraction Point Y"},
          {"inputAttractionZ", "Attraction Point Z"},
          {"inputEndX", "End Position X"},
          {"inputEndY", "End Position Y"},
          {"inputEndZ", "End Position Z"},
          {"inputEndRX", "End Orientation X"},
          {"inputEndRY", "End Orientation Y"},
          {"inputEndRZ", "End Orientation Z"},
          {"inputEndLength", "End Length"},
          {"inputEndColor", "End Color"},
          {"inputPhase", "Line Phase"},
          {"inputNumLines", "Line Count"},
          {"inputZBuffer", "Depth Testing"}},
         {},
         false},
        {"particleemitter",
         "QCParticleSystem",
         {{"inputCount", "New Particle Max"},
          {"inputMinSize", "Particle Size Min"},
          {"inputMaxSize", "Particle Size Max"},
          {"inputLifeTime", "Particle Life"},
          {"inputBlending", "Blending"},
          {"inputColor", "Color"},
          {"inputGravity", "Gravity"},
          {"inputVelocityMinX", "X Velocity Min"},
          {"inputVelocityMaxX", "X Velocity Max"},
          {"inputVelocityMinY", "Y Velocity Min"},
          {"inputVelocityMaxY", "Y Velocity Max"},
          {"inputVelocityMinZ", "Z Velocity Min"},
          {"inputVelocityMaxZ", "Z Velocity Max"},
          {"inputPositionX", "X Position"},
          {"inputPositionY", "Y Position"},
          {"inputPositionZ", "Z Position"},
          {"inputRedDelta", "Color Red Delta Max"},
          {"inputGreenDelta", "Color Green Delta Max"},
          {"inputBlueDelta", "Color Blue Delta Max"},
          {"inputOpacityDelta", "Color Alpha Delta Max"},
          {"inputImage", "Image"},
          {"inputSizeDelta", "Particle Size Delta Max"},
          {"inputAttraction", "Attraction Max"}},
         {},
         false},
        {"sphere",
         "QCSphere",
         {{"inputX", "X Position"},
          {"inputY", "Y Position"},
          {"inputZ", "Z Position"},
          {"inputRX", "X Rotation"},
          {"inputRY", "Y Rotation"},
          {"inputRZ", "Z Rotation"},
          {"inputDiameter", "Diameter"},
          {"inputImage", "Image"},
          {"inputColor", "Color"},
          {"inputBlending", "Blending"},
          {"inputCulling", "Face Culling"},
          {"inputZBuffer", "Depth Testing"}},
         {},
         true},
        {"cylinder",
         "QCQuadric",
         {{"inputX", "X Position"},
          {"inputY", "Y Position"},
          {"inputZ", "Z Position"},
          {"inputRX", "X Rotation"},
          {"inputRY", "Y Rotation"},
          {"inputRZ", "Z Rotation"},
          {"inputColor", "Color"},
          {"inputImage", "Image"},
          {"inputBlending", "Blending"},
          {"inputZBuffer", "Depth Testing"},
          {"inputCulling", "Face Culling"},
          {"inputBase", "Diameter"}},
         {},
         true},
        {"cube",
         "QCCube",
         {{"inputX", "X Position"},
          {"inputY", "Y Position"},
          {"inputZ", "Z Position"},
          {"inputRX", "X Rotation"},
          {"inputRY", "Y Rotation"},
          {"inputRZ", "Z Rotation"},
          {"inputWidth", "Width"},
          {"inputHeight", "Height"},
          {"inputDepth", "Depth"},
          {"inputImageFront", "Front Image"},
          {"inputColorFront", "Front Color"},
          {"inputImageLeft", "Left Image"},
          {"inputColorLeft", "Left Color"},
          {"inputImageRight", "Right Image"},
          {"inputColorRight", "Right Color"},
          {"inputImageTop", "Top Image"},
          {"inputColorTop", "Top Color"},
          {"inputImageBottom", "Bottom Image"},
          {"inputColorBottom", "Bottom Color"},
          {"inputImageBack", "Back Image"},
          {"inputColorBack", "Back Color"},
          {"inputBlending", "Blending"},
          {"inputCulling", "Face Culling"},
          {"inputZBuffer", "Depth Testing"}},
         {},
         false},
        {"cone", "", {}, {}, true},
        {"capsule", "", {}, {}, true},
        {"hemisphere", "", {}, {}, true},
        {"icosahedron", "", {}, {}, false},
        {"lighting", "", {}, {}, true},
    };
    return rows;
}

class PatchDefinitionRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(PatchDefinitionRecordsTest, EachRecordAsListed)
{
    for (const Record& row : records()) {
        const QString identifier = QStringLiteral("teskComposer.patch.") + QLatin1String(row.patchType);
        SCOPED_TRACE(qPrintable(identifier));
        const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(identifier);
        ASSERT_TRUE(definition.has_value());
        ASSERT_NE(definition->tkPatchClass, nullptr);
        EXPECT_EQ(definition->tkPatchClass->patchTypeIdentifier, identifier);
        EXPECT_EQ(definition->qcIdentifier, QLatin1String(row.qcIdentifier));
        if (QLatin1String(row.patchType) != kGradient) {
            EXPECT_EQ(definition->qcInputPortTranslations, row.inputs);
        }
        EXPECT_EQ(definition->qcOutputPortTranslations, row.outputs);
        EXPECT_TRUE(definition->qcIvarTranslations.isEmpty());
        EXPECT_EQ(static_cast<bool>(definition->patchInspectorView), row.hasInspector);
        EXPECT_FALSE(static_cast<bool>(definition->patchBodyView));
    }
}

TEST_F(PatchDefinitionRecordsTest, TheGradientTranslatesEveryColourAndPositionAQuartzComposerGradientHas)
{
    const Table inputs = PatchDefinitionRegistry::definitionFor(QStringLiteral("teskComposer.patch.gradient"))->qcInputPortTranslations;
    EXPECT_EQ(inputs.size(), 258);
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"inputDirection", "Direction"}, {"inputBlending", "Blending"},       {"inputColor1", "Color 1"},
        {"inputPosition1", "Position 1"}, {"inputColor2", "Color 2"},          {"inputPosition64", "Position 64"},
        {"inputColor127", "Color 127"},  {"inputColor128", "Color 128"},      {"inputPosition128", "Position 128"},
    };
    for (const auto& [qcKey, own] : entries)
        EXPECT_EQ(inputs.value(QLatin1String(qcKey)), QLatin1String(own)) << qcKey;
    for (const char* absent : {"inputColor0", "inputColor129", "inputPosition0", "inputPosition129", "inputColor01"})
        EXPECT_FALSE(inputs.contains(QLatin1String(absent))) << absent;
    for (int64_t n = 1; n <= TKPatchGradient::kMaximumColorCount; ++n) {
        EXPECT_EQ(inputs.value(QStringLiteral("inputColor%1").arg(n)), QStringLiteral("Color %1").arg(n));
        EXPECT_EQ(inputs.value(QStringLiteral("inputPosition%1").arg(n)), QStringLiteral("Position %1").arg(n));
    }
}
