/*
 * Checks how QCImporter translates Quartz Composer names for patch classes, ports, settings and
 * port types, and how it rewrites node attributes on the way. Simple questions stand in one large
 * table of closures, each asked of a fresh importer with its printed lines captured. Image filters
 * and math nodes have tests of their own, because there the answer includes a new state placed in
 * the attributes while the state read from the file must stay unchanged. The remaining tests cover
 * the tables built from the patch records, extension stripping and the decoding of archived user
 * information.
 */
#include "Definitions/QCImporter.h"

#include "QCFixtures.h"
#include "TKTestPrinters.h"
#include "Format/TKTypedStreamTestWriter.h"

#include "Patches/Color/TKPatchHSLAToColor.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "Patches/Image/TKPatchMapImage.h"
#include "Patches/Image/TKPatchSyphonClient.h"
#include "Patches/Image/TKPatchSyphonServer.h"
#include "Patches/Image/TKPatchSyphonServerList.h"
#include "Patches/Color/TKPatchRGBAToColor.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Image/TKPatchColorControls.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCrop.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchImageAccumulator.h"
#include "Patches/Image/TKPatchImageDimensions.h"
#include "Patches/Image/TKPatchImageHistogram.h"
#include "Patches/Image/TKPatchLanczosScale.h"
#include "Patches/Numeric/TKPatchSplit.h"
#include "Patches/Numeric/TKPatchSystemTime.h"
#include "Patches/Routing/TKPatchDemultiplexer.h"
#include "Patches/Routing/TKPatchMultiplexer.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/String/TKPatchStringFormat.h"
#include "Patches/String/TKPatchStringReplace.h"
#include "Patches/Structure/TKPatchStructureKeyAtIndex.h"
#include "Patches/Structure/TKPatchStructureKeyMember.h"
#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKPatchGeneric.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKPort.h"
#include "TKPortUnknown.h"

#include <QFile>
#include <QTemporaryDir>

#include "Patches/Data/TKPatchDirectoryScanner.h"
#include "Patches/Data/TKPatchFindLocation.h"
#include "Patches/Data/TKPatchImageImporter.h"
#include "Patches/Data/TKPatchLocationToMap.h"
#include "Patches/Data/TKPatchMapToLocation.h"
#include "Patches/Data/TKPatchMouse.h"

#include <gtest/gtest.h>

#include <functional>

using C = TKCompositionConstants;
using namespace qcfixtures;

