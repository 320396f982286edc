/*
 * Registers the built-in patch and port classes with TKPatchManager and answers questions about
 * the patch classes held there. The first call of shared() builds the instance, whose constructor
 * runs commonInit(): it walks kPatchRegistrations, then a list of port classes, and ends with the
 * port proxy class. The queries go back to the manager through patches(); patchTypes() takes the
 * values of that hash, and patchNames() and patchDescription() search or sort those.
 * registrationOrder() stands apart: it reads the table and not the manager, because a hash keeps
 * no order.
 */
#include "TKComposerCore.h"

#include "Patches/Color/TKPatchColorMixer.h"
#include "Patches/Color/TKPatchColorToHSLA.h"
#include "Patches/Color/TKPatchColorToRGBA.h"
#include "Patches/Color/TKPatchColorTransformation.h"
#include "Patches/Color/TKPatchHSLAToColor.h"
#include "Patches/Editor/TKPatchNote.h"
#include "Patches/Color/TKPatchRGBAToColor.h"
#include "Patches/Data/TKPatchDirectoryScanner.h"
#include "Patches/Data/TKPatchFindLocation.h"
#include "Patches/Data/TKPatchImageImporter.h"
#include "Patches/Data/TKPatchJSONImporter.h"
#include "Patches/Data/TKPatchLocationToMap.h"
#include "Patches/Data/TKPatchMapToLocation.h"
#include "Patches/Data/TKPatchMouse.h"
#include "Patches/Data/TKPatchStructureImporter.h"
#include "Patches/Data/TKPatchXMLImporter.h"
#include "Patches/Geometry/TKPatchCapsule.h"
#include "Patches/Image/TKPatchImageLoader.h"
#include "Patches/Image/TKPatchMapImage.h"
#include "Patches/Image/TKPatchSyphonClient.h"
#include "Patches/Image/TKPatchSyphonServer.h"
#include "Patches/Image/TKPatchSyphonServerList.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchCube.h"
#include "Patches/Geometry/TKPatchCylinder.h"
#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Geometry/TKPatchHemisphere.h"
#include "Patches/Geometry/TKPatchIcosahedron.h"
#include "Patches/Geometry/TKPatchLine.h"
#include "Patches/Geometry/TKPatchLineFamily.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Image/TKPatchColorControls.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "Patches/Image/TKPatchCrop.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchImageAccumulator.h"
#include "Patches/Image/TKPatchImageDimensions.h"
#include "Patches/Image/TKPatchImageHistogram.h"
#include "Patches/Image/TKPatchLanczosScale.h"
#include "Patches/Numeric/TKPatchAnchorPosition.h"
#include "Patches/Numeric/TKPatchConditional.h"
#include "Patches/Numeric/TKPatchCounter.h"
#include "Patches/Numeric/TKPatchDiagonal.h"
#include "Patches/Numeric/TKPatchIntegrator.h"
#include "Patches/Numeric/TKPatchInterpolation.h"
#include "Patches/Numeric/TKPatchIteratorVariables.h"
#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Numeric/TKPatchLog.h"
#include "Patches/Numeric/TKPatchLogic.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Numeric/TKPatchNoise.h"
#include "Patches/Numeric/TKPatchPulse.h"
#include "Patches/Numeric/TKPatchRandom.h"
#include "Patches/Numeric/TKPatchRange.h"
#include "Patches/Numeric/TKPatchRoundValue.h"
#include "Patches/Numeric/TKPatchSplit.h"
#include "Patches/Numeric/TKPatchStopwatch.h"
#include "Patches/Numeric/TKPatchSystemTime.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "Patches/Particles/TKPatchParticleEmitter.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchFramesPerSecond.h"
#include "Patches/Render/TKPatchGrid.h"
#include "Patches/Render/TKPatchLighting.h"
#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "Patches/Render/TKPatchRenderInImage.h"
#include "Patches/Render/TKPatchRenderingDimensions.h"
#include "Patches/Render/TKPatchStereoscope.h"
#include "Patches/Render/TKPatchTransformation.h"
#include "Patches/Routing/TKPatchDemultiplexer.h"
#include "Patches/Routing/TKPatchMultiplexer.h"
#include "Patches/Routing/TKPatchQueue.h"
#include "Patches/Routing/TKPatchSampleAndHold.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "Patches/Routing/TKPatchWatcher.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "Patches/String/TKPatchDateFormatter.h"
#include "Patches/String/TKPatchNumberFormatter.h"
#include "Patches/String/TKPatchStringCase.h"
#include "Patches/String/TKPatchStringCompare.h"
#include "Patches/String/TKPatchStringComponents.h"
#include "Patches/String/TKPatchStringFormat.h"
#include "Patches/String/TKPatchStringLength.h"
#include "Patches/String/TKPatchStringReplace.h"
#include "Patches/String/TKPatchStringSubRange.h"
#include "Patches/String/TKPatchStringTruncate.h"
#include "Patches/Structure/TKPatchStructureCount.h"
#include "Patches/Structure/TKPatchStructureIndexMember.h"
#include "Patches/Structure/TKPatchStructureKeyAtIndex.h"
#include "Patches/Structure/TKPatchStructureKeyMember.h"
#include "Patches/Structure/TKPatchStructureSetIndexMember.h"
#include "Patches/Structure/TKPatchStructureSetKeyMember.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "TKPatchGeneric.h"
#include "TKPatchIterator.h"
#include "TKPatchManager.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKPortUnknown.h"

