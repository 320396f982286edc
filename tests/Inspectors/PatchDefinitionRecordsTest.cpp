// The definition records: one row per class with its Quartz Composer class, its translation tables
// in full and which factories it has. The render foundation, the sprite, the gradient, the wave
// generator, the iterator, the lines, the particle emitter, the mesh shapes and the lighting; then
// the value patch families: routing, string and structure, colour, formatters, the note, numeric
// and signal patches, and the expression. The tables made by loops get their ends and counts
// checked apart.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Patches/Geometry/TKPatchGradient.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tkinspectortest;

namespace {

using Table = QHash<QString, QString>;

// One expected row. EachRecordAsListed looks the patch type up in the registry and compares the
// definition it gets field by field with this. It is a plain aggregate filled by position, so the
// order of the fields is the order of the values in every row, and a new field belongs at the end
// with a default, as hasBodyView has.
struct Record {
    // Besides forming the identifier, this text is the key into kGeneratedInputs,
    // kGeneratedOutputs and ivarTranslations(), so the spelling has to be the same in all of them.
    // The comparison is case sensitive: lineFamily keeps its capital F.
    const char* patchType; // after "teskComposer.patch."
    // Not unique: colorinvert, crop and four more rows share QCImageFilter, and three rows share
    // QCStructureMember, told apart by their input key (inputIndex, inputKeyIndex or inputKey). It
    // need not look like a class name either, as "JSON/XML Importer" and "/split" show.
    const char* qcIdentifier;
    // The Quartz Composer port key is on the left and the patch's own port key on the right. One
    // key may feed several ports, joined by a bar: the billboard's inputScale gives
    // "Height|Width". Several keys may also feed one port: the sphere's inputDiameter and
    // inputScale both give "Diameter". A key written twice in a row is no error, the hash just
    // keeps the last value.
    Table inputs;
    // Same direction as the inputs, Quartz Composer key to own key. Two keys may share one port
    // here too: outputResult and outputValue of mathematicalexpression both become "Result".
    Table outputs;
    // Whether the definition has an inspector factory at all. Which widget the factory makes is
    // not compared, so exchanging one inspector for another leaves this test passing.
    bool hasInspector;
    // Rows that stop after hasInspector get false from this default. Only imageloader spells it
    // out, as its last value, because it is the one row here with a body view.
    bool hasBodyView = false;
};

// Rows whose loop-made table is checked by a test of its own.
const QSet<QString> kGeneratedInputs = {QStringLiteral("gradient"), QStringLiteral("multiplexer"), QStringLiteral("stringformat")};
// For these two the outputs written in the row are not compared, so the empty braces there make no
// statement about the real table. Their inputs are still compared in full: the demultiplexer must
// have exactly its three listed inputs and the timeline none. A name added here needs a case in
// CountedPortsTranslateEveryKeyAQuartzComposerPatchHas, or its outputs go unchecked.
const QSet<QString> kGeneratedOutputs = {QStringLiteral("demultiplexer"), QStringLiteral("timeline")};

// The expected definitions, written out by hand so that they do not depend on the code that builds
// the real ones. The test walks from these rows to the registry, not the other way: a patch type
// without a row here is not noticed by this test. A changed translation has to be changed here as
// well.
const std::vector<Record>& records()
{
    // Built at the first call and kept until the program ends, so the reference handed out stays
    // valid and the strings and hashes are not made during static initialisation. The order of
    // rows has no effect on what is compared, only on which failure is reported first.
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
        {"imageloader", "QCImageLoader", {}, {{"outputImage", "Image"}}, true, true},
        {"mapimage",
         "QCZRMapImagePlugIn",
         {{"inputImageWidth", "Image Width"},
          {"inputImageHeight", "Image Height"},
          {"inputCenterLatitude", "Center Latitude"},
          {"inputCenterLongitude", "Center Longitude"},
          {"inputLatitudeSpan", "Latitude Span"},
          {"inputLongitudeSpan", "Longitude Span"},
          {"inputMapType", "Map Type"},
          {"inputAppearance", "Appearance"},
          {"inputPointsOfInterest", "Points Of Interest"},
          {"inputShowBuildings", "Show Buildings"}},
         {{"outputImage", "Image"},
          {"outputLongitudeLeft", "Longitude Left"},
          {"outputLongitudeRight", "Longitude Right"},
          {"outputLatitudeTop", "Latitude Top"},
          {"outputLatitudeBottom", "Latitude Bottom"},
          {"outputMapLeft", "Map Left"},
          {"outputMapRight", "Map Right"},
          {"outputMapTop", "Map Top"},
          {"outputMapBottom", "Map Bottom"},
          {"outputDoneSignal", "Done Signal"},
          {"outputError", "Error"}},
         false},
        {"syphonclient",
         "SyphonClientQCPlugIn",
         {{"inputServerApp", "Application Name"}, {"inputServerName", "Server Name"}},
         {{"outputImage", "Image"}},
         false},
        {"syphonserver", "SyphonServerQCPlugIn", {{"inputServerID", "Name"}, {"inputImage", "Image"}}, {}, false},
        {"syphonserverlist", "SyphonServerListQCPlugIn", {}, {{"outputServers", "Servers"}}, false},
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
        {"imagewithstring",
         "QCTextImage",
         {{"inputString", "String"},
          {"inputFontName", "Font Name"},
          {"inputGlyphSize", "Font Size"},
          {"inputLeading", "Font Leading Offset"},
          {"inputKerning", "Font Kerning Shift"},
          {"inputWidth", "Image Width"},
          {"inputHeight", "Image Height"}},
         {{"outputImage", "Image"},
          {"outputWidth", "Display Width"},
          {"outputHeight", "Display Height"},
          {"outputLineCount", "Line Count"},
          {"outputGlyphCount", "Character Count"}},
         true},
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
        // Image filters: each names the filter's parameters, never an inspector.
        {"colorinvert", "QCImageFilter", {{"inputImage", "Image"}}, {{"outputImage", "Image"}}, false},
        {"colorcontrols", "QCImageFilter", {{"inputImage", "Image"}, {"inputSaturation", "Saturation"}, {"inputBrightness", "Brightness"}, {"inputContrast", "Contrast"}}, {{"outputImage", "Image"}}, false},
        {"gausianblur", "QCImageFilter", {{"inputImage", "Image"}, {"inputRadius", "Radius"}}, {{"outputImage", "Image"}}, false},
        {"lanczosscale", "QCImageFilter", {{"inputImage", "Image"}, {"inputScale", "Scale"}, {"inputAspectRatio", "Aspect Ratio"}}, {{"outputImage", "Image"}}, false},
        {"coreimagefilter", "QCImageFilter", {{"inputIndex", "Index"}}, {}, true},
        {"crop", "QCImageFilter", {{"inputImage", "Image"}, {"inputRectangle_X", "Crop X"}, {"inputRectangle_Y", "Crop Y"}, {"inputRectangle_Z", "Crop Width"}, {"inputRectangle_W", "Crop Height"}}, {{"outputImage", "Image"}}, false},
        // Image analysis and the accumulator: only the histogram has a panel.
        {"imagedimensions",
         "QCImageDimensions",
         {{"inputImage", "Image"}},
         {{"outputWidth", "Width"},
          {"outputHeight", "Height"},
          {"outputPixelsWide", "Pixels Width"},
          {"outputPixelsHigh", "Pixels Height"},
          {"outputRatio", "Aspect Ratio"}},
         false},
        {"imagehistogram",
         "QCImageHistogram",
         {{"inputImage", "Image"}},
         {{"outputRedHistogram", "Red"},
          {"outputGreenHistogram", "Green"},
          {"outputBlueHistogram", "Blue"},
          {"outputAlphaHistogram", "Alpha"}},
         true},
        {"imageaccumulator",
         "QCImageAccumulator",
         {{"inputWidth", "Pixels Width"},
          {"inputHeight", "Pixels Height"},
          {"inputAccumulate", "Replace Content"},
          {"inputImage", "Replacing Image"},
          {"inputDirtyOriginX", "Area Origin X"},
          {"inputDirtyOriginY", "Area Origin Y"},
          {"inputDirtyWidth", "Area Size X"},
          {"inputDirtyHeight", "Area Size Y"}},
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
          {"inputScale", "Diameter"},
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
        // The value patch families.
        {"splitter", "QCSplitter", {{"input", "Input"}}, {{"output", "Output"}}, true},
        {"multiplexer", "QCMultiplexer", {}, {{"output", "Output"}}, true},
        {"demultiplexer", "QCDemultiplexer", {{"inputIndex", "Destination Index"}, {"input", "Input"}, {"inputReset", "Reset Value"}}, {}, true},
        {"queue", "QCQueue", {{"inputValue", "Value"}, {"inputSize", "Queue Size"}, {"inputFilling", "Filling"}, {"inputResetSignal", "Reset Signal"}}, {{"outputQueue", "Queue"}}, true},
        {"watcher", "QCWatcher", {{"input", "Input"}}, {{"outputSignal", "Updating Signal"}}, true},
        {"stringcase", "QCStringCase", {{"inputString", "String"}, {"inputMode", "Mode"}}, {{"outputString", "Result"}}, false},
        {"stringcompare", "QCStringCompare", {{"inputString1", "String 1"}, {"inputString2", "String 2"}}, {{"outputResult", "Result"}}, false},
        {"stringcomponents", "QCStringComponents", {{"inputString", "String"}, {"inputSeparator", "Separator"}}, {{"outputComponents", "Components"}}, false},
        {"stringformat", "QCStringFormat", {}, {{"outputString", "Result"}}, true},
        {"stringlength", "QCStringLength", {{"inputString", "String"}}, {{"outputLength", "Length"}}, false},
        {"stringreplace", "QCStringReplace", {{"inputSourceString", "String"}, {"inputSearchString", "Search String"}, {"inputReplaceString", "Replace String"}, {"inputCaseSensitive", "Case Sensitive"}}, {{"outputString", "String"}}, false},
        {"stringsubrange", "QCStringRange", {{"inputString", "String"}, {"inputIndex", "Index"}, {"inputLength", "Length"}}, {{"outputString", "String"}}, false},
        {"stringtruncate", "QCStringTruncate", {{"inputString", "String"}, {"inputToken", "Token"}, {"inputMax", "Maximum Length"}, {"inputDirection", "Direction"}, {"inputMode", "Units"}}, {{"outputString", "String"}}, false},
        {"structurecount", "QCStructureCount", {{"inputStructure", "Structure"}}, {{"outputCount", "Count"}}, false},
        {"timeline", "QCTimeLine", {}, {}, true},
        {"structureindexmember", "QCStructureMember", {{"inputStructure", "Structure"}, {"inputIndex", "Index"}}, {{"outputMember", "Member"}}, false},
        {"structurekeyatindex", "QCStructureMember", {{"inputStructure", "Structure"}, {"inputKeyIndex", "Index"}}, {{"outputMember", "Key"}}, false},
        {"structurekeymember", "QCStructureMember", {{"inputStructure", "Structure"}, {"inputKey", "Key"}}, {{"outputMember", "Member"}}, false},
        {"structuresetkeymember", "Set Structure Member", {{"inputStructure", "Structure"}, {"inputKeypath", "Keypath"}, {"inputValue", "Value"}}, {{"outputStructure", "Structure"}}, false},
        {"rgbatocolor", "QCColorFromComponents", {{"input1", "Red"}, {"input2", "Green"}, {"input3", "Blue"}, {"inputAlpha", "Alpha"}}, {{"outputColor", "Color"}}, false},
        {"hslatocolor", "QCColorFromComponents", {{"input1", "Hue"}, {"input2", "Saturation"}, {"input3", "Luminance"}, {"inputAlpha", "Alpha"}}, {{"outputColor", "Color"}}, false},
        {"colortorgba", "QCColorToComponents", {{"inputColor", "Color"}}, {{"output1", "Red"}, {"output2", "Green"}, {"output3", "Blue"}, {"outputAlpha", "Alpha"}}, false},
        {"colortohsla", "QCColorToComponents", {{"inputColor", "Color"}}, {{"output1", "Hue"}, {"output2", "Saturation"}, {"output3", "Luminance"}, {"outputAlpha", "Alpha"}}, false},
        {"colormixer", "QCColorMixer", {{"inputColor1", "First color"}, {"inputColor2", "Second color"}, {"inputInterpolation", "Interpolation"}, {"inputMix", "Mixing Point"}}, {{"outputColor", "Color"}}, false},
        {"colortransformation", "QCColorTransform", {{"inputColor", "Color"}, {"input1", "Hue Rotation"}, {"input2", "Saturation Factor"}, {"input3", "Luminance Factor"}, {"inputAlpha", "Alpha Factor"}}, {{"outputColor", "Color"}}, false},
        {"dateformatter", "QCDateFormatter", {{"inputTime", "Time"}}, {{"outputString", "String"}}, true},
        {"numberformatter", "QCNumberFormatter", {{"inputNumber", "Number"}}, {{"outputString", "String"}}, true},
        {"note", "", {}, {}, true},
        {"structureimporter", "JSON/XML Importer", {{"JSON Location", "Location"}, {"HTTP Headers", "HTTP Headers"}, {"Update Signal", "Update Signal"}},
         {{"Parsed JSON", "Structure"}, {"HTTP Status Code", "HTTP Status Code"}, {"Download Progress", "Download Progress"}, {"Done Signal", "Done Signal"}, {"Error", "Error"}}, false},
        {"jsonimporter", "JSON/XML Importer", {{"JSON Location", "Location"}, {"HTTP Headers", "HTTP Headers"}, {"Update Signal", "Update Signal"}},
         {{"Parsed JSON", "Structure"}, {"HTTP Status Code", "HTTP Status Code"}, {"Download Progress", "Download Progress"}, {"Done Signal", "Done Signal"}, {"Error", "Error"}}, false},
        {"xmlimporter", "QCXMLDownloader", {{"inputURL", "Location"}, {"inputSignal", "Update Signal"}},
         {{"outputStructure", "Structure"}, {"outputProgress", "Download Progress"}, {"outputSignal", "Done Signal"}}, true},
        {"imageimporter", "QCImageDownloader", {{"inputURL", "Location"}, {"inputSignal", "Update Signal"}},
         {{"outputImage", "Image"}, {"outputProgress", "Download Progress"}, {"outputSignal", "Done Signal"}}, true},
        {"directoryscanner", "QCDirectoryScanner", {{"inputPath", "Directory Location"}, {"inputSignal", "Update Scan"}},
         {{"outputFiles", "File List"}, {"outputSignal", "Done Signal"}}, false},
        {"mouse", "QCMouse", {{"inputResetScroll", "Reset Scroll"}, {"inputScrollFactor", "Scroll Factor"}},
         {{"outputX", "X Position"}, {"outputY", "Y Position"}, {"outputButton1", "Left Button"}, {"outputButton2", "Right Button"},
          {"outputButton3", "Other Button"}, {"outputScrollX", "X Scroll"}, {"outputScrollY", "Y Scroll"}, {"outputScrollZ", "Z Scroll"}},
         false},
        {"findlocation", "QCZRFindLocationPlugIn",
         {{"inputLocation", "Location"}, {"inputCenterLatitude", "Center Latitude"}, {"inputCenterLongitude", "Center Longitude"},
          {"inputLatitudeSpan", "Latitude Span"}, {"inputLongitudeSpan", "Longitude Span"}},
         {{"outputName", "Name"}, {"outputLatitude", "Latitude"}, {"outputLongitude", "Longitude"}, {"outputRadius", "Radius"},
          {"outputDoneSignal", "Done Signal"}, {"outputError", "Error"}},
         false},
        {"locationtomap", "QCZRLocationToMapPlugIn", {{"inputLatitude", "Latitude"}, {"inputLongitude", "Longitude"}},
         {{"outputMapX", "Map X"}, {"outputMapY", "Map Y"}}, false},
        {"maptolocation", "QCZRMapToLocationPlugIn", {{"inputMapX", "Map X"}, {"inputMapY", "Map Y"}},
         {{"outputLatitude", "Latitude"}, {"outputLongitude", "Longitude"}}, false},
        {"time", "QCTime", {}, {{"outputTime", "Time"}}, false},
        {"systemtime", "QCSystemTime", {}, {{"outputTime", "Time"}}, false},
        {"stopwatch", "QCClock", {{"inputStartSignal", "Start Signal"}, {"inputStopSignal", "Stop Signal"}, {"inputResetSignal", "Reset Signal"}}, {{"outputTime", "Time"}}, false},
        {"integrator", "QCDifferentialValue", {{"inputValue", "Value"}, {"inputResetSignal", "Reset Signal"}}, {{"outputValue", "Integrated Value"}}, true},
        {"interpolation", "QCInterpolation", {{"inputValue1", "Start Value"}, {"inputValue2", "End Value"}, {"inputDuration", "Duration"}, {"inputTension", "Tension"}, {"inputInterpolation", "Interpolation"}, {"inputRepeat", "Repeat Mode"}}, {{"outputValue", "Result"}}, true},
        {"noise", "QCNoise", {{"inputX", "X"}, {"inputY", "Y"}, {"inputZ", "Z"}}, {{"outputValue", "Result"}}, true},
        {"random", "QCRandom", {{"inputMin", "Min"}, {"inputMax", "Max"}}, {{"outputValue", "Value"}}, true},
        {"counter", "QCCounter", {{"inputSignal", "Increasing Signal"}, {"inputSignalDown", "Decreasing Signal"}, {"inputSignalReset", "Reset Signal"}}, {{"outputCount", "Count"}}, false},
        {"pulse", "QCPulse", {{"inputSignal", "Input Signal"}, {"inputMode", "Detection Mode"}}, {{"outputSignal", "Pulse"}}, false},
        {"sampleandhold", "QCSampleHold", {{"inputSampleValue", "Value"}, {"inputSampling", "Sampling"}, {"inputResetSignal", "Reset Signal"}}, {{"outputValue", "Value"}}, false},
        {"logic", "QCLogic", {{"inputValue1", "Value1"}, {"inputValue2", "Value2"}, {"inputOperation", "Operation"}}, {{"outputResult", "Result"}}, false},
        {"conditional", "QCConditional", {{"inputValue1", "First Value"}, {"inputValue2", "Second Value"}, {"inputTest", "Condition"}, {"inputTolerance", "Tolerance"}}, {{"outputResult", "Result"}}, false},
        {"round", "QCRoundValue", {{"inputValue", "Value"}}, {{"outputRound", "Rounded"}, {"outputFloor", "Floored"}, {"outputCeil", "Ceiled"}}, false},
        {"range", "QCRangeValue", {{"inputValue", "Value"}, {"inputMin", "Range Min"}, {"inputMax", "Range Max"}}, {{"outputClip", "Clipped Value"}, {"outputRoll", "Result"}}, false},
        {"split", "/split", {{"Value", "Value"}, {"Factor", "Factor"}, {"Offset", "Offset"}}, {{"Lower_Value", "Lower Value"}, {"Upper_Value", "Upper Value"}}, false},
        {"diagonal", "/diagonal", {{"Width", "Width"}, {"Height", "Height"}}, {{"Diagonal", "Diagonal"}}, false},
        {"anchorposition", "QCAnchorPosition", {{"inputMode", "Anchor"}, {"inputX", "Offset X"}, {"inputY", "Offset Y"}, {"inputWidth", "Width"}, {"inputHeight", "Height"}}, {{"outputX", "X Position"}, {"outputY", "Y Position"}}, false},
        {"iteratorvariables", "QCIteratorVariables", {}, {{"outputIndex", "Index"}, {"outputPosition", "Position"}, {"outputCount", "Iterations"}}, false},
        {"log", "QCLog", {{"inputValue", "Value"}}, {}, false},
        {"mathematicalexpression", "QCExpression", {}, {{"outputResult", "Result"}, {"outputValue", "Result"}}, true},
        {"metalshader", "QCGLSLShader", {}, {}, true},
        {"lua", "QCLUAPlugIn", {}, {}, true},
        {"cifilter", "QCImageKernel", {}, {{"outputImage", "Image"}}, true},
    };
    // Handed out by reference to const, so the tests read one shared table and none can alter the
    // expectations of another.
    return rows;
}

// The settings keys a record translates, by patch type; the other records translate none.
const QHash<QString, Table>& ivarTranslations()
{
    // The keys are the same short names as Record::patchType, without the prefix. On the left is
    // the Quartz Composer settings key, on the right the patch's own: a sphere's numberOfSlices is
    // stored as slices. A misspelt patch type here would make the intended row expect an empty
    // table and fail there.
    static const QHash<QString, Table> translations = {
        {QStringLiteral("sphere"), {{"numberOfSlices", "slices"}, {"numberOfStacks", "stacks"}}},
        {QStringLiteral("lua"), {{"luascript", "code"}}},
    };
    return translations;
}

// Looks a definition up by its short name: "timeline" asks the registry for
// "teskComposer.patch.timeline". The result is a value of its own and is empty when the registry
// has no definition under that name, so the caller checks it before reading a field.
std::optional<PatchDefinition> recordOf(const char* patchType)
{
    return PatchDefinitionRegistry::definitionFor(QStringLiteral("teskComposer.patch.") + QLatin1String(patchType));
}

// Holds no state of its own; it only gives each test the same preparation. The expected rows live
// in function statics and the definitions are fetched anew in each test, so the tests do not
// depend on one another or on the order they run in.
class PatchDefinitionRecordsTest : public ::testing::Test {
protected:
    // Runs before each test body rather than once for the suite, so a single test picked by a
    // filter gets the same preparation as a full run.
    void SetUp() override { ensureApplication(); }
};

} // namespace