namespace {

// Makes an optional answer printable and comparable as a plain string. The quotes keep cases
// apart: an empty string becomes a pair of quotes, while an absent value becomes the bare word
// none, so the two can't be mistaken for each other in a failure message.
std::string text(const std::optional<QString>& value)
{
    return value ? "\"" + value->toStdString() + "\"" : std::string("none");
}

// Prepends the common prefix, so identifierOf("sprite") gives "teskComposer.patch.sprite". It only
// joins strings and does not test whether such a patch class is registered.
QString identifierOf(const char* shortName)
{
    return QStringLiteral("teskComposer.patch.") + QLatin1String(shortName);
}

// ---- Answers

struct Answer {
    // Printed with each failed check of the row, so it should be distinct enough to find the row
    // again.
    const char* question;
    // Takes the importer as an argument instead of capturing one, which lets the loop hand every
    // row a new importer.
    std::function<std::optional<QString>(QCImporter&)> ask;
    // An absent value means the importer has to answer nothing, which is different from answering
    // an empty string.
    std::optional<QString> expected;
    // The class name that joins missingQCClasses, and the line printed while answering.
    QString missingClass = QString();
    // Left empty, it demands that nothing is printed at all, so rows that leave out the last two
    // fields also test for silence.
    QString printed = QString();
};

// A patch of the class with its ports, as the reader makes one.
template <typename Patch>
TKPatchPtr madePatch()
{
    // Port keys are answered with regard to the ports the patch really has: "source_5" on a fresh
    // multiplexer gets no answer while "source_1" becomes "Input 1". The ports therefore have to
    // be generated before the patch is handed out.
    const TKPatchPtr patch = Patch::staticPatchClass().create();
    patch->generatePorts();
    return patch;
}

// A timeline with the outputs "Output 1" and "Output 2".
TKPatchPtr timelineOfTwoCurves()
{
    // Both curves are added before generatePorts, since the outputs follow from the curves. The
    // row asking for "output_2" needs the second one to get "Output 2".
    auto timeline = std::make_shared<TKPatchTimeline>();
    timeline->timelinesTestStore()->addTimelineWithAnchor(0, 0);
    timeline->timelinesTestStore()->addTimelineWithAnchor(0, 1);
    timeline->generatePorts();
    return timeline;
}

// The size mode decides where "inputScale" leads: to nothing for realSize, to "Height" for
// customSize and autoWidth, and to "Width" for autoHeight. The patch is made directly as a
// TKPatchBillboard because the mode has to be set through that type.
TKPatchPtr billboardIn(TKBillboardSizeMode mode)
{
    auto billboard = std::make_shared<TKPatchBillboard>();
    billboard->setSizeMode(mode);
    return billboard;
}

// Wraps a class name question so that it is asked later, inside the loop. The lambda is mutable
// because the importer takes the attributes pointer as something it may change, and captured
// copies are const otherwise. What the importer does to the attributes is lost with the closure,
// so tests that look at rewritten attributes call the importer directly.
std::function<std::optional<QString>(QCImporter&)> patchClass(std::optional<QString> name, TKDictionaryPtr attributes = nullptr)
{
    return [name, attributes](QCImporter& importer) mutable { return importer.translatePatchIdentifier(name, attributes); };
}

// Takes a TKValue, not a string, so that a row can also store an identifier of the wrong type, as
// withIdentifier(7) does.
TKDictionaryPtr withIdentifier(const TKValue& identifier)
{
    return TKDictionary::make({{C::TKCompositionPatchClassIdentifierKey, identifier}});
}

// The closure shares ownership of the patch, which keeps one made inside a table row alive until
// the question is asked; the importer itself gets a raw pointer. A null patch is a valid question:
// "_enable" and "_time" are still answered, "inputX" is not.
std::function<std::optional<QString>(QCImporter&)> inputKey(std::optional<QString> key, TKPatchPtr patch)
{
    return [key, patch](QCImporter& importer) { return importer.translateInputPortKey(key, patch.get()); };
}

// Output keys are asked separately because the two directions do not mix: "inputPeriod" of the
// wave generator has no answer as an output, and neither does "_enable", although it is answered
// as an input.
std::function<std::optional<QString>(QCImporter&)> outputKey(std::optional<QString> key, TKPatchPtr patch)
{
    return [key, patch](QCImporter& importer) { return importer.translateOutputPortKey(key, patch.get()); };
}

// The settings key rows never expect an absent answer: no key gives "unknown", and a key without a
// translation comes back as it went in. The spelled-out return type puts that string into the
// optional the table compares.
std::function<std::optional<QString>(QCImporter&)> ivarKey(std::optional<QString> key, TKPatchPtr patch)
{
    return [key, patch](QCImporter& importer) -> std::optional<QString> { return importer.translateIvarKey(key, patch.get()); };
}

// A port type is translated by its class name alone, so no patch is involved.
std::function<std::optional<QString>(QCImporter&)> portType(std::optional<QString> name)
{
    return [name](QCImporter& importer) { return importer.translatePortIdentifier(name); };
}

// Builds the complete expected line: "cmyk" and "QCColorFromComponents" give "Unknown identifier
// 'cmyk' for QCColorFromComponents class". Both values go into one arg() call, which fills the two
// places in a single pass, so a percent sign inside the first value can't be taken for a place
// marker.
QString unknownLine(const char* value, const char* className)
{
    return QStringLiteral("Unknown identifier '%1' for %2 class").arg(QLatin1String(value), QLatin1String(className));
}

// Asks each row's question and compares three things: the answer, the classes counted as missing
// and the printed lines. A row for new behaviour therefore has to state its side effects too, or
// leave the last two fields empty to claim there are none.
TEST(QCImporterTest, AnswersEveryQuestionOfTheReader)
{
    TKComposerCore::shared(); // the port classes the patches below are made with
    // The sprite, the wave generator and the expression patch are shared by several rows, so
    // asking a question must not alter the patch it is asked about.
    const TKPatchPtr sprite = madePatch<TKPatchSprite>();
    const TKPatchPtr lfo = madePatch<TKPatchLFO>();
    // A fresh expression patch already has an input "a". The rows use it to show that a key
    // without a translation is still accepted when it is the key of an existing port, while
    // "inputOther" is refused.
    const TKPatchPtr math = madePatch<TKPatchMathematicalExpression>();
    // With automatic height the billboard offers "Width" for the scale but nothing for
    // "inputHeight", so a key can have a translation for the class and still get no answer from
    // this patch.
    const auto billboard = billboardIn(TKBillboardSizeMode::autoHeight);
    // madePatch returns the base pointer, and setKernelString belongs to the derived class. The
    // static cast is valid because the object was created from that very class.
    const auto kernel = std::static_pointer_cast<TKPatchCIFilter>(madePatch<TKPatchCIFilter>());
    // The parameters cover the component rules. The vec2 "center" has X and Y, so "center_X"
    // becomes "center (X)" and "center_Z" gets no answer; the vec4 "tone" reaches W. The float
    // "gain_X" ends like a component but is a whole name and has to be matched as such, and the
    // sampler "src" has no components.
    kernel->setKernelString(QStringLiteral("kernel vec4 k(sampler src, vec2 center, vec4 tone, float gain_X)"));

    // Rows differ in their side effects. An unknown "identifier" such as "cmyk" gives no answer,
    // counts the class as missing and prints a line; a missing or non-string identifier counts the
    // class but prints nothing. An unknown filter is the mixed case: it is answered with the image
    // filter patch and still counted and printed. An absent class name is counted under "unknown".
    // Port and settings questions leave no trace, answered or not.
    const std::vector<Answer> answers = {
        // Classes that stand for several of ours, told apart by "identifier".
        {"colour from rgb", patchClass("QCColorFromComponents", withIdentifier("rgb")), identifierOf("rgbatocolor")},
        {"colour from hsl", patchClass("QCColorFromComponents", withIdentifier("hsl")), identifierOf("hslatocolor")},
        {"colour from cmyk", patchClass("QCColorFromComponents", withIdentifier("cmyk")), std::nullopt,
         "QCColorFromComponents", unknownLine("cmyk", "QCColorFromComponents")},
        {"colour to rgb", patchClass("QCColorToComponents", withIdentifier("rgb")), identifierOf("colortorgba")},
        {"colour to hsl", patchClass("QCColorToComponents", withIdentifier("hsl")), identifierOf("colortohsla")},
        {"colour to RGB", patchClass("QCColorToComponents", withIdentifier("RGB")), std::nullopt, "QCColorToComponents",
         unknownLine("RGB", "QCColorToComponents")},
        {"member by index", patchClass("QCStructureMember", withIdentifier("index")), identifierOf("structureindexmember")},
        {"member by key", patchClass("QCStructureMember", withIdentifier("key")), identifierOf("structurekeymember")},
        {"key at index", patchClass("QCStructureMember", withIdentifier("keyAtIndex")), identifierOf("structurekeyatindex")},
        {"member by name", patchClass("QCStructureMember", withIdentifier("name")), std::nullopt, "QCStructureMember",
         unknownLine("name", "QCStructureMember")},
        {"gaussian blur", patchClass("QCImageFilter", withIdentifier("CIGaussianBlur")), identifierOf("gausianblur")},
        {"lanczos scale", patchClass("QCImageFilter", withIdentifier("CILanczosScaleTransform")), identifierOf("lanczosscale")},
        {"crop", patchClass("QCImageFilter", withIdentifier("CICrop")), identifierOf("crop")},
        {"colour controls", patchClass("QCImageFilter", withIdentifier("CIColorControls")), identifierOf("colorcontrols")},
        {"colour invert", patchClass("QCImageFilter", withIdentifier("CIColorInvert")), identifierOf("colorinvert")},
        {"a filter nobody knows keeps its name in the image filter patch", patchClass("QCImageFilter", withIdentifier("CINoSuchFilter")),
         identifierOf("coreimagefilter"), "QCImageFilter", unknownLine("CINoSuchFilter", "QCImageFilter")},
        // No identifier to tell them apart: no answer and no line.
        {"no attributes", patchClass("QCColorFromComponents"), std::nullopt, "QCColorFromComponents"},
        {"empty attributes", patchClass("QCColorToComponents", TKDictionary::make()), std::nullopt, "QCColorToComponents"},
        {"identifier missing", patchClass("QCStructureMember", TKDictionary::make({{"class", "QCStructureMember"}})),
         std::nullopt, "QCStructureMember"},
        {"identifier a number", patchClass("QCImageFilter", withIdentifier(7)), std::nullopt, "QCImageFilter"},
        // Math is always the expression patch.
        {"math without state", patchClass("QCMath"), identifierOf("mathematicalexpression")},
        // Everything else through the records.
        {"placeholder", patchClass("NONE"), identifierOf("generic")},
        {"macro", patchClass("QCPatch"), identifierOf("macro")},
        {"wave generator", patchClass("QCLFO"), identifierOf("lfo")},
        {"sprite", patchClass("QCSprite"), identifierOf("sprite")},
        {"line", patchClass("QCLine"), identifierOf("line")},
        {"line family", patchClass("QCLines"), identifierOf("lineFamily")},
        {"particle system", patchClass("QCParticleSystem"), identifierOf("particleemitter")},
        {"sphere", patchClass("QCSphere"), identifierOf("sphere")},
        {"quadric", patchClass("QCQuadric"), identifierOf("cylinder")},
        {"cube", patchClass("QCCube"), identifierOf("cube")},
        {"billboard", patchClass("QCBillboard"), identifierOf("billboard")},
        {"text image", patchClass("QCTextImage"), identifierOf("imagewithstring")},
        {"iterator", patchClass("QCIterator"), identifierOf("iterator")},
        {"input splitter", patchClass("QCSplitter"), identifierOf("splitter")},
        {"multiplexer", patchClass("QCMultiplexer"), identifierOf("multiplexer")},
        {"demultiplexer", patchClass("QCDemultiplexer"), identifierOf("demultiplexer")},
        {"timeline", patchClass("QCTimeLine"), identifierOf("timeline")},
        {"queue", patchClass("QCQueue"), identifierOf("queue")},
        {"watcher", patchClass("QCWatcher"), identifierOf("watcher")},
        {"sample and hold", patchClass("QCSampleHold"), identifierOf("sampleandhold")},
        {"string case", patchClass("QCStringCase"), identifierOf("stringcase")},
        {"string compare", patchClass("QCStringCompare"), identifierOf("stringcompare")},
        {"string components", patchClass("QCStringComponents"), identifierOf("stringcomponents")},
        {"string printer", patchClass("QCStringFormat"), identifierOf("stringformat")},
        {"string length", patchClass("QCStringLength"), identifierOf("stringlength")},
        {"string replace", patchClass("QCStringReplace"), identifierOf("stringreplace")},
        {"string range", patchClass("QCStringRange"), identifierOf("stringsubrange")},
        {"string truncate", patchClass("QCStringTruncate"), identifierOf("stringtruncate")},
        {"structure count", patchClass("QCStructureCount"), identifierOf("structurecount")},
        {"set structure member", patchClass("Set Structure Member"), identifierOf("structuresetkeymember")},
        {"set structure member, no blanks", patchClass("SetStructureMember"), std::nullopt, "SetStructureMember"},
        {"colour mixer", patchClass("QCColorMixer"), identifierOf("colormixer")},
        {"colour transform", patchClass("QCColorTransform"), identifierOf("colortransformation")},
        {"date formatter", patchClass("QCDateFormatter"), identifierOf("dateformatter")},
        {"number formatter", patchClass("QCNumberFormatter"), identifierOf("numberformatter")},
        {"patch time", patchClass("QCTime"), identifierOf("time")},
        {"system time", patchClass("QCSystemTime"), identifierOf("systemtime")},
        {"stop watch", patchClass("QCClock"), identifierOf("stopwatch")},
        {"integrator", patchClass("QCDifferentialValue"), identifierOf("integrator")},
        {"interpolation", patchClass("QCInterpolation"), identifierOf("interpolation")},
        {"noise", patchClass("QCNoise"), identifierOf("noise")},
        {"image downloader", patchClass("QCImageDownloader"), identifierOf("imageimporter")},
        {"XML downloader", patchClass("QCXMLDownloader"), identifierOf("xmlimporter")},
        {"JSON/XML importer: the later record, the structure importer", patchClass("JSON/XML Importer"), identifierOf("structureimporter")},
        {"random", patchClass("QCRandom"), identifierOf("random")},
        {"counter", patchClass("QCCounter"), identifierOf("counter")},
        {"pulse", patchClass("QCPulse"), identifierOf("pulse")},
        {"logic", patchClass("QCLogic"), identifierOf("logic")},
        {"conditional", patchClass("QCConditional"), identifierOf("conditional")},
        {"round", patchClass("QCRoundValue"), identifierOf("round")},
        {"range", patchClass("QCRangeValue"), identifierOf("range")},
        {"split", patchClass("/split"), identifierOf("split")},
        {"diagonal", patchClass("/diagonal"), identifierOf("diagonal")},
        {"anchor position", patchClass("QCAnchorPosition"), identifierOf("anchorposition")},
        {"iterator variables", patchClass("QCIteratorVariables"), identifierOf("iteratorvariables")},
        {"log", patchClass("QCLog"), identifierOf("log")},
        {"expression", patchClass("QCExpression"), identifierOf("mathematicalexpression")},
        {"image loader", patchClass("QCImageLoader"), identifierOf("imageloader")},
        {"map image", patchClass("QCZRMapImagePlugIn"), identifierOf("mapimage")},
        {"image dimensions", patchClass("QCImageDimensions"), identifierOf("imagedimensions")},
        {"image histogram", patchClass("QCImageHistogram"), identifierOf("imagehistogram")},
        {"accumulator", patchClass("QCImageAccumulator"), identifierOf("imageaccumulator")},
        {"syphon client", patchClass("SyphonClientQCPlugIn"), identifierOf("syphonclient")},
        {"syphon server", patchClass("SyphonServerQCPlugIn"), identifierOf("syphonserver")},
        {"syphon server list", patchClass("SyphonServerListQCPlugIn"), identifierOf("syphonserverlist")},
        {"mouse", patchClass("QCMouse"), identifierOf("mouse")},
        {"directory scanner", patchClass("QCDirectoryScanner"), identifierOf("directoryscanner")},
        {"find location", patchClass("QCZRFindLocationPlugIn"), identifierOf("findlocation")},
        {"location to map", patchClass("QCZRLocationToMapPlugIn"), identifierOf("locationtomap")},
        {"map to location", patchClass("QCZRMapToLocationPlugIn"), identifierOf("maptolocation")},
        {"GLSL shader", patchClass("QCGLSLShader"), identifierOf("metalshader")},
        {"script", patchClass("QCLUAPlugIn"), identifierOf("lua")},
        {"names are exact", patchClass("qcsprite"), std::nullopt, "qcsprite"},
        {"unknown class", patchClass("QCMysteryPatch"), std::nullopt, "QCMysteryPatch"},
        {"no class", patchClass(std::nullopt), std::nullopt, "unknown"},

        // Input keys: the built-in ports need no patch.
        {"_enable without patch", inputKey("_enable", nullptr), TKPatch::EnableInputPortKey},
        {"_time without patch", inputKey("_time", nullptr), TKPatch::TimeInputPortKey},
        {"_enable of a sprite", inputKey("_enable", sprite), TKPatch::EnableInputPortKey},
        {"_time of a sprite without one", inputKey("_time", sprite), TKPatch::TimeInputPortKey},
        {"other key without patch", inputKey("inputX", nullptr), std::nullopt},
        {"no key", inputKey(std::nullopt, sprite), std::nullopt},
        {"translated", inputKey("inputX", sprite), TKPatchSprite::XPositionInputPortKey},
        {"image downloader URL", inputKey("inputURL", madePatch<TKPatchImageImporter>()), TKPatchImageImporter::ImageLocationInputPortKey},
        {"own key of a port", inputKey("X Position", sprite), TKPatchSprite::XPositionInputPortKey},
        {"neither", inputKey("inputSparkle", sprite), std::nullopt},
        {"no translation, own key", inputKey("a", math), QStringLiteral("a")},
        {"no translation, no port", inputKey("inputOther", math), std::nullopt},
        {"hsl input1", inputKey("input1", madePatch<TKPatchHSLAToColor>()), TKPatchHSLAToColor::HueInputPortKey},
        {"rgb input1", inputKey("input1", madePatch<TKPatchRGBAToColor>()), TKPatchRGBAToColor::RedInputPortKey},
        {"multiplexer source", inputKey("source_1", madePatch<TKPatchMultiplexer>()), QStringLiteral("Input 1")},
        {"multiplexer source beyond its count", inputKey("source_5", madePatch<TKPatchMultiplexer>()), std::nullopt},
        {"printer argument", inputKey("argument_2", madePatch<TKPatchStringFormat>()), QStringLiteral("String 2")},
        {"replace source", inputKey("inputSourceString", madePatch<TKPatchStringReplace>()), TKPatchStringReplace::StringInputPortKey},
        {"split value", inputKey("Value", madePatch<TKPatchSplit>()), TKPatchSplit::ValueInputPortKey},
        {"scale, real size", inputKey("inputScale", billboardIn(TKBillboardSizeMode::realSize)), std::nullopt},
        {"scale, custom size", inputKey("inputScale", billboardIn(TKBillboardSizeMode::customSize)), QStringLiteral("Height")},
        {"scale, auto width", inputKey("inputScale", billboardIn(TKBillboardSizeMode::autoWidth)), QStringLiteral("Height")},
        {"scale, auto height", inputKey("inputScale", billboardIn(TKBillboardSizeMode::autoHeight)), QStringLiteral("Width")},
        {"height, auto height", inputKey("inputHeight", billboard), std::nullopt},
        {"sphere scale", inputKey("inputScale", madePatch<TKPatchSphere>()), TKPatchSphere::DiameterInputPortKey},
        {"map centre", inputKey("inputCenterLatitude", madePatch<TKPatchMapImage>()), TKPatchMapImage::CenterLatitudeInputPortKey},
        {"syphon server name", inputKey("inputServerID", madePatch<TKPatchSyphonServer>()), TKPatchSyphonServer::NameInputPortKey},
        {"syphon client application", inputKey("inputServerApp", madePatch<TKPatchSyphonClient>()), TKPatchSyphonClient::ApplicationNameInputPortKey},
        {"sphere diameter", inputKey("inputDiameter", madePatch<TKPatchSphere>()), TKPatchSphere::DiameterInputPortKey},
        // The filters' own patches translate the filter's parameters.
        {"blur radius", inputKey("inputRadius", madePatch<TKPatchGausianBlur>()), TKPatchGausianBlur::RadiusInputPortKey},
        {"blur keeps no size", inputKey("inputKeepSize", madePatch<TKPatchGausianBlur>()), std::nullopt},
        {"lanczos aspect", inputKey("inputAspectRatio", madePatch<TKPatchLanczosScale>()), TKPatchLanczosScale::AspectRatioInputPortKey},
        {"crop width", inputKey("inputRectangle_Z", madePatch<TKPatchCrop>()), TKPatchCrop::CropWidthInputPortKey},
        {"crop height", inputKey("inputRectangle_W", madePatch<TKPatchCrop>()), TKPatchCrop::CropHeightInputPortKey},
        {"controls saturation", inputKey("inputSaturation", madePatch<TKPatchColorControls>()), TKPatchColorControls::SaturationInputPortKey},
        {"invert image", inputKey("inputImage", madePatch<TKPatchColorInvert>()), TKPatchColorInvert::ImageInputPortKey},
        {"accumulator image", inputKey("inputImage", madePatch<TKPatchImageAccumulator>()), TKPatchImageAccumulator::ImageInputPortKey},
        {"accumulator area", inputKey("inputDirtyWidth", madePatch<TKPatchImageAccumulator>()), TKPatchImageAccumulator::AreaSizeXInputPortKey},
        {"accumulator reset has no translation", inputKey("inputReset", madePatch<TKPatchImageAccumulator>()), std::nullopt},

        // Output keys: no built-in ports.
        {"output translated", outputKey("outputValue", lfo), TKPatchLFO::ValueOutputPortKey},
        {"histogram red", outputKey("outputRedHistogram", madePatch<TKPatchImageHistogram>()), TKPatchImageHistogram::RedHistogramOutputPortKey},
        {"dimensions ratio", outputKey("outputRatio", madePatch<TKPatchImageDimensions>()), TKPatchImageDimensions::AspectRatioOutputPortKey},
        {"output own key", outputKey("Value", lfo), TKPatchLFO::ValueOutputPortKey},
        {"output _enable", outputKey("_enable", lfo), std::nullopt},
        {"output without patch", outputKey("outputValue", nullptr), std::nullopt},
        {"mouse right button", outputKey("outputButton2", madePatch<TKPatchMouse>()), TKPatchMouse::RightButtonOutputPortKey},
        {"directory scanner path", inputKey("inputPath", madePatch<TKPatchDirectoryScanner>()), TKPatchDirectoryScanner::DirectoryLocationInputPortKey},
        {"directory scanner files", outputKey("outputFiles", madePatch<TKPatchDirectoryScanner>()), TKPatchDirectoryScanner::FileListOutputPortKey},
        {"find location text", inputKey("inputLocation", madePatch<TKPatchFindLocation>()), TKPatchFindLocation::LocationInputPortKey},
        {"find location error", outputKey("outputError", madePatch<TKPatchFindLocation>()), TKPatchFindLocation::ErrorOutputPortKey},
        {"location to map x", outputKey("outputMapX", madePatch<TKPatchLocationToMap>()), TKPatchLocationToMap::MapXOutputPortKey},
        {"map to location y", inputKey("inputMapY", madePatch<TKPatchMapToLocation>()), TKPatchMapToLocation::MapYInputPortKey},
        {"input key as output", outputKey("inputPeriod", lfo), std::nullopt},
        {"key at index member", outputKey("outputMember", madePatch<TKPatchStructureKeyAtIndex>()), TKPatchStructureKeyAtIndex::KeyOutputPortKey},
        {"key member", outputKey("outputMember", madePatch<TKPatchStructureKeyMember>()), TKPatchStructureKeyMember::MemberOutputPortKey},
        {"expression result", outputKey("outputResult", math), TKPatchMathematicalExpression::ResultOutputPortKey},
        {"expression value", outputKey("outputValue", math), TKPatchMathematicalExpression::ResultOutputPortKey},
        {"demultiplexer destination", outputKey("destination_1", madePatch<TKPatchDemultiplexer>()), QStringLiteral("Output 1")},
        {"timeline output", outputKey("output_2", timelineOfTwoCurves()), QStringLiteral("Output 2")},
        {"split lower", outputKey("Lower_Value", madePatch<TKPatchSplit>()), TKPatchSplit::LowerValueOutputPortKey},
        {"system time", outputKey("outputTime", madePatch<TKPatchSystemTime>()), TKPatchSystemTime::TimeOutputPortKey},
        {"loaded image", outputKey("outputImage", madePatch<TKPatchImageLoader>()), TKPatchImageLoader::ImageOutputPortKey},
        {"map bounds", outputKey("outputMapLeft", madePatch<TKPatchMapImage>()), TKPatchMapImage::MapLeftOutputPortKey},
        {"syphon servers", outputKey("outputServers", madePatch<TKPatchSyphonServerList>()), TKPatchSyphonServerList::ServerListOutputPortKey},
        {"filtered image", outputKey("outputImage", madePatch<TKPatchColorInvert>()), TKPatchColorInvert::ImageOutputPortKey},
        {"kernel image", outputKey("outputImage", madePatch<TKPatchCIFilter>()), TKPatchCIFilter::ImageOutputPortKey},
        {"kernel parameter, own key", inputKey("color", madePatch<TKPatchCIFilter>()), QStringLiteral("color")},
        // A vector parameter's components as Quartz Composer keys them.
        {"kernel component X", inputKey("center_X", kernel), QStringLiteral("center (X)")},
        {"kernel component Y", inputKey("center_Y", kernel), QStringLiteral("center (Y)")},
        {"kernel component W", inputKey("tone_W", kernel), QStringLiteral("tone (W)")},
        {"kernel component the parameter lacks", inputKey("center_Z", kernel), std::nullopt},
        {"kernel parameter whose name ends like a component", inputKey("gain_X", kernel), QStringLiteral("gain_X")},
        {"kernel image has no components", inputKey("src_X", kernel), std::nullopt},
        {"kernel component of no name", inputKey("_X", kernel), std::nullopt},
        {"kernel component letters are capitals", inputKey("center_x", kernel), std::nullopt},
        {"kernel component as an output", outputKey("center_X", kernel), std::nullopt},
        {"components of other classes stay", inputKey("Period_X", lfo), std::nullopt},

        // Settings keys.
        {"no settings key", ivarKey(std::nullopt, billboard), QStringLiteral("unknown")},
        {"settings key untranslated", ivarKey("sizeMode", billboard), QStringLiteral("sizeMode")},
        {"settings key without patch", ivarKey("luascript", nullptr), QStringLiteral("luascript")},
        {"sphere slices", ivarKey("numberOfSlices", madePatch<TKPatchSphere>()), QStringLiteral("slices")},
        {"sphere stacks", ivarKey("numberOfStacks", madePatch<TKPatchSphere>()), QStringLiteral("stacks")},
        {"image loader bytes", ivarKey("imageData", madePatch<TKPatchImageLoader>()), QStringLiteral("imageData")},
        {"script", ivarKey("luascript", madePatch<TKPatchLUA>()), QStringLiteral("code")},
        {"kernel text untranslated", ivarKey("coreimagekernelstring", madePatch<TKPatchCIFilter>()), QStringLiteral("coreimagekernelstring")},

        // Port types.
        {"boolean port", portType("QCBooleanPort"), C::TKPortTypeBoolean},
        {"index port", portType("QCIndexPort"), C::TKPortTypeIndex},
        {"number port", portType("QCNumberPort"), C::TKPortTypeNumber},
        {"string port", portType("QCStringPort"), C::TKPortTypeString},
        {"colour port", portType("QCColorPort"), C::TKPortTypeColor},
        {"image port", portType("QCGLImagePort"), C::TKPortTypeImage},
        {"structure port", portType("QCStructurePort"), C::TKPortTypeStructure},
        {"virtual port", portType("QCVirtualPort"), C::TKPortTypeGeneric},
        {"other port type", portType("QCMeshPort"), std::nullopt},
        {"no port type", portType(std::nullopt), std::nullopt},
    };

    // The order inside the loop matters: the capture has to exist before the question is asked,
    // and the missing classes and printed lines can be read only afterwards.
    for (const Answer& answer : answers) {
        // Missing classes accumulate in an importer, so one shared by the rows would carry the
        // names of earlier rows into later comparisons.
        QCImporter importer;
        TKPrintCapture printed;
        EXPECT_EQ(text(answer.ask(importer)), text(answer.expected)) << answer.question;
        const QSet<QString> missing = importer.missingQCClasses();
        // Compares the whole set, so a class counted without reason fails the row just as a
        // forgotten one does.
        EXPECT_EQ(missing, answer.missingClass.isEmpty() ? QSet<QString>() : QSet<QString>{answer.missingClass}) << answer.question;
        // Compares the whole list, so a line printed twice or an additional line fails too.
        EXPECT_EQ(printed.lines(), answer.printed.isEmpty() ? QStringList() : QStringList{answer.printed}) << answer.question;
    }
}

// Guards against a misspelling that the importer and the answer table have in common. Both compare
// mere strings and would agree with each other, while a patch class of that name could not be
// created. A rewriting rule with a new target needs its short name added here.
TEST(QCImporterTest, AnswersOfRewrittenClassesAreRegisteredIdentifiers)
{
    const QStringList registered = TKComposerCore::registrationOrder();
    for (const char* name : {"rgbatocolor", "hslatocolor", "colortorgba", "colortohsla", "structureindexmember",
                             "structurekeymember", "structurekeyatindex", "gausianblur", "lanczosscale", "crop",
                             "colorcontrols", "colorinvert", "coreimagefilter", "mathematicalexpression"})
        EXPECT_TRUE(registered.contains(identifierOf(name))) << name;
}

// Uses one importer throughout, so the order of the steps matters: "QCImageFilter" must not be
// counted as missing until the unknown filter near the end has been asked, and from then on it
// stays counted.
TEST(QCImporterTest, KnownFilterNamesBecomeTheImageFilterPatch)
{
    QCImporter importer;
    // Replaces the question whether a filter name is known by one that accepts "CIBloom" alone, so
    // the outcome does not depend on which filters the library has.
    importer.setFilterNameTest([](const QString& name) { return name == QLatin1String("CIBloom"); });
    // Held in its own variable so that the state handed in can be compared with the rewritten one
    // after the call.
    const TKDictionaryPtr state = TKDictionary::make({{"inputRadius", 3}});
    // Deliberately not const: the call delivers its second result, the rewritten attributes,
    // through this same pointer.
    TKDictionaryPtr attributes = TKDictionary::make({{"identifier", "CIBloom"}, {"state", state}});
    EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCImageFilter"), attributes)),
              text(identifierOf("coreimagefilter")));
    // Fetched again from the attributes, because the rewritten state is a different dictionary
    // from the one in the variable above.
    const TKDictionaryPtr rewritten = attributes->value("state").dictionary();
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->value("CoreImageFilterIdentifier").string(), QStringLiteral("CIBloom"));
    // The filter's stored parameters have to survive next to the added name, or the patch would
    // lose its settings.
    EXPECT_EQ(rewritten->value("inputRadius").toInt64(), 3);
    EXPECT_FALSE(state->contains("CoreImageFilterIdentifier")) << "the file's own state stays as it was";

    // Without a state, or with one that is no map, the name goes into a new state.
    const struct {
        // Both entries lead to the same outcome, a state made from nothing, so they share one set
        // of checks.
        const char* name;
        TKDictionaryPtr attributes;
    } stateless[] = {
        {"no state", withIdentifier("CIBloom")},
        {"a state that is no map", TKDictionary::make({{"identifier", "CIBloom"}, {"state", "bloom"}})},
    };
    for (const auto& c : stateless) {
        SCOPED_TRACE(c.name);
        // The table is const and the importer needs a pointer it can change, so each round works
        // on its own copy of the pointer.
        TKDictionaryPtr attributes = c.attributes;
        EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCImageFilter"), attributes)),
                  text(identifierOf("coreimagefilter")));
        const TKDictionaryPtr made = attributes->value("state").dictionary();
        ASSERT_TRUE(made);
        // Exactly one key: nothing of the former "state" string may find its way into the new
        // dictionary.
        EXPECT_EQ(made->keys(), QStringList{"CoreImageFilterIdentifier"});
        EXPECT_EQ(made->value("CoreImageFilterIdentifier").string(), QStringLiteral("CIBloom"));
    }
    // Up to here each filter asked for was accepted by the test function, so the class must not
    // count as missing.
    EXPECT_FALSE(importer.missingQCClasses().contains("QCImageFilter"));
    // The five with classes of their own keep them.
    TKDictionaryPtr blur = withIdentifier("CIGaussianBlur");
    // The test function above would refuse this name, yet it is translated: filters with a patch
    // of their own are recognised whatever that function says.
    EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCImageFilter"), blur)), text(identifierOf("gausianblur")));
    // A name the library lacks: its line, the class counted as missing, and the name kept in the patch's state.
    TKDictionaryPtr other = TKDictionary::make({{"identifier", "CIPixellate"}, {"state", TKDictionary::make({{"inputScale", 8}})}});
    {
        // The capture is confined to this block, so it covers the one call that is expected to
        // print.
        TKPrintCapture printed;
        EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCImageFilter"), other)), text(identifierOf("coreimagefilter")));
        EXPECT_EQ(printed.lines(), QStringList{unknownLine("CIPixellate", "QCImageFilter")});
    }
    // The node was given a patch type and its class is counted as missing all the same. Being
    // answered and being known are separate results here.
    EXPECT_TRUE(importer.missingQCClasses().contains("QCImageFilter"));
    const TKDictionaryPtr kept = other->value("state").dictionary();
    ASSERT_TRUE(kept);
    // Keeping the unknown name, together with the "inputScale" of 8 checked next, means the node's
    // filter and settings are not lost although the library lacks it.
    EXPECT_EQ(kept->value("CoreImageFilterIdentifier").string(), QStringLiteral("CIPixellate"));
    EXPECT_EQ(kept->value("inputScale").toInt64(), 8);

    // The shared importer asks the filter library: its compositing filter becomes this patch.
    TKDictionaryPtr compositing = TKDictionary::make({{"identifier", "CISourceOverCompositing"}, {"state", TKDictionary::make()}});
    // The shared importer is asked without a test function being set here, so the answer comes
    // from its own way of looking filters up. Only the answer and the state are examined, since
    // its collection of missing classes may already hold names from other uses.
    EXPECT_EQ(text(QCImporter::shared().translatePatchIdentifier(QStringLiteral("QCImageFilter"), compositing)),
              text(identifierOf("coreimagefilter")));
    EXPECT_EQ(compositing->value("state").dictionary()->value("CoreImageFilterIdentifier").string(),
              QStringLiteral("CISourceOverCompositing"));
}