#include <algorithm>

namespace {

// Pairs an identifier with the function that yields the class record. Holding the function's
// address instead of the record lets the table be constexpr, and the table itself asks no class
// for its record before commonInit() makes the call.
struct Registration {
    // Read only by registrationOrder(). The manager gets the class's own patchTypeIdentifier
    // instead, so the two texts have to be kept equal by hand; if they differ, registrationOrder()
    // lists an identifier that commonInit() did not register.
    const char* identifier;
    const TKPatchClass& (*patchClass)(); // nullptr while the class is not built yet
};

// Every patch class in registration order. A class that is not built yet has no record here; its
// identifier then finds no class and its records decode as the generic placeholder. A class that
// is added fills its entry with &TKPatchXxx::staticPatchClass (the order decides only which class
// wins when two share an identifier).
constexpr Registration kPatchRegistrations[] = {
    {"teskComposer.patch.anchorposition", &TKPatchAnchorPosition::staticPatchClass}, // TKPatchAnchorPosition
    {"teskComposer.patch.billboard", &TKPatchBillboard::staticPatchClass}, // TKPatchBillboard
    {"teskComposer.patch.capsule", &TKPatchCapsule::staticPatchClass}, // TKPatchCapsule
    {"teskComposer.patch.cifilter", &TKPatchCIFilter::staticPatchClass}, // TKPatchCIFilter
    {"teskComposer.patch.clear", &TKPatchClear::staticPatchClass}, // TKPatchClear
    {"teskComposer.patch.colorcontrols", &TKPatchColorControls::staticPatchClass},
    {"teskComposer.patch.colorinvert", &TKPatchColorInvert::staticPatchClass},
    {"teskComposer.patch.cone", &TKPatchCone::staticPatchClass}, // TKPatchCone
    {"teskComposer.patch.crop", &TKPatchCrop::staticPatchClass},
    {"teskComposer.patch.cube", &TKPatchCube::staticPatchClass}, // TKPatchCube
    {"teskComposer.patch.colormixer", &TKPatchColorMixer::staticPatchClass}, // TKPatchColorMixer
    {"teskComposer.patch.colortorgba", &TKPatchColorToRGBA::staticPatchClass}, // TKPatchColorToRGBA
    {"teskComposer.patch.colortohsla", &TKPatchColorToHSLA::staticPatchClass}, // TKPatchColorToHSLA
    {"teskComposer.patch.coreimagefilter", &TKPatchCoreImageFilter::staticPatchClass},
    {"teskComposer.patch.colortransformation", &TKPatchColorTransformation::staticPatchClass}, // TKPatchColorTransformation
    {"teskComposer.patch.conditional", &TKPatchConditional::staticPatchClass}, // TKPatchConditional
    {"teskComposer.patch.counter", &TKPatchCounter::staticPatchClass}, // TKPatchCounter
    {"teskComposer.patch.cylinder", &TKPatchCylinder::staticPatchClass}, // TKPatchCylinder
    {"teskComposer.patch.dateformatter", &TKPatchDateFormatter::staticPatchClass}, // TKPatchDateFormatter
    {"teskComposer.patch.demultiplexer", &TKPatchDemultiplexer::staticPatchClass}, // TKPatchDemultiplexer
    {"teskComposer.patch.diagonal", &TKPatchDiagonal::staticPatchClass}, // TKPatchDiagonal
    {"teskComposer.patch.directoryscanner", &TKPatchDirectoryScanner::staticPatchClass}, // TKPatchDirectoryScanner
    {"teskComposer.patch.findlocation", &TKPatchFindLocation::staticPatchClass}, // TKPatchFindLocation
    {"teskComposer.patch.framespersecond", &TKPatchFramesPerSecond::staticPatchClass}, // TKPatchFramesPerSecond
    {"teskComposer.patch.gausianblur", &TKPatchGausianBlur::staticPatchClass},
    {"teskComposer.patch.generic", &TKPatchGeneric::staticPatchClass}, // TKPatchGeneric
    {"teskComposer.patch.gradient", &TKPatchGradient::staticPatchClass}, // TKPatchGradient
    {"teskComposer.patch.grid", &TKPatchGrid::staticPatchClass}, // TKPatchGrid
    {"teskComposer.patch.hemisphere", &TKPatchHemisphere::staticPatchClass}, // TKPatchHemisphere
    {"teskComposer.patch.hslatocolor", &TKPatchHSLAToColor::staticPatchClass}, // TKPatchHSLAToColor
    {"teskComposer.patch.icosahedron", &TKPatchIcosahedron::staticPatchClass}, // TKPatchIcosahedron
    {"teskComposer.patch.imageaccumulator", &TKPatchImageAccumulator::staticPatchClass},
    {"teskComposer.patch.imagedimensions", &TKPatchImageDimensions::staticPatchClass},
    {"teskComposer.patch.imagehistogram", &TKPatchImageHistogram::staticPatchClass},
    {"teskComposer.patch.imageimporter", &TKPatchImageImporter::staticPatchClass}, // TKPatchImageImporter
    {"teskComposer.patch.imageloader", &TKPatchImageLoader::staticPatchClass}, // TKPatchImageLoader
    {"teskComposer.patch.integrator", &TKPatchIntegrator::staticPatchClass}, // TKPatchIntegrator
    {"teskComposer.patch.interpolation", &TKPatchInterpolation::staticPatchClass}, // TKPatchInterpolation
    {"teskComposer.patch.jsonimporter", &TKPatchJSONImporter::staticPatchClass}, // TKPatchJSONImporter
    {"teskComposer.patch.lanczosscale", &TKPatchLanczosScale::staticPatchClass},
    {"teskComposer.patch.lfo", &TKPatchLFO::staticPatchClass},
    {"teskComposer.patch.lighting", &TKPatchLighting::staticPatchClass}, // TKPatchLighting
    {"teskComposer.patch.line", &TKPatchLine::staticPatchClass}, // TKPatchLine
    {"teskComposer.patch.lineFamily", &TKPatchLineFamily::staticPatchClass}, // TKPatchLineFamily
    {"teskComposer.patch.locationtomap", &TKPatchLocationToMap::staticPatchClass}, // TKPatchLocationToMap
    {"teskComposer.patch.logic", &TKPatchLogic::staticPatchClass}, // TKPatchLogic
    {"teskComposer.patch.lua", &TKPatchLUA::staticPatchClass}, // TKPatchLUA
    {"teskComposer.patch.macro", &TKPatchMacro::staticPatchClass}, // TKPatchMacro
    {"teskComposer.patch.mapimage", &TKPatchMapImage::staticPatchClass}, // TKPatchMapImage
    {"teskComposer.patch.maptolocation", &TKPatchMapToLocation::staticPatchClass}, // TKPatchMapToLocation
    {"teskComposer.patch.mathematicalexpression", &TKPatchMathematicalExpression::staticPatchClass}, // TKPatchMathematicalExpression
    {"teskComposer.patch.meshloader", &TKPatchMeshLoader::staticPatchClass}, // TKPatchMeshLoader
    {"teskComposer.patch.metalshader", &TKPatchMetalShader::staticPatchClass}, // TKPatchMetalShader
    {"teskComposer.patch.mouse", &TKPatchMouse::staticPatchClass}, // TKPatchMouse
    {"teskComposer.patch.noise", &TKPatchNoise::staticPatchClass}, // TKPatchNoise
    {"teskComposer.patch.note", &TKPatchNote::staticPatchClass}, // TKPatchNote
    {"teskComposer.patch.particleemitter", &TKPatchParticleEmitter::staticPatchClass}, // TKPatchParticleEmitter
    {"teskComposer.patch.pulse", &TKPatchPulse::staticPatchClass}, // TKPatchPulse
    {"teskComposer.patch.queue", &TKPatchQueue::staticPatchClass}, // TKPatchQueue
    {"teskComposer.patch.random", &TKPatchRandom::staticPatchClass}, // TKPatchRandom
    {"teskComposer.patch.range", &TKPatchRange::staticPatchClass}, // TKPatchRange
    {"teskComposer.patch.renderingdimensions", &TKPatchRenderingDimensions::staticPatchClass}, // TKPatchRenderingDimensions
    {"teskComposer.patch.renderinimage", &TKPatchRenderInImage::staticPatchClass}, // TKPatchRenderInImage
    {"teskComposer.patch.rgbatocolor", &TKPatchRGBAToColor::staticPatchClass}, // TKPatchRGBAToColor
    {"teskComposer.patch.round", &TKPatchRoundValue::staticPatchClass}, // TKPatchRoundValue
    {"teskComposer.patch.sampleandhold", &TKPatchSampleAndHold::staticPatchClass}, // TKPatchSampleAndHold
    {"teskComposer.patch.sphere", &TKPatchSphere::staticPatchClass}, // TKPatchSphere
    {"teskComposer.patch.split", &TKPatchSplit::staticPatchClass}, // TKPatchSplit
    {"teskComposer.patch.splitter", &TKPatchSplitter::staticPatchClass}, // TKPatchSplitter
    {"teskComposer.patch.sprite", &TKPatchSprite::staticPatchClass}, // TKPatchSprite
    {"teskComposer.patch.stereoscope", &TKPatchStereoscope::staticPatchClass}, // TKPatchStereoscope
    {"teskComposer.patch.stopwatch", &TKPatchStopwatch::staticPatchClass}, // TKPatchStopwatch
    {"teskComposer.patch.stringcase", &TKPatchStringCase::staticPatchClass}, // TKPatchStringCase
    {"teskComposer.patch.stringcompare", &TKPatchStringCompare::staticPatchClass}, // TKPatchStringCompare
    {"teskComposer.patch.stringcomponents", &TKPatchStringComponents::staticPatchClass}, // TKPatchStringComponents
    {"teskComposer.patch.stringsubrange", &TKPatchStringSubRange::staticPatchClass}, // TKPatchStringSubRange
    {"teskComposer.patch.stringreplace", &TKPatchStringReplace::staticPatchClass}, // TKPatchStringReplace
    {"teskComposer.patch.stringtruncate", &TKPatchStringTruncate::staticPatchClass}, // TKPatchStringTruncate
    {"teskComposer.patch.structurecount", &TKPatchStructureCount::staticPatchClass}, // TKPatchStructureCount
    {"teskComposer.patch.structureimporter", &TKPatchStructureImporter::staticPatchClass}, // TKPatchStructureImporter
    {"teskComposer.patch.structureindexmember", &TKPatchStructureIndexMember::staticPatchClass}, // TKPatchStructureIndexMember
    {"teskComposer.patch.structurekeyatindex", &TKPatchStructureKeyAtIndex::staticPatchClass}, // TKPatchStructureKeyAtIndex
    {"teskComposer.patch.structurekeymember", &TKPatchStructureKeyMember::staticPatchClass}, // TKPatchStructureKeyMember
    {"teskComposer.patch.structuresetindexmember", &TKPatchStructureSetIndexMember::staticPatchClass}, // TKPatchStructureSetIndexMember
    {"teskComposer.patch.structuresetkeymember", &TKPatchStructureSetKeyMember::staticPatchClass}, // TKPatchStructureSetKeyMember
    {"teskComposer.patch.timeline", &TKPatchTimeline::staticPatchClass}, // TKPatchTimeline
    {"teskComposer.patch.watcher", &TKPatchWatcher::staticPatchClass}, // TKPatchWatcher
    {"teskComposer.patch.iterator", &TKPatchIterator::staticPatchClass}, // TKPatchIterator
    {"teskComposer.patch.iteratorvariables", &TKPatchIteratorVariables::staticPatchClass}, // TKPatchIteratorVariables
    {"teskComposer.patch.log", &TKPatchLog::staticPatchClass}, // TKPatchLog
    {"teskComposer.patch.multiplexer", &TKPatchMultiplexer::staticPatchClass}, // TKPatchMultiplexer
    {"teskComposer.patch.stringformat", &TKPatchStringFormat::staticPatchClass}, // TKPatchStringFormat
    {"teskComposer.patch.stringlength", &TKPatchStringLength::staticPatchClass}, // TKPatchStringLength
    {"teskComposer.patch.time", &TKPatchTime::staticPatchClass}, // TKPatchTime
    {"teskComposer.patch.systemtime", &TKPatchSystemTime::staticPatchClass}, // TKPatchSystemTime
    {"teskComposer.patch.numberformatter", &TKPatchNumberFormatter::staticPatchClass}, // TKPatchNumberFormatter
    {"teskComposer.patch.transformation", &TKPatchTransformation::staticPatchClass}, // TKPatchTransformation
    {"teskComposer.patch.xmlimporter", &TKPatchXMLImporter::staticPatchClass}, // TKPatchXMLImporter
    {"teskComposer.patch.syphonclient", &TKPatchSyphonClient::staticPatchClass}, // TKPatchSyphonClient
    {"teskComposer.patch.syphonserverlist", &TKPatchSyphonServerList::staticPatchClass}, // TKPatchSyphonServerList
    {"teskComposer.patch.syphonserver", &TKPatchSyphonServer::staticPatchClass}, // TKPatchSyphonServer
    {"teskComposer.patch.imagewithstring", &TKPatchImageWithString::staticPatchClass}, // TKPatchImageWithString
};

} // namespace