// Goes row by row: find the definition, make sure it belongs to the class asked for, then compare
// names, tables and factories. The first two checks end the test when they fail and the rest do
// not, so one run lists all the differing fields of a row as long as its definition exists.
TEST_F(PatchDefinitionRecordsTest, EachRecordAsListed)
{
    for (const Record& row : records()) {
        // The full identifier is used twice, to find the definition and then as the expected
        // identifier of the class that the definition points to.
        const QString identifier = QStringLiteral("teskComposer.patch.") + QLatin1String(row.patchType);
        // Puts the identifier into each failure message of this turn of the loop; without it a
        // failed comparison would not tell which of the many rows it came from. The text is copied
        // at once, so the temporary bytes behind qPrintable need not live beyond this statement.
        SCOPED_TRACE(qPrintable(identifier));
        const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(identifier);
        // The lines below read through the optional, which is undefined when it is empty, so this
        // has to be an ASSERT. It leaves the whole test, not just this turn of the loop: rows
        // after a missing definition are not compared until that one is there.
        ASSERT_TRUE(definition.has_value());
        // Checked before the next line follows the pointer; an EXPECT here would report the null
        // and then crash on it.
        ASSERT_NE(definition->tkPatchClass, nullptr);
        // Catches a definition filed under the wrong name. If the entry for the cube returned the
        // sphere's definition, the lookup would succeed, yet the class would name itself the
        // sphere.
        EXPECT_EQ(definition->tkPatchClass->patchTypeIdentifier, identifier);
        EXPECT_EQ(definition->qcIdentifier, QString::fromUtf8(row.qcIdentifier));
        // The row of a loop-made table holds empty braces, which would fail against the real
        // table. Only this one comparison is left out: for stringformat the inputs are skipped,
        // while its single output, outputString to "Result", is still compared below.
        if (!kGeneratedInputs.contains(QLatin1String(row.patchType))) {
            // Equality of the whole hash, whatever the order of its entries: a missing key, an
            // extra key and a changed value each fail. Adding a translation to a definition
            // without adding it to the row therefore shows up here.
            EXPECT_EQ(definition->qcInputPortTranslations, row.inputs);
        }
        // Decided apart from the inputs, since no patch type is in both sets. The multiplexer, for
        // one, skips its inputs above but has its one output compared here.
        if (!kGeneratedOutputs.contains(QLatin1String(row.patchType))) {
            EXPECT_EQ(definition->qcOutputPortTranslations, row.outputs);
        }
        // For a patch type that is not in the hash, value() gives an empty table, so this also
        // demands that the definition translates no settings. A cube that began to translate a
        // settings key would fail here until it got an entry in ivarTranslations().
        EXPECT_EQ(definition->qcIvarTranslations, ivarTranslations().value(QLatin1String(row.patchType)));
        // Only the presence of the factory is read. Neither factory is called, so no widget is
        // made in this test.
        EXPECT_EQ(static_cast<bool>(definition->patchInspectorView), row.hasInspector);
        EXPECT_EQ(static_cast<bool>(definition->patchBodyView), row.hasBodyView);
    }
}

