/*
 * Holds the string constants of TKCompositionConstants to literal texts and checks how the three
 * plug-in mode enums convert from raw numbers and, for the timebase mode, to and from strings. The
 * first two tests are driven by tables: a loop walks the rows, names the current row in the
 * failure output and compares the library's answer with the literal in the row. The third test
 * sends each timebase mode to its string and back. The tests share no state and can run in any
 * order, and a new constant or enum value is covered only once it has a row here.
 */
#include "TKCompositionConstants.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One row of the constants table. The wanted text is written out by hand rather than derived from
// the constant, because the two often differ: TKCompositionAttributeSourceKey, for example, holds
// "QCCompositionAttributeSourceKey".
struct ConstantCase {
    // Serves as the label in failure output and as the entry in the duplicate check. Nothing ties
    // it to the constant in the same row, so keep the two in step when you copy a row.
    const char* name;
    // A reference, so the row looks at the constant itself and makes no copy of it. The constant
    // has to outlive the row, which holds for static members of a class.
    const QString& value;
    // The literal in UTF-8, turned into a QString only when it is compared.
    const char* expected;
};

// Guards against a changed text that a write-and-read test would miss. If a key were renamed in
// the library, writer and reader would still agree with each other, while files written with the
// former text would no longer match. The comparison is exact, so a change of case or punctuation
// fails too.
TEST(TKCompositionConstants, EveryKeyHasItsExactText)
{
    // The texts follow no single rule, so copy them and do not infer them from the names.
    // TKPortAttributeNameKey holds a text that begins with "QC", TKPortAttributeDisplayNameKey
    // holds its own name, and TKPortAttributeIDKey holds "TKPortAttributeID" without the final
    // "Key". Keys that come in pairs differ in the prefix: "_Input_Image" goes with the legacy
    // "_protocolInput_Image". Several constants share one text on purpose of their place in the
    // file, such as "id" for a group and for a port.
    const ConstantCase cases[] = {
        {"TKCompositionFileFrameworkVersion", TKCompositionConstants::TKCompositionFileFrameworkVersion, "frameworkVersion"},
        {"TKCompositionRootPatchKey", TKCompositionConstants::TKCompositionRootPatchKey, "rootPatch"},
        {"TKCompositionInputParameters", TKCompositionConstants::TKCompositionInputParameters, "inputParameters"},
        {"TKCompositionPortAttributes", TKCompositionConstants::TKCompositionPortAttributes, "portAttributes"},
        {"TKDocumentSettingsKey", TKCompositionConstants::TKDocumentSettingsKey, "documentSettings"},
        {"TKCompositionPatchParameterGroups", TKCompositionConstants::TKCompositionPatchParameterGroups, "parameterGroups"},
        {"TKCompositionAttributeIsTimeDependentKey", TKCompositionConstants::TKCompositionAttributeIsTimeDependentKey, "QCCompositionAttributeIsTimeDependentKey"},
        {"TKCompositionAttributeSourceKey", TKCompositionConstants::TKCompositionAttributeSourceKey, "QCCompositionAttributeSourceKey"},
        {"TKCompositionAttributeHasConsumersKey", TKCompositionConstants::TKCompositionAttributeHasConsumersKey, "QCCompositionAttributeHasConsumersKey"},
        {"TKCompositionAttributeBuiltInKey", TKCompositionConstants::TKCompositionAttributeBuiltInKey, "QCCompositionAttributeBuiltInKey"},
        {"TKCompositionAttributeNameKey", TKCompositionConstants::TKCompositionAttributeNameKey, "name"},
        {"TKCompositionAttributeCompositionNameKey", TKCompositionConstants::TKCompositionAttributeCompositionNameKey, "name"},
        {"TKCompositionAttributeDescriptionKey", TKCompositionConstants::TKCompositionAttributeDescriptionKey, "description"},
        {"TKCompositionAttributeCopyrightKey", TKCompositionConstants::TKCompositionAttributeCopyrightKey, "copyright"},
        {"TKCompositionAttributeCategoryKey", TKCompositionConstants::TKCompositionAttributeCategoryKey, "category"},
        {"TKCompositionCategoryDistortion", TKCompositionConstants::TKCompositionCategoryDistortion, "Distortion"},
        {"TKCompositionCategoryStylize", TKCompositionConstants::TKCompositionCategoryStylize, "Stylize"},
        {"TKCompositionCategoryUtility", TKCompositionConstants::TKCompositionCategoryUtility, "Utility"},
        {"TKEditorEditorWindowFrameKey", TKCompositionConstants::TKEditorEditorWindowFrameKey, "editorWindowFrame"},
        {"TKEditorRenderWindowFrameKey", TKCompositionConstants::TKEditorRenderWindowFrameKey, "renderWindowFrame"},
        {"TKEditorSettingsKey", TKCompositionConstants::TKEditorSettingsKey, "editorSettings"},
        {"TKEditorLineModeKey", TKCompositionConstants::TKEditorLineModeKey, "lineMode"},
        {"TKEditorDebugModeKey", TKCompositionConstants::TKEditorDebugModeKey, "debugMode"},
        {"TKEditorMeshRenderModeKey", TKCompositionConstants::TKEditorMeshRenderModeKey, "meshRenderMode"},
        {"TKEditorAntiAliasedRenderModeKey", TKCompositionConstants::TKEditorAntiAliasedRenderModeKey, "antiAliasedRenderMode"},
        {"TKUIGroupIDKey", TKCompositionConstants::TKUIGroupIDKey, "id"},
        {"TKUIGroupDisplayNameKey", TKCompositionConstants::TKUIGroupDisplayNameKey, "displayName"},
        {"TKUIGroupPortsKey", TKCompositionConstants::TKUIGroupPortsKey, "ports"},
        {"TKUIPortIDKey", TKCompositionConstants::TKUIPortIDKey, "id"},
        {"TKUIPortDisplayNameKey", TKCompositionConstants::TKUIPortDisplayNameKey, "displayName"},
        {"TKUIPortDisplayShortNameKey", TKCompositionConstants::TKUIPortDisplayShortNameKey, "displayShortName"},
        {"TKUIPortTKPortIDKey", TKCompositionConstants::TKUIPortTKPortIDKey, "portID"},
        {"TKUIPortTKPortKeyKey", TKCompositionConstants::TKUIPortTKPortKeyKey, "portKey"},
        {"TKCompositionPatchClassKey", TKCompositionConstants::TKCompositionPatchClassKey, "class"},
        {"TKCompositionPatchClassIdentifierKey", TKCompositionConstants::TKCompositionPatchClassIdentifierKey, "identifier"},
        {"TKCompositionPatchNodeKeyKey", TKCompositionConstants::TKCompositionPatchNodeKeyKey, "key"},
        {"TKCompositionPatchStateKey", TKCompositionConstants::TKCompositionPatchStateKey, "state"},
        {"TKCompositionPatchUserInfoKey", TKCompositionConstants::TKCompositionPatchUserInfoKey, "userInfo"},
        {"TKCompositionPatchTimebaseKey", TKCompositionConstants::TKCompositionPatchTimebaseKey, "timebase"},
        {"TKCompositionPatchTimebaseTypeParent", TKCompositionConstants::TKCompositionPatchTimebaseTypeParent, "parent"},
        {"TKCompositionPatchPortLocalizationsKey", TKCompositionConstants::TKCompositionPatchPortLocalizationsKey, "publishedPortsLocalizations"},
        {"TKCompositionPatchNodesKey", TKCompositionConstants::TKCompositionPatchNodesKey, "nodes"},
        {"TKCompositionPatchConnectionsKey", TKCompositionConstants::TKCompositionPatchConnectionsKey, "connections"},
        {"TKCompositionPatchPublishedInputPortsKey", TKCompositionConstants::TKCompositionPatchPublishedInputPortsKey, "publishedInputPorts"},
        {"TKCompositionPatchPublishedOutputPortsKey", TKCompositionConstants::TKCompositionPatchPublishedOutputPortsKey, "publishedOutputPorts"},
        {"TKCompositionPatchConnectionSourceNodeKey", TKCompositionConstants::TKCompositionPatchConnectionSourceNodeKey, "sourceNode"},
        {"TKCompositionPatchConnectionSourcePortKey", TKCompositionConstants::TKCompositionPatchConnectionSourcePortKey, "sourcePort"},
        {"TKCompositionPatchConnectionDestinationNodeKey", TKCompositionConstants::TKCompositionPatchConnectionDestinationNodeKey, "destinationNode"},
        {"TKCompositionPatchConnectionDestinationPortKey", TKCompositionConstants::TKCompositionPatchConnectionDestinationPortKey, "destinationPort"},
        {"TKCompositionPatchPublishedPortKeyKey", TKCompositionConstants::TKCompositionPatchPublishedPortKeyKey, "key"},
        {"TKCompositionPatchPublishedPortNodeKey", TKCompositionConstants::TKCompositionPatchPublishedPortNodeKey, "node"},
        {"TKCompositionPatchPublishedPortPortKey", TKCompositionConstants::TKCompositionPatchPublishedPortPortKey, "port"},
        {"TKCompositionPatchPublishedPortStateKey", TKCompositionConstants::TKCompositionPatchPublishedPortStateKey, "state"},
        {"TKCompositionPortClass", TKCompositionConstants::TKCompositionPortClass, "portClass"},
        {"TKCompositionPortInputMinKey", TKCompositionConstants::TKCompositionPortInputMinKey, "inputMin"},
        {"TKCompositionPortInputMaxKey", TKCompositionConstants::TKCompositionPortInputMaxKey, "inputMax"},
        {"TKCompositionPortMenu", TKCompositionConstants::TKCompositionPortMenu, "menu"},
        {"TKPortAttributeNameKey", TKCompositionConstants::TKPortAttributeNameKey, "QCPortAttributeNameKey"},
        {"TKPortAttributeTypeKey", TKCompositionConstants::TKPortAttributeTypeKey, "QCPortAttributeTypeKey"},
        {"TKPortAttributeDefaultValueKey", TKCompositionConstants::TKPortAttributeDefaultValueKey, "QCPortAttributeDefaultValueKey"},
        {"TKPortAttributeMinimumValueKey", TKCompositionConstants::TKPortAttributeMinimumValueKey, "QCPortAttributeMinimumValueKey"},
        {"TKPortAttributeMaximumValueKey", TKCompositionConstants::TKPortAttributeMaximumValueKey, "QCPortAttributeMaximumValueKey"},
        {"TKPortAttributeMenuItemsKey", TKCompositionConstants::TKPortAttributeMenuItemsKey, "QCPortAttributeMenuItemsKey"},
        {"TKPortAttributeDisplayNameKey", TKCompositionConstants::TKPortAttributeDisplayNameKey, "TKPortAttributeDisplayNameKey"},
        {"TKPortAttributeIDKey", TKCompositionConstants::TKPortAttributeIDKey, "TKPortAttributeID"},
        {"TKPortType", TKCompositionConstants::TKPortType, "portType"},
        {"TKPortValue", TKCompositionConstants::TKPortValue, "value"},
        {"TKPortMinValue", TKCompositionConstants::TKPortMinValue, "minValue"},
        {"TKPortMaxValue", TKCompositionConstants::TKPortMaxValue, "maxValue"},
        {"TKPortInputOptions", TKCompositionConstants::TKPortInputOptions, "inputOptions"},
        {"TKPortDisplayNameLocalizations", TKCompositionConstants::TKPortDisplayNameLocalizations, "localizations"},
        {"TKPortValueKey", TKCompositionConstants::TKPortValueKey, "TKPortValueKey"},
        {"TKPortTypeNumber", TKCompositionConstants::TKPortTypeNumber, "teskComposer.portType.number"},
        {"TKPortTypeIndex", TKCompositionConstants::TKPortTypeIndex, "teskComposer.portType.index"},
        {"TKPortTypeBoolean", TKCompositionConstants::TKPortTypeBoolean, "teskComposer.portType.boolean"},
        {"TKPortTypeString", TKCompositionConstants::TKPortTypeString, "teskComposer.portType.string"},
        {"TKPortTypeColor", TKCompositionConstants::TKPortTypeColor, "teskComposer.portType.color"},
        {"TKPortTypeData", TKCompositionConstants::TKPortTypeData, "teskComposer.portType.data"},
        {"TKPortTypeStructure", TKCompositionConstants::TKPortTypeStructure, "teskComposer.portType.structure"},
        {"TKPortTypeImage", TKCompositionConstants::TKPortTypeImage, "teskComposer.portType.image"},
        {"TKPortTypeGeneric", TKCompositionConstants::TKPortTypeGeneric, "teskComposer.portType.generic"},
        {"TKPortTypeUnknown", TKCompositionConstants::TKPortTypeUnknown, "teskComposer.portType.unknown"},
        {"TKPortTypeProxy", TKCompositionConstants::TKPortTypeProxy, "teskComposer.portType.proxy"},
        {"QCCompositionPortTypeBoolean", TKCompositionConstants::QCCompositionPortTypeBoolean, "QCBooleanPort"},
        {"QCCompositionPortTypeIndex", TKCompositionConstants::QCCompositionPortTypeIndex, "QCIndexPort"},
        {"QCCompositionPortTypeNumber", TKCompositionConstants::QCCompositionPortTypeNumber, "QCNumberPort"},
        {"QCCompositionPortTypeString", TKCompositionConstants::QCCompositionPortTypeString, "QCStringPort"},
        {"QCCompositionPortTypeColor", TKCompositionConstants::QCCompositionPortTypeColor, "QCColorPort"},
        {"QCCompositionPortTypeImage", TKCompositionConstants::QCCompositionPortTypeImage, "QCGLImagePort"},
        {"QCCompositionPortTypeStructure", TKCompositionConstants::QCCompositionPortTypeStructure, "QCStructurePort"},
        {"QCCompositionPortTypeVirtual", TKCompositionConstants::QCCompositionPortTypeVirtual, "QCVirtualPort"},
        {"QCPortTypeBoolean", TKCompositionConstants::QCPortTypeBoolean, "QCPortTypeBoolean"},
        {"QCPortTypeIndex", TKCompositionConstants::QCPortTypeIndex, "QCPortTypeIndex"},
        {"QCPortTypeNumber", TKCompositionConstants::QCPortTypeNumber, "QCPortTypeNumber"},
        {"QCPortTypeString", TKCompositionConstants::QCPortTypeString, "QCPortTypeString"},
        {"QCPortTypeColor", TKCompositionConstants::QCPortTypeColor, "QCPortTypeColor"},
        {"QCPortTypeImage", TKCompositionConstants::QCPortTypeImage, "QCPortTypeImage"},
        {"QCPortTypeStructure", TKCompositionConstants::QCPortTypeStructure, "QCPortTypeStructure"},
        {"QCPortTypeVirtual", TKCompositionConstants::QCPortTypeVirtual, "QCPortTypeVirtual"},
        {"TKCompositionProtocolImageFilter", TKCompositionConstants::TKCompositionProtocolImageFilter, "com.apple.QuartzComposer.protocol.image-filter"},
        {"TKCompositionProtocolGraphicAnimation", TKCompositionConstants::TKCompositionProtocolGraphicAnimation, "com.apple.QuartzComposer.protocol.graphic-animation"},
        {"TKCompositionProtocolGraphicTransition", TKCompositionConstants::TKCompositionProtocolGraphicTransition, "com.apple.QuartzComposer.protocol.graphic-transition"},
        {"TKCompositionProtocolScreenSaver", TKCompositionConstants::TKCompositionProtocolScreenSaver, "com.apple.QuartzComposer.protocol.screensaver"},
        {"TKCompositionProtocolMusicVisualizer", TKCompositionConstants::TKCompositionProtocolMusicVisualizer, "com.apple.QuartzComposer.protocol.visualizer-music"},
        {"TKCompositionInputImageKey", TKCompositionConstants::TKCompositionInputImageKey, "_Input_Image"},
        {"TKCompositionInputImageLegacyKey", TKCompositionConstants::TKCompositionInputImageLegacyKey, "_protocolInput_Image"},
        {"TKCompositionOutputImageKey", TKCompositionConstants::TKCompositionOutputImageKey, "_Output_Image"},
        {"TKCompositionOutputImageLegacyKey", TKCompositionConstants::TKCompositionOutputImageLegacyKey, "_protocolOutput_Image"},
        {"TKCompositionInputSourceImageKey", TKCompositionConstants::TKCompositionInputSourceImageKey, "_Input_SourceImage"},
        {"TKCompositionInputSourceImageLegacyKey", TKCompositionConstants::TKCompositionInputSourceImageLegacyKey, "_protocolInput_SourceImage"},
        {"TKCompositionInputDestinationImageKey", TKCompositionConstants::TKCompositionInputDestinationImageKey, "_Input_DestinationImage"},
        {"TKCompositionInputDestinationImageLegacyKey", TKCompositionConstants::TKCompositionInputDestinationImageLegacyKey, "_protocolInput_DestinationImage"},
        {"TKCompositionInputPreviewModeKey", TKCompositionConstants::TKCompositionInputPreviewModeKey, "_Input_PreviewMode"},
        {"TKCompositionInputPreviewModeLegacyKey", TKCompositionConstants::TKCompositionInputPreviewModeLegacyKey, "_protocolInput_PreviewMode"},
        {"TKCompositionInputXKey", TKCompositionConstants::TKCompositionInputXKey, "_Input_X"},
        {"TKCompositionInputXLegacyKey", TKCompositionConstants::TKCompositionInputXLegacyKey, "_protocolInput_X"},
        {"TKCompositionInputYKey", TKCompositionConstants::TKCompositionInputYKey, "_Input_Y"},
        {"TKCompositionInputYLegacyKey", TKCompositionConstants::TKCompositionInputYLegacyKey, "_protocolInput_Y"},
        {"TKCompositionInputScreenImageKey", TKCompositionConstants::TKCompositionInputScreenImageKey, "_Input_ScreenImage"},
        {"TKCompositionInputScreenImageLegacyKey", TKCompositionConstants::TKCompositionInputScreenImageLegacyKey, "_protocolInput_ScreenImage"},
        {"TKCompositionInputAudioPeakKey", TKCompositionConstants::TKCompositionInputAudioPeakKey, "_Input_AudioPeak"},
        {"TKCompositionInputAudioPeakLegacyKey", TKCompositionConstants::TKCompositionInputAudioPeakLegacyKey, "_protocolInput_AudioPeak"},
        {"TKCompositionInputAudioSpectrumKey", TKCompositionConstants::TKCompositionInputAudioSpectrumKey, "_Input_AudioSpectrum"},
        {"TKCompositionInputAudioSpectrumLegacyKey", TKCompositionConstants::TKCompositionInputAudioSpectrumLegacyKey, "_protocolInput_AudioSpectrum"},
        {"TKCompositionInputTrackPositionKey", TKCompositionConstants::TKCompositionInputTrackPositionKey, "_Input_TrackPosition"},
        {"TKCompositionInputTrackPositionLegacyKey", TKCompositionConstants::TKCompositionInputTrackPositionLegacyKey, "_protocolInput_TrackPosition"},
        {"TKCompositionInputTrackInfoKey", TKCompositionConstants::TKCompositionInputTrackInfoKey, "_Input_TrackInfo"},
        {"TKCompositionInputTrackInfoLegacyKey", TKCompositionConstants::TKCompositionInputTrackInfoLegacyKey, "_protocolInput_TrackInfo"},
        {"TKCompositionInputTrackSignalKey", TKCompositionConstants::TKCompositionInputTrackSignalKey, "_Input_TrackSignal"},
        {"TKCompositionInputTrackSignalLegacyKey", TKCompositionConstants::TKCompositionInputTrackSignalLegacyKey, "_protocolInput_TrackSignal"},
        {"TKCompositionInputPrimaryColorKey", TKCompositionConstants::TKCompositionInputPrimaryColorKey, "_Input_PrimaryColor"},
        {"TKCompositionInputPrimaryColorLegacyKey", TKCompositionConstants::TKCompositionInputPrimaryColorLegacyKey, "_protocolInput_PrimaryColor"},
        {"TKCompositionInputSecondaryColorKey", TKCompositionConstants::TKCompositionInputSecondaryColorKey, "_Input_SecondaryColor"},
        {"TKCompositionInputSecondaryColorLegacyKey", TKCompositionConstants::TKCompositionInputSecondaryColorLegacyKey, "_protocolInput_SecondaryColor"},
        {"TKCompositionInputPaceKey", TKCompositionConstants::TKCompositionInputPaceKey, "_Input_Pace"},
        {"TKCompositionInputPaceLegacyKey", TKCompositionConstants::TKCompositionInputPaceLegacyKey, "_protocolInput_Pace"},
        {"TKCompositionOutputWebPageURLKey", TKCompositionConstants::TKCompositionOutputWebPageURLKey, "_Output_WebPageURL"},
        {"TKCompositionOutputWebPageURLLegacyKey", TKCompositionConstants::TKCompositionOutputWebPageURLLegacyKey, "_protocolOutput_WebPageURL"},
        {"TKPlugInAttributeNameKey", TKCompositionConstants::TKPlugInAttributeNameKey, "name"},
        {"TKPlugInAttributeDescriptionKey", TKCompositionConstants::TKPlugInAttributeDescriptionKey, "description"},
        {"TKPlugInAttributeCopyrightKey", TKCompositionConstants::TKPlugInAttributeCopyrightKey, "copyright"},
        {"TKPlugInAttributeCategoriesKey", TKCompositionConstants::TKPlugInAttributeCategoriesKey, "categories"},
        {"TKPlugInAttributeExamplesKey", TKCompositionConstants::TKPlugInAttributeExamplesKey, "examples"},
        {"TKPlugInPixelFormatARGB8", TKCompositionConstants::TKPlugInPixelFormatARGB8, "QCPlugInPixelFormatARGB8"},
        {"TKPlugInPixelFormatBGRA8", TKCompositionConstants::TKPlugInPixelFormatBGRA8, "QCPlugInPixelFormatBGRA8"},
        {"TKPlugInPixelFormatRGBAf", TKCompositionConstants::TKPlugInPixelFormatRGBAf, "QCPlugInPixelFormatRGBAf"},
        {"TKPlugInPixelFormatI8", TKCompositionConstants::TKPlugInPixelFormatI8, "QCPlugInPixelFormatI8"},
        {"TKPlugInPixelFormatIf", TKCompositionConstants::TKPlugInPixelFormatIf, "QCPlugInPixelFormatIf"},
        {"TKPlugInExecutionArgumentEventKey", TKCompositionConstants::TKPlugInExecutionArgumentEventKey, "QCRuntimeEventKey"},
        {"TKPlugInExecutionArgumentMouseLocationKey", TKCompositionConstants::TKPlugInExecutionArgumentMouseLocationKey, "QCRuntimeMouseLocationKey"},
    };
    // Collects the names seen so far. The element type is std::string and not const char*, so that
    // two rows with equal names collide by their characters; a set of pointers would compare
    // addresses instead.
    std::set<std::string> names;
    // The checks in the body are EXPECT and not ASSERT, so a wrong row does not end the loop and
    // one run reports all the rows that differ.
    for (const ConstantCase& c : cases) {
        // Adds the constant's name to each failure reported until the end of this pass. Without it
        // the message would give the two texts and the same source line for all rows, and a text
        // like "name", which three rows expect, would not tell which constant is meant.
        SCOPED_TRACE(c.name);
        // The constant is on the left and the literal on the right, so a failure prints the
        // library's text first and the wanted one second.
        EXPECT_EQ(c.value, QString::fromUtf8(c.expected));
        // insert() returns a pair whose second part is false when the name was already in the set,
        // so a row that was pasted twice fails here. Only names have to be unique: "key" is
        // rightly the text of both TKCompositionPatchNodeKeyKey and
        // TKCompositionPatchPublishedPortKeyKey.
        EXPECT_TRUE(names.insert(c.name).second);
    }
}