// The instance is built, and the classes registered, during the first call. Other threads that
// call meanwhile wait until the constructor is done, as C++ guarantees for a local static. Nothing
// that commonInit() reaches, the staticPatchClass() functions included, may call shared():
// entering the initialisation again on the same thread is undefined behaviour.
TKComposerCore& TKComposerCore::shared()
{
    static TKComposerCore instance;
    return instance;
}

// Registration is part of construction, so the const queries below, called on a finished object,
// come after it. The manager is shared and not owned by this object: a further TKComposerCore
// would register the same classes there once more.
TKComposerCore::TKComposerCore()
{
    commonInit();
}

// Works in three steps: patch classes in table order, port classes in list order, then the proxy
// class. A new patch class needs its include and an entry in kPatchRegistrations; a new port class
// needs its include and an entry in portClasses, as there is no table for ports.
void TKComposerCore::commonInit()
{
    TKPatchManager& manager = TKPatchManager::shared();
    for (const Registration& registration : kPatchRegistrations) {
        // Tested before the call, since calling through a null function pointer is undefined. A
        // skipped entry still shows up in registrationOrder(), so that list can name more
        // identifiers than this loop registers.
        if (!registration.patchClass)
            continue;
        // Kept as a reference so that the manager is handed the class's own record. A copy made
        // here would end with this turn of the loop, while patches() later gives out pointers to
        // records.
        const TKPatchClass& patchClass = registration.patchClass();
        // The key is taken from the record, and the identifier in the table plays no part. Editing
        // only the table's text therefore changes what registrationOrder() reports, but not the
        // identifier the class is registered under.
        manager.registerNodeClass(patchClass, patchClass.patchTypeIdentifier);
    }

    // An array cannot hold references, so the addresses of the ten records are listed. Each is the
    // address of a returned reference, which is why the loop below needs no null check like the
    // one for patches. TKPortProxy is not in the list because it goes through a registration call
    // of its own.
    const TKPortClass* portClasses[] = {
        &TKPortUnknown::staticPortClass(), &TKPortGeneric::staticPortClass(), &TKPortIndex::staticPortClass(),
        &TKPortBoolean::staticPortClass(), &TKPortNumber::staticPortClass(), &TKPortColor::staticPortClass(),
        &TKPortString::staticPortClass(),  &TKPortImage::staticPortClass(),   &TKPortStructure::staticPortClass(),
        &TKPortData::staticPortClass(),
    };
    for (const TKPortClass* portClass : portClasses)
        manager.registerPortClass(*portClass, portClass->portTypeIdentifier);

    // The proxy class is passed alone, without an identifier as key, unlike the port classes
    // above.
    manager.registerPortProxyClass(TKPortProxy::staticPortClass());
}