// ---- Math

struct MathCase {
    // One operation table of a math node and what has to become of it.
    const char* name;
    // A TKValue rather than an integer, so that the cases can give a real, a Boolean, a string, an
    // infinite number or nothing as the count.
    TKValue numberOfOperations;
    qcfixtures::Entries portStates;
    std::optional<QString> expression; // none: the state is left as it was
    // Names the operands that have both an accepted operation and a stored state. An operand can
    // appear in the expression without being listed here: it then has no stored value to carry
    // over.
    QStringList operands;              // the keys of "ivarInputPortStates"
};

// The expression is built from the inside out. It starts as inputValue, and operation n wraps what
// exists so far together with operand_n. For the codes 0, 2 and 7 it grows from (inputValue +
// operand_1) to ((inputValue + operand_1) * operand_2) and ends as max(..., operand_3). The codes
// 0 to 7 stand for add, subtract, multiply, divide, modulo, pow, min and max, as the case with
// every operation spells out.
TEST(QCImporterTest, MathNodesBecomeExpressions)
{
    // An operation that is absent, not a number or outside 0 to 7 is skipped along with its
    // operand, and the numbers of later operands do not move up. Real numbers are cut off: a count
    // of 2.9 means 2 and a code of 1.7 means 1. True counts as 1. Zero and negative counts leave
    // the bare inputValue, and entries beyond the count are ignored. A count that is a string,
    // infinite or absent yields no expression at all.
    const std::vector<MathCase> cases = {
        {"add, multiply, maximum", 3,
         {{"operation_1", 0}, {"operand_1", 1.0}, {"operation_2", 2}, {"operand_2", 2.0}, {"operation_3", 7}, {"operand_3", 3.0}},
         QStringLiteral("max(((inputValue + operand_1) * operand_2), operand_3)"),
         {"operand_1", "operand_2", "operand_3"}},
        {"an operation missing", 3,
         {{"operation_1", 0}, {"operand_1", 1.0}, {"operand_2", 2.0}, {"operation_3", 7}, {"operand_3", 3.0}},
         QStringLiteral("max((inputValue + operand_1), operand_3)"),
         {"operand_1", "operand_3"}},
        {"every operation", 8,
         {{"operation_1", 0}, {"operation_2", 1}, {"operation_3", 2}, {"operation_4", 3}, {"operation_5", 4},
          {"operation_6", 5}, {"operation_7", 6}, {"operation_8", 7}},
         QStringLiteral("max(min(pow((((((inputValue + operand_1) - operand_2) * operand_3) / operand_4) % operand_5), "
                        "operand_6), operand_7), operand_8)"),
         {}},
        {"a real count and operation", 2.9, {{"operation_1", 1.7}, {"operation_2", 3}}, QStringLiteral("((inputValue - operand_1) / operand_2)"), {}},
        {"a Boolean count", true, {{"operation_1", 6}}, QStringLiteral("min(inputValue, operand_1)"), {}},
        {"operation not a number", 1, {{"operation_1", "add"}, {"operand_1", 1.0}}, QStringLiteral("inputValue"), {}},
        {"operation out of range", 2, {{"operation_1", 8}, {"operand_1", 1.0}, {"operation_2", -1}, {"operation_3", 0}},
         QStringLiteral("inputValue"), {}},
        {"no operations", 0, {{"operation_1", 0}}, QStringLiteral("inputValue"), {}},
        {"a negative count", -4, {{"operation_1", 0}}, QStringLiteral("inputValue"), {}},
        {"the most operations", 256, {{"operation_1", 2}}, QStringLiteral("(inputValue * operand_1)"), {}},
        {"a count that is no number", "3", {{"operation_1", 0}}, std::nullopt, {}},
        {"a count that is not finite", std::numeric_limits<double>::infinity(), {{"operation_1", 0}}, std::nullopt, {}},
        {"no count", TKValue(), {{"operation_1", 0}}, std::nullopt, {}},
    };
    for (const MathCase& mathCase : cases) {
        const TKDictionaryPtr state = TKDictionary::make({{"customInputPortStates", portStates(mathCase.portStates)}});
        // Leaves the entry out altogether when the case has no count, so the importer meets a
        // missing key and not a key with an empty value.
        if (!mathCase.numberOfOperations.isNone())
            state->insert("numberOfOperations", mathCase.numberOfOperations);
        // Has to be a deep copy taken before the call. The state holds a nested dictionary, and a
        // copy sharing it would change along with it and hide an edit.
        const TKDictionaryPtr original = state->deepCopy();
        TKDictionaryPtr attributes = TKDictionary::make({{"state", state}});
        QCImporter importer;
        // The class is translated to the expression patch in each case, even where no expression
        // can be made from the count.
        EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCMath"), attributes)),
                  text(identifierOf("mathematicalexpression")))
            << mathCase.name;
        EXPECT_TRUE(state->isEqual(*original)) << mathCase.name << ": the file's own state is not changed";
        const TKDictionaryPtr rewritten = attributes->value("state").dictionary();
        ASSERT_TRUE(rewritten) << mathCase.name;
        // Without a usable count the patch type is still given but no expression is written. There
        // are no operands to look at then, so the remaining checks are passed over.
        if (!mathCase.expression) {
            EXPECT_FALSE(rewritten->contains("expression")) << mathCase.name;
            continue;
        }
        EXPECT_EQ(rewritten->value("expression").string(), *mathCase.expression) << mathCase.name;
        const TKDictionaryPtr operands = rewritten->value("ivarInputPortStates").dictionary();
        // The operand table has to exist even when it ends up empty: the cases that list no
        // operands still require a dictionary here.
        ASSERT_TRUE(operands) << mathCase.name;
        EXPECT_EQ(operands->keys(), mathCase.operands) << mathCase.name;
        // The stored entry is carried over as a whole, so it is compared with the entry of the
        // same name in the original table, not just by its value.
        for (const QString& operand : mathCase.operands)
            EXPECT_TRUE(operands->value(operand).isEqual(state->value("customInputPortStates").dictionary()->value(operand)))
                << mathCase.name << " " << operand.toStdString();
    }
}

