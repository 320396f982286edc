#include "PatchDefinitionRegistry.h"

#include <QHash>

namespace {

using RecordFunction = PatchDefinition (*)();

struct Row {
    const char* patchTypeIdentifier;
    RecordFunction record; // nullptr: no record
};

} // namespace

// The row of a class whose record is TKPatchXxxDefinition() in Definitions/TKPatchXxxDefinition.cpp.
#define TK_RECORD(PatchClass)                                                                                 \
    [] {                                                                                                      \
        extern PatchDefinition PatchClass##Definition();                                                      \
        return PatchClass##Definition();                                                                      \
    }

// One row per patch type, in the core's registration order. A class gets its record by replacing
// the nullptr of its row; TKPatchStereoscope and TKPatchStructureSetIndexMember never have one.
// (At namespace scope: the record functions that TK_RECORD declares are global ones.)
static constexpr Row kRows[] = {
    {"teskComposer.patch.anchorposition", nullptr}, // TKPatchAnchorPosition
    {"teskComposer.patch.billboard", TK_RECORD(TKPatchBillboard)},
    {"teskComposer.patch.capsule", nullptr}, // TKPatchCapsule
    {"teskComposer.patch.cifilter", nullptr}, // TKPatchCIFilter
    {"teskComposer.patch.clear", TK_RECORD(TKPatchClear)},
    {"teskComposer.patch.colorcontrols", nullptr}, // TKPatchColorControls
    {"teskComposer.patch.colorinvert", nullptr}, // TKPatchColorInvert
    {"teskComposer.patch.cone", nullptr}, // TKPatchCone
    {"teskComposer.patch.crop", nullptr}, // TKPatchCrop
    {"teskComposer.patch.cube", nullptr}, // TKPatchCube
    {"teskComposer.patch.colormixer", nullptr}, // TKPatchColorMixer
    {"teskComposer.patch.colortorgba", nullptr}, // TKPatchColorToRGBA
    {"teskComposer.patch.colortohsla", nullptr}, // TKPatchColorToHSLA
    {"teskComposer.patch.coreimagefilter", nullptr}, // TKPatchCoreImageFilter
    {"teskComposer.patch.colortransformation", nullptr}, // TKPatchColorTransformation
    {"teskComposer.patch.conditional", nullptr}, // TKPatchConditional
    {"teskComposer.patch.counter", nullptr}, // TKPatchCounter
    {"teskComposer.patch.cylinder", nullptr}, // TKPatchCylinder
    {"teskComposer.patch.dateformatter", nullptr}, // TKPatchDateFormatter
    {"teskComposer.patch.demultiplexer", nullptr}, // TKPatchDemultiplexer
    {"teskComposer.patch.diagonal", nullptr}, // TKPatchDiagonal
    {"teskComposer.patch.directoryscanner", nullptr}, // TKPatchDirectoryScanner
    {"teskComposer.patch.findlocation", nullptr}, // TKPatchFindLocation
    {"teskComposer.patch.framespersecond", TK_RECORD(TKPatchFramesPerSecond)},
    {"teskComposer.patch.gausianblur", nullptr}, // TKPatchGausianBlur
    {"teskComposer.patch.generic", TK_RECORD(TKPatchGeneric)},
    {"teskComposer.patch.gradient", TK_RECORD(TKPatchGradient)},
    {"teskComposer.patch.grid", TK_RECORD(TKPatchGrid)},
    {"teskComposer.patch.hemisphere", nullptr}, // TKPatchHemisphere
    {"teskComposer.patch.hslatocolor", nullptr}, // TKPatchHSLAToColor
    {"teskComposer.patch.icosahedron", nullptr}, // TKPatchIcosahedron
    {"teskComposer.patch.imageaccumulator", nullptr}, // TKPatchImageAccumulator
    {"teskComposer.patch.imagedimensions", nullptr}, // TKPatchImageDimensions
    {"teskComposer.patch.imagehistogram", nullptr}, // TKPatchImageHistogram
    {"teskComposer.patch.imageimporter", nullptr}, // TKPatchImageImporter
    {"teskComposer.patch.imageloader", nullptr}, // TKPatchImageLoader
    {"teskComposer.patch.integrator", nullptr}, // TKPatchIntegrator
    {"teskComposer.patch.interpolation", nullptr}, // TKPatchInterpolation
    {"teskComposer.patch.jsonimporter", nullptr}, // TKPatchJSONImporter
    {"teskComposer.patch.lanczosscale", nullptr}, // TKPatchLanczosScale
    {"teskComposer.patch.lfo", TK_RECORD(TKPatchLFO)},
    {"teskComposer.patch.lighting", nullptr}, // TKPatchLighting
    {"teskComposer.patch.line", nullptr}, // TKPatchLine
    {"teskComposer.patch.lineFamily", nullptr}, // TKPatchLineFamily
    {"teskComposer.patch.locationtomap", nullptr}, // TKPatchLocationToMap
    {"teskComposer.patch.logic", nullptr}, // TKPatchLogic
    {"teskComposer.patch.lua", nullptr}, // TKPatchLUA
    {"teskComposer.patch.macro", TK_RECORD(TKPatchMacro)},
    {"teskComposer.patch.mapimage", nullptr}, // TKPatchMapImage
    {"teskComposer.patch.maptolocation", nullptr}, // TKPatchMapToLocation
    {"teskComposer.patch.mathematicalexpression", nullptr}, // TKPatchMathematicalExpression
    {"teskComposer.patch.meshloader", TK_RECORD(TKPatchMeshLoader)},
    {"teskComposer.patch.metalshader", nullptr}, // TKPatchMetalShader
    {"teskComposer.patch.mouse", nullptr}, // TKPatchMouse
    {"teskComposer.patch.noise", nullptr}, // TKPatchNoise
    {"teskComposer.patch.note", nullptr}, // TKPatchNote
    {"teskComposer.patch.particleemitter", nullptr}, // TKPatchParticleEmitter
    {"teskComposer.patch.pulse", nullptr}, // TKPatchPulse
    {"teskComposer.patch.queue", nullptr}, // TKPatchQueue
    {"teskComposer.patch.random", nullptr}, // TKPatchRandom
    {"teskComposer.patch.range", nullptr}, // TKPatchRange
    {"teskComposer.patch.renderingdimensions", TK_RECORD(TKPatchRenderingDimensions)},
    {"teskComposer.patch.renderinimage", TK_RECORD(TKPatchRenderInImage)},
    {"teskComposer.patch.rgbatocolor", nullptr}, // TKPatchRGBAToColor
    {"teskComposer.patch.round", nullptr}, // TKPatchRoundValue
    {"teskComposer.patch.sampleandhold", nullptr}, // TKPatchSampleAndHold
    {"teskComposer.patch.sphere", nullptr}, // TKPatchSphere
    {"teskComposer.patch.split", nullptr}, // TKPatchSplit
    {"teskComposer.patch.splitter", nullptr}, // TKPatchSplitter
    {"teskComposer.patch.sprite", TK_RECORD(TKPatchSprite)},
    {"teskComposer.patch.stereoscope", nullptr}, // TKPatchStereoscope: never has one
    {"teskComposer.patch.stopwatch", nullptr}, // TKPatchStopwatch
    {"teskComposer.patch.stringcase", nullptr}, // TKPatchStringCase
    {"teskComposer.patch.stringcompare", nullptr}, // TKPatchStringCompare
    {"teskComposer.patch.stringcomponents", nullptr}, // TKPatchStringComponents
    {"teskComposer.patch.stringsubrange", nullptr}, // TKPatchStringSubRange
    {"teskComposer.patch.stringreplace", nullptr}, // TKPatchStringReplace
    {"teskComposer.patch.stringtruncate", nullptr}, // TKPatchStringTruncate
    {"teskComposer.patch.structurecount", nullptr}, // TKPatchStructureCount
    {"teskComposer.patch.structureimporter", nullptr}, // TKPatchStructureImporter
    {"teskComposer.patch.structureindexmember", nullptr}, // TKPatchStructureIndexMember
    {"teskComposer.patch.structurekeyatindex", nullptr}, // TKPatchStructureKeyAtIndex
    {"teskComposer.patch.structurekeymember", nullptr}, // TKPatchStructureKeyMember
    {"teskComposer.patch.structuresetindexmember", nullptr}, // TKPatchStructureSetIndexMember: never has one
    {"teskComposer.patch.structuresetkeymember", nullptr}, // TKPatchStructureSetKeyMember
    {"teskComposer.patch.timeline", nullptr}, // TKPatchTimeline
    {"teskComposer.patch.watcher", nullptr}, // TKPatchWatcher
    {"teskComposer.patch.iterator", TK_RECORD(TKPatchIterator)},
    {"teskComposer.patch.iteratorvariables", nullptr}, // TKPatchIteratorVariables
    {"teskComposer.patch.log", nullptr}, // TKPatchLog
    {"teskComposer.patch.multiplexer", nullptr}, // TKPatchMultiplexer
    {"teskComposer.patch.stringformat", nullptr}, // TKPatchStringFormat
    {"teskComposer.patch.stringlength", nullptr}, // TKPatchStringLength
    {"teskComposer.patch.time", nullptr}, // TKPatchTime
    {"teskComposer.patch.systemtime", nullptr}, // TKPatchSystemTime
    {"teskComposer.patch.numberformatter", nullptr}, // TKPatchNumberFormatter
    {"teskComposer.patch.transformation", TK_RECORD(TKPatchTransformation)},
    {"teskComposer.patch.xmlimporter", nullptr}, // TKPatchXMLImporter
    {"teskComposer.patch.syphonclient", nullptr}, // TKPatchSyphonClient
    {"teskComposer.patch.syphonserverlist", nullptr}, // TKPatchSyphonServerList
    {"teskComposer.patch.syphonserver", nullptr}, // TKPatchSyphonServer
    {"teskComposer.patch.imagewithstring", nullptr}, // TKPatchImageWithString
};