// Takes three views of one table: its size, a few entries written out as literals, and a loop over
// all numbers. The loop shows that nothing is missing, the size shows that nothing is left over,
// and the literals guard against the loop and the definition sharing the same wrong pattern.
TEST_F(PatchDefinitionRecordsTest, TheGradientTranslatesEveryColourAndPositionAQuartzComposerGradientHas)
{
    // A copy and not a reference: the optional returned by the call is a temporary that is gone at
    // the end of this statement, and a reference into it would dangle.
    const Table inputs = PatchDefinitionRegistry::definitionFor(QStringLiteral("teskComposer.patch.gradient"))->qcInputPortTranslations;
    // Two single ports, Direction and Blending, plus 128 colours and 128 positions: 2 + 128 + 128
    // = 258. The number is written out and not computed from kMaximumColorCount, so a change of
    // that constant that reaches the table is noticed here.
    EXPECT_EQ(inputs.size(), 258);
    // The two ports outside the numbering, then numbers from the start, the middle and the end. A
    // loop that stopped one short would lose "inputColor128", and one that shifted the numbers
    // would give "inputColor1" another name than "Color 1".
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"inputDirection", "Direction"}, {"inputBlending", "Blending"},       {"inputColor1", "Color 1"},
        {"inputPosition1", "Position 1"}, {"inputColor2", "Color 2"},          {"inputPosition64", "Position 64"},
        {"inputColor127", "Color 127"},  {"inputColor128", "Color 128"},      {"inputPosition128", "Position 128"},
    };
    // A key that is not in the table gives an empty string, so a missing entry and a wrong name
    // fail in the same way, and the key after the comparison tells which one it was.
    for (const auto& [qcKey, own] : entries)
        EXPECT_EQ(inputs.value(QLatin1String(qcKey)), QLatin1String(own)) << qcKey;
    // The neighbours a wrong loop would add: 0 if it counted from zero, 129 if it ran one too far,
    // and 01 if it padded the numbers with zeros.
    for (const char* absent : {"inputColor0", "inputColor129", "inputPosition0", "inputPosition129", "inputColor01"})
        EXPECT_FALSE(inputs.contains(QLatin1String(absent))) << absent;
    // Both ends are included, as the ports count from 1. For n = 7 the table must hold inputColor7
    // as "Color 7" and inputPosition7 as "Position 7", with the same number on both sides.
    for (int64_t n = 1; n <= TKPatchGradient::kMaximumColorCount; ++n) {
        EXPECT_EQ(inputs.value(QStringLiteral("inputColor%1").arg(n)), QStringLiteral("Color %1").arg(n));
        EXPECT_EQ(inputs.value(QStringLiteral("inputPosition%1").arg(n)), QStringLiteral("Position %1").arg(n));
    }
}