// The operands' states join the values the node stores for its own inputs.
TEST(QCImporterTest, MathNodesKeepTheirOwnStoredValues)
{
    // One stored input, "inputValue" with 768, stands beside one operand, "operand_1" with 2.0, in
    // two separate tables. Rewriting has to merge them under "ivarInputPortStates" without the
    // operand's entry replacing the input's.
    const TKDictionaryPtr state = TKDictionary::make({
        {"numberOfOperations", 1},
        {"customInputPortStates", portStates({{"operation_1", 0}, {"operand_1", 2.0}})},
        {"ivarInputPortStates", portStates({{"inputValue", 768}})},
    });
    // Taken before the call, because merging straight into the file's own table would change the
    // state that is compared below.
    const TKDictionaryPtr original = state->deepCopy();
    TKDictionaryPtr attributes = TKDictionary::make({{"state", state}});
    QCImporter importer;
    EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCMath"), attributes)), text(identifierOf("mathematicalexpression")));
    EXPECT_TRUE(state->isEqual(*original));
    const TKDictionaryPtr values = attributes->value("state").dictionary()->value("ivarInputPortStates").dictionary();
    ASSERT_TRUE(values);
    // Compares the complete table, so an "operation_1" copied along with the operands would fail
    // as surely as a lost "inputValue".
    EXPECT_TRUE(values->isEqual(*portStates({{"inputValue", 768}, {"operand_1", 2.0}})))
        << TKValue(values).debugDescription().toStdString();
}