#undef TK_RECORD

namespace {

const QHash<QString, RecordFunction>& recordsByIdentifier()
{
    static const QHash<QString, RecordFunction> records = [] {
        QHash<QString, RecordFunction> byIdentifier;
        for (const Row& row : kRows) {
            if (row.record)
                byIdentifier.insert(QString::fromLatin1(row.patchTypeIdentifier), row.record);
        }
        return byIdentifier;
    }();
    return records;
}

} // namespace

std::optional<PatchDefinition> PatchDefinitionRegistry::definitionFor(const TKPatch* patch)
{
    if (!patch)
        return std::nullopt;
    return definitionFor(patch->patchClass());
}

std::optional<PatchDefinition> PatchDefinitionRegistry::definitionFor(const TKPatchClass& patchClass)
{
    return definitionFor(patchClass.patchTypeIdentifier);
}

std::optional<PatchDefinition> PatchDefinitionRegistry::definitionFor(const QString& patchTypeIdentifier)
{
    const RecordFunction record = recordsByIdentifier().value(patchTypeIdentifier);
    if (!record)
        return std::nullopt;
    return record();
}

std::vector<PatchDefinition> PatchDefinitionRegistry::allDefinitions()
{
    std::vector<PatchDefinition> definitions;
    for (const Row& row : kRows) {
        if (row.record)
            definitions.push_back(row.record());
    }
    return definitions;
}

QStringList PatchDefinitionRegistry::identifiers()
{
    QStringList identifiers;
    for (const Row& row : kRows)
        identifiers << QString::fromLatin1(row.patchTypeIdentifier);
    return identifiers;
}
