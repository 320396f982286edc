/*
 * Finds the definition record of a patch type by its identifier string. The table pairs each
 * identifier with a function that builds the record, or with nullptr. The definitionFor()
 * overloads narrow a patch to its class, then to its identifier, and look that up in a hash made
 * once from the table. allDefinitions() and identifiers() walk the table itself, so they keep its
 * order, which a hash would lose. Records are not cached: each request runs the record function
 * again and hands the caller its own value.
 */
#include "PatchDefinitionRegistry.h"

#include <QHash>

namespace {

using RecordFunction = PatchDefinition (*)();

// TK_RECORD fills the second member with a captureless lambda, which converts to a plain function
// pointer, so the whole table can be constexpr. The lambda declares the record function itself, so
// no header is needed per class, but a row whose function is defined nowhere fails at link time.
struct Row {
    const char* patchTypeIdentifier;
    // Code that walks the table must test this before calling it.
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
    {"teskComposer.patch.anchorposition", TK_RECORD(TKPatchAnchorPosition)},
    {"teskComposer.patch.billboard", TK_RECORD(TKPatchBillboard)},
    {"teskComposer.patch.capsule", TK_RECORD(TKPatchCapsule)},
    {"teskComposer.patch.cifilter", TK_RECORD(TKPatchCIFilter)},
    {"teskComposer.patch.clear", TK_RECORD(TKPatchClear)},
    {"teskComposer.patch.colorcontrols", TK_RECORD(TKPatchColorControls)},
    {"teskComposer.patch.colorinvert", TK_RECORD(TKPatchColorInvert)},
    {"teskComposer.patch.cone", TK_RECORD(TKPatchCone)},
    {"teskComposer.patch.crop", TK_RECORD(TKPatchCrop)},
    {"teskComposer.patch.cube", TK_RECORD(TKPatchCube)},
    {"teskComposer.patch.colormixer", TK_RECORD(TKPatchColorMixer)},
    {"teskComposer.patch.colortorgba", TK_RECORD(TKPatchColorToRGBA)},
    {"teskComposer.patch.colortohsla", TK_RECORD(TKPatchColorToHSLA)},
    {"teskComposer.patch.coreimagefilter", TK_RECORD(TKPatchCoreImageFilter)},
    {"teskComposer.patch.colortransformation", TK_RECORD(TKPatchColorTransformation)},
    {"teskComposer.patch.conditional", TK_RECORD(TKPatchConditional)},
    {"teskComposer.patch.counter", TK_RECORD(TKPatchCounter)},
    {"teskComposer.patch.cylinder", TK_RECORD(TKPatchCylinder)},
    {"teskComposer.patch.dateformatter", TK_RECORD(TKPatchDateFormatter)},
    {"teskComposer.patch.demultiplexer", TK_RECORD(TKPatchDemultiplexer)},
    {"teskComposer.patch.diagonal", TK_RECORD(TKPatchDiagonal)},
    {"teskComposer.patch.directoryscanner", TK_RECORD(TKPatchDirectoryScanner)},
    {"teskComposer.patch.findlocation", TK_RECORD(TKPatchFindLocation)},
    {"teskComposer.patch.framespersecond", TK_RECORD(TKPatchFramesPerSecond)},
    {"teskComposer.patch.gausianblur", TK_RECORD(TKPatchGausianBlur)},
    {"teskComposer.patch.generic", TK_RECORD(TKPatchGeneric)},
    {"teskComposer.patch.gradient", TK_RECORD(TKPatchGradient)},
    {"teskComposer.patch.grid", TK_RECORD(TKPatchGrid)},
    {"teskComposer.patch.hemisphere", TK_RECORD(TKPatchHemisphere)},
    {"teskComposer.patch.hslatocolor", TK_RECORD(TKPatchHSLAToColor)},
    {"teskComposer.patch.icosahedron", TK_RECORD(TKPatchIcosahedron)},
    {"teskComposer.patch.imageaccumulator", TK_RECORD(TKPatchImageAccumulator)},
    {"teskComposer.patch.imagedimensions", TK_RECORD(TKPatchImageDimensions)},
    {"teskComposer.patch.imagehistogram", TK_RECORD(TKPatchImageHistogram)},
    {"teskComposer.patch.imageimporter", TK_RECORD(TKPatchImageImporter)},
    {"teskComposer.patch.imageloader", TK_RECORD(TKPatchImageLoader)},
    {"teskComposer.patch.integrator", TK_RECORD(TKPatchIntegrator)},
    {"teskComposer.patch.interpolation", TK_RECORD(TKPatchInterpolation)},
    {"teskComposer.patch.jsonimporter", TK_RECORD(TKPatchJSONImporter)},
    {"teskComposer.patch.lanczosscale", TK_RECORD(TKPatchLanczosScale)},
    {"teskComposer.patch.lfo", TK_RECORD(TKPatchLFO)},
    {"teskComposer.patch.lighting", TK_RECORD(TKPatchLighting)},
    {"teskComposer.patch.line", TK_RECORD(TKPatchLine)},
    {"teskComposer.patch.lineFamily", TK_RECORD(TKPatchLineFamily)},
    {"teskComposer.patch.locationtomap", TK_RECORD(TKPatchLocationToMap)},
    {"teskComposer.patch.logic", TK_RECORD(TKPatchLogic)},
    {"teskComposer.patch.lua", TK_RECORD(TKPatchLUA)},
    {"teskComposer.patch.macro", TK_RECORD(TKPatchMacro)},
    {"teskComposer.patch.mapimage", TK_RECORD(TKPatchMapImage)},
    {"teskComposer.patch.maptolocation", TK_RECORD(TKPatchMapToLocation)},
    {"teskComposer.patch.mathematicalexpression", TK_RECORD(TKPatchMathematicalExpression)},
    {"teskComposer.patch.meshloader", TK_RECORD(TKPatchMeshLoader)},
    {"teskComposer.patch.metalshader", TK_RECORD(TKPatchMetalShader)},
    {"teskComposer.patch.mouse", TK_RECORD(TKPatchMouse)},
    {"teskComposer.patch.noise", TK_RECORD(TKPatchNoise)},
    {"teskComposer.patch.note", TK_RECORD(TKPatchNote)},
    {"teskComposer.patch.particleemitter", TK_RECORD(TKPatchParticleEmitter)},
    {"teskComposer.patch.pulse", TK_RECORD(TKPatchPulse)},
    {"teskComposer.patch.queue", TK_RECORD(TKPatchQueue)},
    {"teskComposer.patch.random", TK_RECORD(TKPatchRandom)},
    {"teskComposer.patch.range", TK_RECORD(TKPatchRange)},
    {"teskComposer.patch.renderingdimensions", TK_RECORD(TKPatchRenderingDimensions)},
    {"teskComposer.patch.renderinimage", TK_RECORD(TKPatchRenderInImage)},
    {"teskComposer.patch.rgbatocolor", TK_RECORD(TKPatchRGBAToColor)},
    {"teskComposer.patch.round", TK_RECORD(TKPatchRoundValue)},
    {"teskComposer.patch.sampleandhold", TK_RECORD(TKPatchSampleAndHold)},
    {"teskComposer.patch.sphere", TK_RECORD(TKPatchSphere)},
    {"teskComposer.patch.split", TK_RECORD(TKPatchSplit)},
    {"teskComposer.patch.splitter", TK_RECORD(TKPatchSplitter)},
    {"teskComposer.patch.sprite", TK_RECORD(TKPatchSprite)},
    {"teskComposer.patch.stereoscope", nullptr}, // TKPatchStereoscope: never has one
    {"teskComposer.patch.stopwatch", TK_RECORD(TKPatchStopwatch)},
    {"teskComposer.patch.stringcase", TK_RECORD(TKPatchStringCase)},
    {"teskComposer.patch.stringcompare", TK_RECORD(TKPatchStringCompare)},
    {"teskComposer.patch.stringcomponents", TK_RECORD(TKPatchStringComponents)},
    {"teskComposer.patch.stringsubrange", TK_RECORD(TKPatchStringSubRange)},
    {"teskComposer.patch.stringreplace", TK_RECORD(TKPatchStringReplace)},
    {"teskComposer.patch.stringtruncate", TK_RECORD(TKPatchStringTruncate)},
    {"teskComposer.patch.structurecount", TK_RECORD(TKPatchStructureCount)},
    {"teskComposer.patch.structureimporter", TK_RECORD(TKPatchStructureImporter)},
    {"teskComposer.patch.structureindexmember", TK_RECORD(TKPatchStructureIndexMember)},
    {"teskComposer.patch.structurekeyatindex", TK_RECORD(TKPatchStructureKeyAtIndex)},
    {"teskComposer.patch.structurekeymember", TK_RECORD(TKPatchStructureKeyMember)},
    {"teskComposer.patch.structuresetindexmember", nullptr}, // TKPatchStructureSetIndexMember: never has one
    {"teskComposer.patch.structuresetkeymember", TK_RECORD(TKPatchStructureSetKeyMember)},
    {"teskComposer.patch.timeline", TK_RECORD(TKPatchTimeline)},
    {"teskComposer.patch.watcher", TK_RECORD(TKPatchWatcher)},
    {"teskComposer.patch.iterator", TK_RECORD(TKPatchIterator)},
    {"teskComposer.patch.iteratorvariables", TK_RECORD(TKPatchIteratorVariables)},
    {"teskComposer.patch.log", TK_RECORD(TKPatchLog)},
    {"teskComposer.patch.multiplexer", TK_RECORD(TKPatchMultiplexer)},
    {"teskComposer.patch.stringformat", TK_RECORD(TKPatchStringFormat)},
    {"teskComposer.patch.stringlength", TK_RECORD(TKPatchStringLength)},
    {"teskComposer.patch.time", TK_RECORD(TKPatchTime)},
    {"teskComposer.patch.systemtime", TK_RECORD(TKPatchSystemTime)},
    {"teskComposer.patch.numberformatter", TK_RECORD(TKPatchNumberFormatter)},
    {"teskComposer.patch.transformation", TK_RECORD(TKPatchTransformation)},
    {"teskComposer.patch.xmlimporter", TK_RECORD(TKPatchXMLImporter)},
    {"teskComposer.patch.syphonclient", TK_RECORD(TKPatchSyphonClient)},
    {"teskComposer.patch.syphonserverlist", TK_RECORD(TKPatchSyphonServerList)},
    {"teskComposer.patch.syphonserver", TK_RECORD(TKPatchSyphonServer)},
    {"teskComposer.patch.imagewithstring", TK_RECORD(TKPatchImageWithString)}, // TKPatchImageWithString
};

#undef TK_RECORD

namespace {

// Gives the lookup index over the table, holding only the rows that have a record. A type with a
// nullptr row and a type not in the table therefore look the same to a caller: neither is found.
const QHash<QString, RecordFunction>& recordsByIdentifier()
{
    // Built on the first call and kept for the life of the program. Initialization of a local
    // static runs once even if several threads arrive together, and the hash is const afterwards.
    static const QHash<QString, RecordFunction> records = [] {
        QHash<QString, RecordFunction> byIdentifier;
        for (const Row& row : kRows) {
            // Identifiers must be unique among these rows: insert() replaces an earlier value
            // under the same key, so a repeated identifier would leave only its last row reachable
            // by lookup, while allDefinitions() would still build both.
            if (row.record)
                byIdentifier.insert(QString::fromLatin1(row.patchTypeIdentifier), row.record);
        }
        return byIdentifier;
    }();
    return records;
}

} // namespace

// Accepts a null patch and answers it with no definition, so callers need not test first.
std::optional<PatchDefinition> PatchDefinitionRegistry::definitionFor(const TKPatch* patch)
{
    if (!patch)
        return std::nullopt;
    return definitionFor(patch->patchClass());
}

// Only the identifier of the class takes part in the lookup. Its C++ name may differ:
// "teskComposer.patch.round" leads to TKPatchRoundValueDefinition().
std::optional<PatchDefinition> PatchDefinitionRegistry::definitionFor(const TKPatchClass& patchClass)
{
    return definitionFor(patchClass.patchTypeIdentifier);
}

// The other two overloads end here. The match is exact and case-sensitive:
// "teskComposer.patch.lineFamily" is found, but "teskComposer.patch.linefamily" is not.
std::optional<PatchDefinition> PatchDefinitionRegistry::definitionFor(const QString& patchTypeIdentifier)
{
    // value() returns a default-constructed pointer, which is null, for an absent key. Unlike
    // operator[] on a mutable hash, it adds no entry.
    const RecordFunction record = recordsByIdentifier().value(patchTypeIdentifier);
    if (!record)
        return std::nullopt;
    // The record is built at this point, not when the index is made, so a lookup costs one run of
    // the record function and changes to the result do not reach later callers.
    return record();
}

// Runs every record function in the table on each call, so a caller that needs the list repeatedly
// should hold on to the result.
std::vector<PatchDefinition> PatchDefinitionRegistry::allDefinitions()
{
    std::vector<PatchDefinition> definitions;
    for (const Row& row : kRows) {
        // Rows without a record are skipped, so positions here do not line up with those of
        // identifiers(): after the "stereoscope" row, each definition sits at least one place
        // earlier than its identifier.
        if (row.record)
            definitions.push_back(row.record());
    }
    return definitions;
}

// Lists the rows with no record as well, so an identifier from this list can still give
// std::nullopt from definitionFor(). For example, "teskComposer.patch.stereoscope" is listed but
// has no definition.
QStringList PatchDefinitionRegistry::identifiers()
{
    QStringList identifiers;
    for (const Row& row : kRows)
        identifiers << QString::fromLatin1(row.patchTypeIdentifier);
    return identifiers;
}