// An expression nests one level per operation: beyond what the parser takes, the node stays a
// placeholder with its record as it was, and one line says why.
TEST(QCImporterTest, MathNodesBeyondTheExpressionNestingStayPlaceholders)
{
    // 257 is the first count past the limit, as the case table above still accepts 256. The
    // largest 64-bit value makes sure that the count is refused before anything loops over it and
    // that it isn't narrowed to a smaller type on the way.
    for (const int64_t count : {int64_t(257), int64_t(1025), std::numeric_limits<int64_t>::max()}) {
        // The function needs its namespace here because the variable being declared has the same
        // name and already hides it inside its own initializer.
        const TKDictionaryPtr node = qcfixtures::node(QStringLiteral("Math_9"), QStringLiteral("QCMath"),
                                                      TKDictionary::make({{"numberOfOperations", count},
                                                                          {"customInputPortStates", portStates({{"operation_1", 0}})}}));
        // Both pointers refer to the same dictionary, so either way of changing it would show: a
        // replaced record in the comparison of the pointers, an edit in place through the check of
        // the state's contents.
        TKDictionaryPtr attributes = node;
        QCImporter importer;
        // Holds the printed line while the importer refuses the node. The wording is tested
        // through errors() below.
        TKPrintCapture quiet;
        EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCMath"), attributes)), text(identifierOf("generic"))) << count;
        // Compares addresses, not contents: the importer has to leave the very same record in
        // place.
        EXPECT_EQ(attributes, node) << count;
        EXPECT_FALSE(node->value("state").dictionary()->contains("expression"));
        // The message names the node by its own name and gives the full count, so the user can
        // find the patch in question. With 257 it reads "Math patch 'Math_9' has 257 operations",
        // followed by the limit.
        const TKImportErrors expected = {
            {TKImportErrorType::missingPatchType,
             {QStringLiteral("Math patch 'Math_9' has %1 operations, more than the 256 an expression can nest; it is kept as a "
                             "placeholder.")
                  .arg(count)}}};
        // The whole list is compared, so the refusal has to be reported once and with nothing
        // beside it.
        EXPECT_EQ(importer.errors(), expected) << count;
    }
}