// Gives the table's identifiers from first to last: the list starts with
// teskComposer.patch.anchorposition and ends with teskComposer.patch.imagewithstring. It does not
// depend on what the manager holds, and port classes are not part of it. Moving an entry in the
// table changes this result, so an entry's place matters to callers that rely on the order.
QStringList TKComposerCore::registrationOrder()
{
    QStringList identifiers;
    // fromLatin1() turns each byte into one character, which is exact for these ASCII texts. Case
    // is kept, as in teskComposer.patch.lineFamily with its capital F; QString compares with case,
    // so an all-lowercase spelling would be a different identifier.
    for (const Registration& registration : kPatchRegistrations)
        identifiers << QString::fromLatin1(registration.identifier);
    return identifiers;
}

// Asks the manager on each call, so the answer follows the manager's state and not
// kPatchRegistrations. The hash is returned by value, and a caller can change its copy without
// touching the registry. The pointers in it still lead to the shared records, which the caller
// must not delete.
QHash<QString, const TKPatchClass*> TKComposerCore::patches() const
{
    return TKPatchManager::shared().registeredPatchClasses();
}

// The classes come in the hash's order, which is unspecified and can differ from one run of the
// program to the next, because Qt seeds its hashes at random. Code that needs a fixed order has to
// sort, as patchNames() does, or start from registrationOrder().
std::vector<const TKPatchClass*> TKComposerCore::patchTypes() const
{
    // Held in a local so that both iterators below belong to the same hash. Calling patches() once
    // for each would take them from two separate temporaries.
    const auto classes = patches();
    // A QHash iterator yields the value when dereferenced, not a key and value pair, so this range
    // copies just the class pointers and drops the identifiers.
    return std::vector<const TKPatchClass*>(classes.cbegin(), classes.cend());
}

