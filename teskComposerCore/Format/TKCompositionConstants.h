/*
 * Supplies the exact texts and numbers that the reading and evaluation code compares against, so
 * that neither is spelled out at the place of use. The strings are constant objects shared by the
 * whole program: inline static members have one definition however many sources include this
 * header. The enumerations carry fixed 64-bit raw values; the TKRawValue overloads turn a mode
 * into its number, and the FromRawValue functions lead back through an optional, since not every
 * number is a mode. The timebase mode has a second, textual form with its own pair of conversions.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Every string key and identifier of the composition file format and of the port attribute
// tables, and the evaluation enums. The class is never instantiated.
class TKCompositionConstants {
public:
    // Everything here is static or a nested type, so an object would hold nothing; deleting the
    // constructor turns an attempt to make one into a compile error.
    TKCompositionConstants() = delete;

    // How a patch takes part in the evaluation; compared by raw value.
    enum class TKPlugInExecutionMode : int64_t {
        // Numbering starts at 1 here, while the two enumerations below start at 0. A raw 0 is
        // therefore no execution mode, although it is a valid time mode and a valid timebase mode.
        kTKPlugInExecutionModeProcessor = 1,
        kTKPlugInExecutionModeProvider = 2,
        kTKPlugInExecutionModeConsumer = 3,
    };

    // Whether a patch's result depends on time.
    enum class TKPlugInTimeMode : int64_t {
        // Zero is a real mode here, so a value-initialised TKPlugInTimeMode already equals
        // kTKPlugInTimeModeNone. Keep the numbers explicit when adding a mode, because code that
        // compares raw values depends on them and not on the order of the lines.
        kTKPlugInTimeModeNone = 0,
        kTKPlugInTimeModeIdle = 1,
        kTKPlugInTimeModeTimeBase = 2,
    };

    // Where a time-based patch's time comes from.
    enum class TKPlugInTimebaseMode : int64_t {
        // Uses the same numbers 0 to 2 as the time mode with other meanings: raw 1 is Local here
        // but Idle there. The scoped enumerations keep the two apart at compile time; once
        // converted to int64_t, nothing does.
        kTKPlugInTimebaseModeParent = 0,
        kTKPlugInTimebaseModeLocal = 1,
        kTKPlugInTimebaseModeExternal = 2,
    };

    // Renaming a constant affects only the source, but changing its text changes what is looked
    // up, and entries stored under the old text are no longer found. QStringLiteral builds the
    // string data at compile time, so these need no heap allocation at start-up.
    static inline const QString TKCompositionFileFrameworkVersion = QStringLiteral("frameworkVersion");
    static inline const QString TKCompositionRootPatchKey = QStringLiteral("rootPatch");
    static inline const QString TKCompositionInputParameters = QStringLiteral("inputParameters");
    static inline const QString TKCompositionPortAttributes = QStringLiteral("portAttributes");
    static inline const QString TKDocumentSettingsKey = QStringLiteral("documentSettings");
    static inline const QString TKCompositionPatchParameterGroups = QStringLiteral("parameterGroups");
    // The text of these four starts with QC although the constants start with TK. Use the constant
    // and do not derive the text from its name; the plain lower-case keys that follow show that
    // there is no common pattern.
    static inline const QString TKCompositionAttributeIsTimeDependentKey = QStringLiteral("QCCompositionAttributeIsTimeDependentKey");
    static inline const QString TKCompositionAttributeSourceKey = QStringLiteral("QCCompositionAttributeSourceKey");
    static inline const QString TKCompositionAttributeHasConsumersKey = QStringLiteral("QCCompositionAttributeHasConsumersKey");
    static inline const QString TKCompositionAttributeBuiltInKey = QStringLiteral("QCCompositionAttributeBuiltInKey");
    // This constant and the next have the same text, "name". In one dictionary they address one
    // entry, so storing under both would leave only the second value.
    static inline const QString TKCompositionAttributeNameKey = QStringLiteral("name");
    static inline const QString TKCompositionAttributeCompositionNameKey = QStringLiteral("name");
    static inline const QString TKCompositionAttributeDescriptionKey = QStringLiteral("description");
    static inline const QString TKCompositionAttributeCopyrightKey = QStringLiteral("copyright");
    static inline const QString TKCompositionAttributeCategoryKey = QStringLiteral("category");
    // These three texts are capitalised, unlike the key "category" above. QString equality is
    // case-sensitive, so "distortion" does not equal "Distortion".
    static inline const QString TKCompositionCategoryDistortion = QStringLiteral("Distortion");
    static inline const QString TKCompositionCategoryStylize = QStringLiteral("Stylize");
    static inline const QString TKCompositionCategoryUtility = QStringLiteral("Utility");
    static inline const QString TKEditorEditorWindowFrameKey = QStringLiteral("editorWindowFrame");
    static inline const QString TKEditorRenderWindowFrameKey = QStringLiteral("renderWindowFrame");
    static inline const QString TKEditorSettingsKey = QStringLiteral("editorSettings");
    static inline const QString TKEditorLineModeKey = QStringLiteral("lineMode");
    static inline const QString TKEditorDebugModeKey = QStringLiteral("debugMode");
    static inline const QString TKEditorMeshRenderModeKey = QStringLiteral("meshRenderMode");
    static inline const QString TKEditorAntiAliasedRenderModeKey = QStringLiteral("antiAliasedRenderMode");
    // "id" and "displayName" are used again for the port constants below. The text alone does not
    // tell a group from a port, so code has to know which kind of dictionary it holds.
    static inline const QString TKUIGroupIDKey = QStringLiteral("id");
    static inline const QString TKUIGroupDisplayNameKey = QStringLiteral("displayName");
    static inline const QString TKUIGroupPortsKey = QStringLiteral("ports");
    static inline const QString TKUIPortIDKey = QStringLiteral("id");
    static inline const QString TKUIPortDisplayNameKey = QStringLiteral("displayName");
    static inline const QString TKUIPortDisplayShortNameKey = QStringLiteral("displayShortName");
    // Differs from the "id" of TKUIPortIDKey, so one dictionary can hold both identifiers without
    // a clash; the same goes for "portKey" beside it.
    static inline const QString TKUIPortTKPortIDKey = QStringLiteral("portID");
    static inline const QString TKUIPortTKPortKeyKey = QStringLiteral("portKey");
    static inline const QString TKCompositionPatchClassKey = QStringLiteral("class");
    static inline const QString TKCompositionPatchClassIdentifierKey = QStringLiteral("identifier");
    // "key" here and "state" on the next line are also the texts of the published-port constants
    // further down. The separate constants say which record is meant; changing one text leaves the
    // other record's text as it was.
    static inline const QString TKCompositionPatchNodeKeyKey = QStringLiteral("key");
    static inline const QString TKCompositionPatchStateKey = QStringLiteral("state");
    // TKNativeImporter::getUserInfoDictionary() looks up this entry and returns an empty
    // dictionary when it is absent or holds no dictionary.
    static inline const QString TKCompositionPatchUserInfoKey = QStringLiteral("userInfo");
    static inline const QString TKCompositionPatchTimebaseKey = QStringLiteral("timebase");
    // This is a value rather than a key: the file string of kTKPlugInTimebaseModeParent. "local"
    // and "external" have no constant in this class, so a change to this text has to be matched in
    // TKTimebaseModeString() and TKTimebaseModeFromString(), or the spellings drift apart.
    static inline const QString TKCompositionPatchTimebaseTypeParent = QStringLiteral("parent");
    static inline const QString TKCompositionPatchPortLocalizationsKey = QStringLiteral("publishedPortsLocalizations");
    static inline const QString TKCompositionPatchNodesKey = QStringLiteral("nodes");
    static inline const QString TKCompositionPatchConnectionsKey = QStringLiteral("connections");
    static inline const QString TKCompositionPatchPublishedInputPortsKey = QStringLiteral("publishedInputPorts");
    static inline const QString TKCompositionPatchPublishedOutputPortsKey = QStringLiteral("publishedOutputPorts");
    // Four different texts, a node and a port for each end, let one flat record describe a whole
    // connection. Swapping the source and destination constants still compiles, as all of them are
    // plain QString objects.
    static inline const QString TKCompositionPatchConnectionSourceNodeKey = QStringLiteral("sourceNode");
    static inline const QString TKCompositionPatchConnectionSourcePortKey = QStringLiteral("sourcePort");
    static inline const QString TKCompositionPatchConnectionDestinationNodeKey = QStringLiteral("destinationNode");
    static inline const QString TKCompositionPatchConnectionDestinationPortKey = QStringLiteral("destinationPort");
    // Same text as TKCompositionPatchNodeKeyKey, but meant for a published-port record, where
    // "node" and "port" stand beside it.
    static inline const QString TKCompositionPatchPublishedPortKeyKey = QStringLiteral("key");
    static inline const QString TKCompositionPatchPublishedPortNodeKey = QStringLiteral("node");
    static inline const QString TKCompositionPatchPublishedPortPortKey = QStringLiteral("port");
    static inline const QString TKCompositionPatchPublishedPortStateKey = QStringLiteral("state");
    static inline const QString TKCompositionPortClass = QStringLiteral("portClass");
    // Limits have three spellings in this class: "inputMin" here, "QCPortAttributeMinimumValueKey"
    // in the attribute keys and "minValue" among the port keys, each with its maximum. They are
    // not interchangeable, since a lookup under one does not find a value stored under another.
    static inline const QString TKCompositionPortInputMinKey = QStringLiteral("inputMin");
    static inline const QString TKCompositionPortInputMaxKey = QStringLiteral("inputMax");
    static inline const QString TKCompositionPortMenu = QStringLiteral("menu");
    // The texts of this and the next five constants begin with QC, while the two after them begin
    // with TK. A test on the prefix would therefore miss part of the attribute keys.
    static inline const QString TKPortAttributeNameKey = QStringLiteral("QCPortAttributeNameKey");
    static inline const QString TKPortAttributeTypeKey = QStringLiteral("QCPortAttributeTypeKey");
    static inline const QString TKPortAttributeDefaultValueKey = QStringLiteral("QCPortAttributeDefaultValueKey");
    static inline const QString TKPortAttributeMinimumValueKey = QStringLiteral("QCPortAttributeMinimumValueKey");
    static inline const QString TKPortAttributeMaximumValueKey = QStringLiteral("QCPortAttributeMaximumValueKey");
    static inline const QString TKPortAttributeMenuItemsKey = QStringLiteral("QCPortAttributeMenuItemsKey");
    static inline const QString TKPortAttributeDisplayNameKey = QStringLiteral("TKPortAttributeDisplayNameKey");
    // The text ends in "ID", without the "Key" that ends the constant's name, unlike the display
    // name key above it.
    static inline const QString TKPortAttributeIDKey = QStringLiteral("TKPortAttributeID");
    static inline const QString TKPortType = QStringLiteral("portType");
    static inline const QString TKPortValue = QStringLiteral("value");
    static inline const QString TKPortMinValue = QStringLiteral("minValue");
    static inline const QString TKPortMaxValue = QStringLiteral("maxValue");
    static inline const QString TKPortInputOptions = QStringLiteral("inputOptions");
    static inline const QString TKPortDisplayNameLocalizations = QStringLiteral("localizations");
    // Not the same as TKPortValue, whose text is "value": here the text repeats the constant's
    // name. Choosing the wrong one of the two compiles but addresses another entry.
    static inline const QString TKPortValueKey = QStringLiteral("TKPortValueKey");
    // The first of three families of port type texts. A number port is
    // "teskComposer.portType.number" here, "QCNumberPort" in the second family and
    // "QCPortTypeNumber" in the third, so a type has to be translated before it is compared across
    // families. Only this family has data, generic, unknown and proxy.
    static inline const QString TKPortTypeNumber = QStringLiteral("teskComposer.portType.number");
    static inline const QString TKPortTypeIndex = QStringLiteral("teskComposer.portType.index");
    static inline const QString TKPortTypeBoolean = QStringLiteral("teskComposer.portType.boolean");
    static inline const QString TKPortTypeString = QStringLiteral("teskComposer.portType.string");
    static inline const QString TKPortTypeColor = QStringLiteral("teskComposer.portType.color");
    static inline const QString TKPortTypeData = QStringLiteral("teskComposer.portType.data");
    static inline const QString TKPortTypeStructure = QStringLiteral("teskComposer.portType.structure");
    static inline const QString TKPortTypeImage = QStringLiteral("teskComposer.portType.image");
    static inline const QString TKPortTypeGeneric = QStringLiteral("teskComposer.portType.generic");
    // An ordinary, non-empty identifier. It differs from the empty optional that an importer's
    // translatePortIdentifier() can return, so a test for one does not cover the other.
    static inline const QString TKPortTypeUnknown = QStringLiteral("teskComposer.portType.unknown");
    static inline const QString TKPortTypeProxy = QStringLiteral("teskComposer.portType.proxy");
    static inline const QString QCCompositionPortTypeBoolean = QStringLiteral("QCBooleanPort");
    static inline const QString QCCompositionPortTypeIndex = QStringLiteral("QCIndexPort");
    static inline const QString QCCompositionPortTypeNumber = QStringLiteral("QCNumberPort");
    static inline const QString QCCompositionPortTypeString = QStringLiteral("QCStringPort");
    static inline const QString QCCompositionPortTypeColor = QStringLiteral("QCColorPort");
    // Breaks the pattern of its neighbours: the text is "QCGLImagePort", not "QCImagePort".
    // Building these texts from "QC", a kind and "Port" would fail for images.
    static inline const QString QCCompositionPortTypeImage = QStringLiteral("QCGLImagePort");
    static inline const QString QCCompositionPortTypeStructure = QStringLiteral("QCStructurePort");
    // Virtual occurs in this family and the next but has no teskComposer.portType counterpart, so
    // a translation cannot simply swap prefixes and needs a deliberate choice for it.
    static inline const QString QCCompositionPortTypeVirtual = QStringLiteral("QCVirtualPort");
    static inline const QString QCPortTypeBoolean = QStringLiteral("QCPortTypeBoolean");
    static inline const QString QCPortTypeIndex = QStringLiteral("QCPortTypeIndex");
    static inline const QString QCPortTypeNumber = QStringLiteral("QCPortTypeNumber");
    static inline const QString QCPortTypeString = QStringLiteral("QCPortTypeString");
    static inline const QString QCPortTypeColor = QStringLiteral("QCPortTypeColor");
    static inline const QString QCPortTypeImage = QStringLiteral("QCPortTypeImage");
    static inline const QString QCPortTypeStructure = QStringLiteral("QCPortTypeStructure");
    static inline const QString QCPortTypeVirtual = QStringLiteral("QCPortTypeVirtual");
    // The last part of these identifiers does not always follow the constant's name: ScreenSaver
    // is written "screensaver" in one word, and MusicVisualizer is "visualizer-music" with the
    // words reversed.
    static inline const QString TKCompositionProtocolImageFilter = QStringLiteral("com.apple.QuartzComposer.protocol.image-filter");
    static inline const QString TKCompositionProtocolGraphicAnimation = QStringLiteral("com.apple.QuartzComposer.protocol.graphic-animation");
    static inline const QString TKCompositionProtocolGraphicTransition = QStringLiteral("com.apple.QuartzComposer.protocol.graphic-transition");
    static inline const QString TKCompositionProtocolScreenSaver = QStringLiteral("com.apple.QuartzComposer.protocol.screensaver");
    static inline const QString TKCompositionProtocolMusicVisualizer = QStringLiteral("com.apple.QuartzComposer.protocol.visualizer-music");
    // From here to the web page URL, keys come in pairs. The legacy text is the current one with
    // "protocol" inserted after the leading underscore: "_Input_Image" becomes
    // "_protocolInput_Image". Code that accepts both spellings has to test both constants, and a
    // new key should keep the pairing.
    static inline const QString TKCompositionInputImageKey = QStringLiteral("_Input_Image");
    static inline const QString TKCompositionInputImageLegacyKey = QStringLiteral("_protocolInput_Image");
    static inline const QString TKCompositionOutputImageKey = QStringLiteral("_Output_Image");
    static inline const QString TKCompositionOutputImageLegacyKey = QStringLiteral("_protocolOutput_Image");
    static inline const QString TKCompositionInputSourceImageKey = QStringLiteral("_Input_SourceImage");
    static inline const QString TKCompositionInputSourceImageLegacyKey = QStringLiteral("_protocolInput_SourceImage");
    static inline const QString TKCompositionInputDestinationImageKey = QStringLiteral("_Input_DestinationImage");
    static inline const QString TKCompositionInputDestinationImageLegacyKey = QStringLiteral("_protocolInput_DestinationImage");
    static inline const QString TKCompositionInputPreviewModeKey = QStringLiteral("_Input_PreviewMode");
    static inline const QString TKCompositionInputPreviewModeLegacyKey = QStringLiteral("_protocolInput_PreviewMode");
    static inline const QString TKCompositionInputXKey = QStringLiteral("_Input_X");
    static inline const QString TKCompositionInputXLegacyKey = QStringLiteral("_protocolInput_X");
    static inline const QString TKCompositionInputYKey = QStringLiteral("_Input_Y");
    static inline const QString TKCompositionInputYLegacyKey = QStringLiteral("_protocolInput_Y");
    static inline const QString TKCompositionInputScreenImageKey = QStringLiteral("_Input_ScreenImage");
    static inline const QString TKCompositionInputScreenImageLegacyKey = QStringLiteral("_protocolInput_ScreenImage");
    static inline const QString TKCompositionInputAudioPeakKey = QStringLiteral("_Input_AudioPeak");
    static inline const QString TKCompositionInputAudioPeakLegacyKey = QStringLiteral("_protocolInput_AudioPeak");
    static inline const QString TKCompositionInputAudioSpectrumKey = QStringLiteral("_Input_AudioSpectrum");
    static inline const QString TKCompositionInputAudioSpectrumLegacyKey = QStringLiteral("_protocolInput_AudioSpectrum");
    static inline const QString TKCompositionInputTrackPositionKey = QStringLiteral("_Input_TrackPosition");
    static inline const QString TKCompositionInputTrackPositionLegacyKey = QStringLiteral("_protocolInput_TrackPosition");
    static inline const QString TKCompositionInputTrackInfoKey = QStringLiteral("_Input_TrackInfo");
    static inline const QString TKCompositionInputTrackInfoLegacyKey = QStringLiteral("_protocolInput_TrackInfo");
    static inline const QString TKCompositionInputTrackSignalKey = QStringLiteral("_Input_TrackSignal");
    static inline const QString TKCompositionInputTrackSignalLegacyKey = QStringLiteral("_protocolInput_TrackSignal");
    static inline const QString TKCompositionInputPrimaryColorKey = QStringLiteral("_Input_PrimaryColor");
    static inline const QString TKCompositionInputPrimaryColorLegacyKey = QStringLiteral("_protocolInput_PrimaryColor");
    static inline const QString TKCompositionInputSecondaryColorKey = QStringLiteral("_Input_SecondaryColor");
    static inline const QString TKCompositionInputSecondaryColorLegacyKey = QStringLiteral("_protocolInput_SecondaryColor");
    static inline const QString TKCompositionInputPaceKey = QStringLiteral("_Input_Pace");
    static inline const QString TKCompositionInputPaceLegacyKey = QStringLiteral("_protocolInput_Pace");
    static inline const QString TKCompositionOutputWebPageURLKey = QStringLiteral("_Output_WebPageURL");
    static inline const QString TKCompositionOutputWebPageURLLegacyKey = QStringLiteral("_protocolOutput_WebPageURL");
    static inline const QString TKPlugInAttributeNameKey = QStringLiteral("name");
    static inline const QString TKPlugInAttributeDescriptionKey = QStringLiteral("description");
    static inline const QString TKPlugInAttributeCopyrightKey = QStringLiteral("copyright");
    static inline const QString TKPlugInAttributeCategoriesKey = QStringLiteral("categories");
    static inline const QString TKPlugInAttributeExamplesKey = QStringLiteral("examples");
    // The five format texts differ only after "QCPlugInPixelFormat", and case counts there: "I8"
    // and "If" share their capital letter, and the closing "f" is lower case. Compare the whole
    // string.
    static inline const QString TKPlugInPixelFormatARGB8 = QStringLiteral("QCPlugInPixelFormatARGB8");
    static inline const QString TKPlugInPixelFormatBGRA8 = QStringLiteral("QCPlugInPixelFormatBGRA8");
    static inline const QString TKPlugInPixelFormatRGBAf = QStringLiteral("QCPlugInPixelFormatRGBAf");
    static inline const QString TKPlugInPixelFormatI8 = QStringLiteral("QCPlugInPixelFormatI8");
    static inline const QString TKPlugInPixelFormatIf = QStringLiteral("QCPlugInPixelFormatIf");
    // The text says "QCRuntime" where the constant says TKPlugInExecutionArgument, so searching
    // the sources for one form does not turn up uses of the other.
    static inline const QString TKPlugInExecutionArgumentEventKey = QStringLiteral("QCRuntimeEventKey");
    static inline const QString TKPlugInExecutionArgumentMouseLocationKey = QStringLiteral("QCRuntimeMouseLocationKey");
};

using TKPlugInExecutionMode = TKCompositionConstants::TKPlugInExecutionMode;
using TKPlugInTimeMode = TKCompositionConstants::TKPlugInTimeMode;
using TKPlugInTimebaseMode = TKCompositionConstants::TKPlugInTimebaseMode;

// Scoped enumerations do not convert to integers implicitly, hence the explicit cast.
// TKImportErrorType.h overloads the same name but returns a QString, so the argument's type
// decides whether a caller gets a number or a printed name.
constexpr int64_t TKRawValue(TKPlugInExecutionMode mode) { return static_cast<int64_t>(mode); }
// The result no longer says which enumeration it came from: kTKPlugInTimeModeTimeBase,
// kTKPlugInExecutionModeProvider and kTKPlugInTimebaseModeExternal all give 2.
constexpr int64_t TKRawValue(TKPlugInTimeMode mode) { return static_cast<int64_t>(mode); }
// Being constexpr, these overloads also work in constant expressions such as case labels and
// static_assert.
constexpr int64_t TKRawValue(TKPlugInTimebaseMode mode) { return static_cast<int64_t>(mode); }

// Creation from a raw value: no value for a number outside the enumeration.
std::optional<TKPlugInExecutionMode> TKPlugInExecutionModeFromRawValue(int64_t raw);
// Raw 0 is kTKPlugInTimeModeNone and therefore a present value, which is different from an empty
// optional. Test whether the optional holds something before reading the mode.
std::optional<TKPlugInTimeMode> TKPlugInTimeModeFromRawValue(int64_t raw);
// Each enumeration needs its own function because the valid ranges differ: 3 is an execution mode
// but no timebase mode, and 0 is the reverse.
std::optional<TKPlugInTimebaseMode> TKPlugInTimebaseModeFromRawValue(int64_t raw);

// The file strings of the timebase mode: "parent", "local", "external".
QString TKTimebaseModeString(TKPlugInTimebaseMode mode);
// Case-sensitive reading; no value for any other text.
std::optional<TKPlugInTimebaseMode> TKTimebaseModeFromString(const QString& text);