// Covers nodes whose state or operation table is absent or is no dictionary. They still become the
// expression patch, but nothing may be added to them, not even an empty state or operand table.
TEST(QCImporterTest, MathNodesWithoutTheirTablesAreLeftAsTheyAre)
{
    const std::vector<std::pair<const char*, TKDictionaryPtr>> nodes = {
        {"no state", TKDictionary::make({{"identifier", "x"}})},
        {"state not a dictionary", TKDictionary::make({{"state", "math"}})},
        {"no port states", TKDictionary::make({{"state", TKDictionary::make({{"numberOfOperations", 1}})}})},
        {"port states not a dictionary",
         TKDictionary::make({{"state", TKDictionary::make({{"numberOfOperations", 1}, {"customInputPortStates", 1}})}})},
    };
    for (const auto& [name, node] : nodes) {
        // The importer gets a deep copy so that the table's node stays a reliable reference for
        // the comparison at the end.
        TKDictionaryPtr attributes = node->deepCopy();
        QCImporter importer;
        EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCMath"), attributes)),
                  text(identifierOf("mathematicalexpression")))
            << name;
        // Compares by content, so it holds whether the importer hands back the same dictionary or
        // an equal one.
        EXPECT_TRUE(attributes->isEqual(*node)) << name;
    }
}