// Collects the display name of each registered patch class, then sorts. Names are not made unique:
// two classes with the same localizedName give two equal entries, so the list is as long as
// patchTypes().
QStringList TKComposerCore::patchNames() const
{
    QStringList names;
    for (const TKPatchClass* patchClass : patchTypes())
        names << patchClass->localizedName;
    // Without the sort the names would come in the hash's changing order. Comparing by code puts
    // capitals before small letters: "Zoom" comes before "alpha", since Z is 90 and a is 97.
    // Accented letters follow all the plain ones, so this is not the alphabetical order of a
    // language.
    std::sort(names.begin(), names.end()); // by UTF-16 code
    return names;
}

// Finds a class by its display name, as listed by patchNames(), and not by its identifier. Each
// call builds the vector of classes anew and walks it from the start, so the cost grows with the
// number of classes; a caller that describes many patches does better to go through patchTypes()
// once.
QString TKComposerCore::patchDescription(const QString& name) const
{
    for (const TKPatchClass* patchClass : patchTypes()) {
        // The match is exact, including case and spaces. When two classes share a display name,
        // the one that comes first in the hash's order answers, and which one that is can change
        // between runs.
        if (patchClass->localizedName == name)
            return patchClass->localizedDescription;
    }
    // An unknown name gives an empty string and no error. A class whose description is empty gives
    // an empty string too, so the result alone does not tell whether the name exists.
    return QString();
}