// Feeds the same raw numbers to the three conversions, since their valid ranges differ: 1 to 3 for
// the execution mode, but 0 to 2 for the time and timebase modes. A number outside the range must
// give an empty optional, not a nearby or default mode.
TEST(TKCompositionConstants, EnumsFromRawValues)
{
    using E = TKPlugInExecutionMode;
    using T = TKPlugInTimeMode;
    using B = TKPlugInTimebaseMode;
    // One raw number with the answer wanted from each conversion. Taken as a row, it shows where
    // the enums disagree: 0 is no execution mode but is a time mode and a timebase mode, and 3 is
    // an execution mode only.
    struct Case {
        // Signed and 64 bits wide, so that a negative number can be put in the table as it is.
        int64_t raw;
        // Empty when the number stands for no execution mode. This column also decides whether the
        // way back to the raw number is checked.
        std::optional<E> execution;
        // Empty for -1, 3 and 4. The value for 0 is a real enumerator, kTKPlugInTimeModeNone,
        // which is not the same as an empty optional.
        std::optional<T> time;
        // Empty for the same numbers as the time mode, although the two enums are separate and
        // could change apart from each other.
        std::optional<B> timebase;
    };
    // The numbers run without a gap from -1 to 4, so each range is tested on both edges and just
    // beyond them. For the execution mode the first refused neighbours are 0 and 4, for the other
    // two they are -1 and 3. If an enum gains a value, its column has to change and the table may
    // need a further row.
    const Case cases[] = {
        {-1, std::nullopt, std::nullopt, std::nullopt},
        {0, std::nullopt, T::kTKPlugInTimeModeNone, B::kTKPlugInTimebaseModeParent},
        {1, E::kTKPlugInExecutionModeProcessor, T::kTKPlugInTimeModeIdle, B::kTKPlugInTimebaseModeLocal},
        {2, E::kTKPlugInExecutionModeProvider, T::kTKPlugInTimeModeTimeBase, B::kTKPlugInTimebaseModeExternal},
        {3, E::kTKPlugInExecutionModeConsumer, std::nullopt, std::nullopt},
        {4, std::nullopt, std::nullopt, std::nullopt},
    };
    // For raw 2 a pass expects the provider, time base and external modes and then checks that the
    // provider mode gives 2 again. For raw 3 it expects the consumer mode and two empty optionals.
    for (const Case& c : cases) {
        // Names the raw number in the failure output, because the checks below print modes or
        // empty optionals and not the number they came from.
        SCOPED_TRACE(c.raw);
        // Both sides are optionals, so two empty ones count as equal, and an empty one never
        // equals a mode. One comparison therefore covers accepted and refused numbers alike.
        EXPECT_EQ(TKPlugInExecutionModeFromRawValue(c.raw), c.execution);
        // For raw 0 this has to be the enumerator for no time mode, so a conversion that treated
        // zero as missing would fail here.
        EXPECT_EQ(TKPlugInTimeModeFromRawValue(c.raw), c.time);
        // Raw 0 means the parent timebase, which makes the lowest number valid here while the
        // execution mode refuses it.
        EXPECT_EQ(TKPlugInTimebaseModeFromRawValue(c.raw), c.timebase);
        // Reading the content of an empty optional is undefined, so the way back is taken only for
        // rows with an execution mode, which are raw 1, 2 and 3.
        if (c.execution) {
            // Closes the circle for the execution mode: number to mode to the same number. The
            // other two enums are checked from number to mode only.
            EXPECT_EQ(TKRawValue(*c.execution), c.raw);
        }
    }
    // The order of the modes is checked apart from their values: processor before provider before
    // consumer, with raw numbers 1, 2 and 3. The raw numbers are compared rather than the
    // enumerators themselves.
    EXPECT_LT(TKRawValue(E::kTKPlugInExecutionModeProcessor), TKRawValue(E::kTKPlugInExecutionModeProvider));
    // Together with the line above this puts the processor below the consumer as well, so that
    // pair needs no check of its own.
    EXPECT_LT(TKRawValue(E::kTKPlugInExecutionModeProvider), TKRawValue(E::kTKPlugInExecutionModeConsumer));
}

// Checks that the two string conversions are inverses of each other and that unknown texts are
// refused. The strings themselves are not spelled out here; the table of constants holds the text
// "parent" for TKCompositionPatchTimebaseTypeParent.
TEST(TKCompositionConstants, TimebaseStrings)
{
    using B = TKPlugInTimebaseMode;
    // Going there and back also proves that the three strings differ. If two modes shared a
    // string, it could be read as only one of them, and the other would fail. The reader returns
    // an optional, which equals the mode only if it holds a value, so a string that is not
    // recognised fails as well.
    for (B mode : {TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent, TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal,
                   TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal})
        EXPECT_EQ(TKTimebaseModeFromString(TKTimebaseModeString(mode)), mode);
    // The match depends on case: with a capital letter the text is no mode, and the caller gets an
    // empty optional to deal with.
    EXPECT_FALSE(TKTimebaseModeFromString("Local").has_value());
    // An empty text is refused like an unknown one and does not fall back to the parent mode.
    EXPECT_FALSE(TKTimebaseModeFromString("").has_value());
}

} // namespace