// Entries of the operation table that are no maps are passed over like missing ones: an operation
// that is not a map is skipped with its operand, an operand state that is not a map is not kept.
TEST(QCImporterTest, MathTableEntriesOfTheWrongShapeAreSkipped)
{
    // The local name hides the fixture function of the same name. The entries are written out by
    // hand because some of them must lack the map with a "value" that a port state normally is:
    // operation_1 and operand_2 are bare numbers, and operation_3 is an array.
    const TKDictionaryPtr portStates = TKDictionary::make({
        {"operation_1", 0},
        {"operand_1", TKDictionary::make({{"value", 1.0}})},
        {"operation_2", TKDictionary::make({{"value", 2}})},
        {"operand_2", 5.0},
        {"operation_3", std::make_shared<TKArray>(TKArray{TKValue(1)})},
        {"operation_4", TKDictionary::make({{"value", 6}})},
        {"operand_4", TKDictionary::make({{"value", 4.0}})},
    });
    TKDictionaryPtr attributes = TKDictionary::make(
        {{"state", TKDictionary::make({{"numberOfOperations", 4}, {"customInputPortStates", portStates}})}});
    QCImporter importer;
    EXPECT_EQ(text(importer.translatePatchIdentifier(QStringLiteral("QCMath"), attributes)), text(identifierOf("mathematicalexpression")));
    const TKDictionaryPtr state = attributes->value("state").dictionary();
    ASSERT_TRUE(state);
    // Operations 1 and 3 are passed over, which leaves code 2 with operand_2 and then code 6 with
    // operand_4: first (inputValue * operand_2), then min around it. The operand numbers keep
    // their gaps.
    EXPECT_EQ(state->value("expression").string(), QStringLiteral("min((inputValue * operand_2), operand_4)"));
    const TKDictionaryPtr operands = state->value("ivarInputPortStates").dictionary();
    ASSERT_TRUE(operands);
    // operand_2 appears in the expression but not here, because its state is a bare 5.0 and not a
    // map. operand_1 has a proper state but is dropped with its operation.
    EXPECT_EQ(operands->keys(), QStringList{QStringLiteral("operand_4")});
}