// The tables made by loops: every key Quartz Composer can write, and none beyond.
TEST_F(PatchDefinitionRecordsTest, CountedPortsTranslateEveryKeyAQuartzComposerPatchHas)
{
    // What is expected of one loop-made table: how many entries it has, samples that must be there
    // and near misses that must not. Each case looks at one direction only; the other table of the
    // same patch is compared in full by EachRecordAsListed.
    struct Counted {
        const char* patchType;
        // Chooses the table to look at: true for the input translations, false for the output
        // translations.
        bool inputs;
        // Counts the whole table, with any entry that does not come from the numbering. The
        // multiplexer has 129 because inputIndex stands beside its 128 sources.
        int size;
        // Pairs of Quartz Composer key and own key, among them the first and the last number of
        // the range.
        std::vector<std::pair<const char*, const char*>> present;
        // Keys just outside the range or written in another form. They tell a shifted range from a
        // right one, since both have the same size.
        std::vector<const char*> absent;
    };
    // The ranges do not all start alike. Sources and destinations run from 0 to 127, which makes
    // 128, while timeline outputs and string arguments run from 1 to 127, which makes 127. The
    // number stays the same across the translation, so source_5 is "Input 5" and not "Input 6". A
    // timeline numbered from 0 to 126 would pass the size but fail on both output_127 and
    // output_0.
    const std::vector<Counted> cases = {
        {"multiplexer",
         true,
         129,
         {{"inputIndex", "Index"}, {"source_0", "Input 0"}, {"source_5", "Input 5"}, {"source_127", "Input 127"}},
         {"source_128", "source_-1", "source_00", "input"}},
        {"demultiplexer",
         false,
         128,
         {{"destination_0", "Output 0"}, {"destination_10", "Output 10"}, {"destination_127", "Output 127"}},
         {"destination_128", "destination_01"}},
        {"timeline",
         false,
         127,
         {{"output_1", "Output 1"}, {"output_2", "Output 2"}, {"output_127", "Output 127"}},
         {"output_0", "output_128", "output_01", "outputValue"}},
        {"stringformat",
         true,
         127,
         {{"argument_1", "String 1"}, {"argument_10", "String 10"}, {"argument_127", "String 127"}},
         {"argument_0", "argument_128", "argument_01"}},
    };
    for (const Counted& counted : cases) {
        SCOPED_TRACE(counted.patchType);
        // Kept in a local for the whole turn of the loop, because the table below is a reference
        // into it.
        const std::optional<PatchDefinition> definition = recordOf(counted.patchType);
        // Ends the whole test when the definition is missing, so the cases after it are not tried;
        // going on would read from an empty optional.
        ASSERT_TRUE(definition.has_value());
        // Both branches are members of the same type in the same object, so this binds to the
        // chosen table without copying it.
        const Table& table = counted.inputs ? definition->qcInputPortTranslations : definition->qcOutputPortTranslations;
        // Does not stop the case on failure: the samples below still run and show at which end the
        // table is too short or too long. A gap in the middle that no sample touches is found by
        // this count alone, as a multiplexer without source_64 would have 128 entries.
        EXPECT_EQ(table.size(), counted.size);
        for (const auto& [qcKey, own] : counted.present)
            EXPECT_EQ(table.value(QLatin1String(qcKey)), QLatin1String(own)) << qcKey;
        // Asks contains() and not value(), because value() gives an empty string both for a
        // missing key and for a key with an empty name, and only the first is right here.
        for (const char* absent : counted.absent)
            EXPECT_FALSE(table.contains(QLatin1String(absent))) << absent;
    }
}