// ---- Tables, names, user information

TEST(QCImporterTest, TablesComeFromTheRecordsInRegistrationOrder)
{
    // Nothing is asked of this importer before its tables are read, so they have to be complete
    // once it is constructed.
    const QCImporter importer;
    // A reference into the importer, which therefore has to outlive its use in this test.
    const QHash<QString, QString>& nodes = importer.nodeTranslations();
    EXPECT_EQ(nodes.value("QCSprite"), identifierOf("sprite"));
    EXPECT_EQ(nodes.value("NONE"), identifierOf("generic"));
    // Every record is entered under its class's identifier, and stands in the node table unless a
    // later class replaces the same Quartz Composer class.
    const QStringList order = TKComposerCore::registrationOrder();
    // A hash has no dependable order, so each record is tested on its own against the registration
    // order instead of by its place in the iteration.
    for (auto it = importer.patchDefinitions().cbegin(); it != importer.patchDefinitions().cend(); ++it) {
        ASSERT_TRUE(it->tkPatchClass);
        EXPECT_EQ(it.key(), it->tkPatchClass->patchTypeIdentifier);
        // Records without a Quartz Composer class have no entry in the node table to compare with.
        if (it->qcIdentifier.isEmpty())
            continue;
        // Gives an empty string if the class is absent from the node table. Its index below is
        // then -1, which is smaller than that of a registered record, so a forgotten entry fails
        // too.
        const QString winner = nodes.value(it->qcIdentifier);
        // The indices are equal when this record holds the entry itself, and the winner's is
        // greater when a later class took it over. A smaller index would mean that an earlier
        // class had prevailed.
        EXPECT_GE(order.indexOf(winner), order.indexOf(it.key())) << it->qcIdentifier.toStdString();
    }
    // The records of the editor's own classes (the note, the mesh loader) name no class.
    EXPECT_FALSE(nodes.contains(QString()));
    TKDictionaryPtr attributes = TKDictionary::make();
    // An empty class name is a different question from an absent one, and must not match the
    // records that name no class.
    EXPECT_EQ(QCImporter().translatePatchIdentifier(QString(), attributes), std::nullopt);
    // Concerns the importer from the top of the test: building the tables must not count a class
    // as missing or record an error by itself.
    EXPECT_TRUE(importer.missingQCClasses().isEmpty());
    EXPECT_TRUE(importer.errors().empty());
    // The same tables on every run.
    EXPECT_EQ(QCImporter().nodeTranslations(), nodes);
}

// Feeds the importer a made-up settings translation and checks that it is applied to the patch
// class it was entered for and to no other.
TEST(QCImporterTest, SettingsKeysFollowTheRecordsTranslations)
{
    QCImporter importer;
    // A copy, because the importer's own table is only readable; the change takes effect when the
    // copy is set again below.
    QHash<QString, PatchDefinition> definitions = importer.patchDefinitions();
    // The bar would offer alternatives if this were a port translation, where the billboard's mode
    // decides between "Height" and "Width". For a settings key it is an ordinary character.
    definitions[identifierOf("billboard")].qcIvarTranslations = {{"sizeMode", "Height|Width"}};
    importer.setPatchDefinitions(definitions);
    const TKPatchPtr billboard = billboardIn(TKBillboardSizeMode::customSize);
    // Answered unchanged: no splitting, no test against the patch.
    EXPECT_EQ(importer.translateIvarKey(QStringLiteral("sizeMode"), billboard.get()), QStringLiteral("Height|Width"));
    // A record that has translations still passes on a key it does not list.
    EXPECT_EQ(importer.translateIvarKey(QStringLiteral("other"), billboard.get()), QStringLiteral("other"));
    // The same key asked for a sprite is untouched, since translations are looked up by the class
    // of the patch.
    EXPECT_EQ(importer.translateIvarKey(QStringLiteral("sizeMode"), madePatch<TKPatchSprite>().get()), QStringLiteral("sizeMode"));
}

// The cut is made at the last dot, and the dot goes with it: "a.b.qtz" becomes "a.b", ".qtz"
// becomes empty and "trailing." loses just the dot. A name without a dot is returned whole.
TEST(QCImporterTest, StripsTheLastExtension)
{
    const std::vector<std::pair<const char*, const char*>> names = {
        {"a.b.qtz", "a.b"}, {"Title.qtz", "Title"}, {"plain", "plain"}, {".qtz", ""}, {"trailing.", "trailing"}, {"", ""},
    };
    for (const auto& [name, stripped] : names)
        EXPECT_EQ(QCImporter::stripFileExtension(QString::fromUtf8(name)), QString::fromUtf8(stripped)) << name;
}

// The user information of a node is a dictionary archived into bytes. The first part decodes a
// good archive; the second goes through inputs that can't be decoded or hold something else.
TEST(QCImporterTest, UserInformationIsTheArchivedDictionary)
{
    QCImporter importer;
    // The fixture archives a name and a position, and both have to come back with their types, the
    // position as a point.
    const TKDictionaryPtr decoded = importer.getUserInfoDictionary(TKDictionary::make({{"userInfo", userInfo("Wave", {3, 4})}}));
    EXPECT_EQ(decoded->value("name").string(), QStringLiteral("Wave"));
    EXPECT_EQ(decoded->value("position").point(), QPointF(3, 4));

    // Kept as raw bytes so that one of the cases below can cut a good archive in half.
    const QByteArray archive = userInfo("Wave", {3, 4}).bytes();
    // The cases fail at different stages: no dictionary or no entry, an entry that isn't bytes,
    // bytes that can't be read to the end or are in another format, and finally readable archives
    // whose content is a string or an array instead of a dictionary.
    const std::vector<std::pair<const char*, TKDictionaryPtr>> empty = {
        {"no map", nullptr},
        {"no entry", TKDictionary::make()},
        {"a dictionary, not bytes", TKDictionary::make({{"userInfo", TKDictionary::make({{"name", "Wave"}})}})},
        {"a string", TKDictionary::make({{"userInfo", "Wave"}})},
        {"truncated", TKDictionary::make({{"userInfo", archive.left(archive.size() / 2)}})},
        {"not an archive", TKDictionary::make({{"userInfo", QByteArray("bplist00")}})},
        {"an archived string", TKDictionary::make({{"userInfo", TKTypedStreamTestWriter::archive(TKValue("Wave"))}})},
        {"an archived array", TKDictionary::make({{"userInfo", TKTypedStreamTestWriter::archive(TKValue(std::make_shared<TKArray>()))}})},
    };
    // The same importer is used for each case, so a failed decoding must not disturb the next one.
    for (const auto& [name, map] : empty) {
        const TKDictionaryPtr answer = importer.getUserInfoDictionary(map);
        // The answer to bad input is an empty dictionary, not a null pointer, which lets callers
        // look up "name" or "position" without testing first.
        ASSERT_TRUE(answer) << name;
        EXPECT_TRUE(answer->isEmpty()) << name;
    }
}

} // namespace
