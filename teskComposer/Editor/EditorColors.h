#pragma once

#include "TKCompositionConstants.h"

#include <QColor>
#include <QString>

#include <optional>

// The named colours of the editor, each with a light and a dark value. Views ask for a colour
// when they paint, so a change of the application's palette shows at the next repaint.
class EditorColors {
public:
    enum class Name {
        PatchColorExecutionModeProcessor,
        PatchColorExecutionModeProvider,
        PatchColorExecutionModeConsumer,
        PatchColorProcessStateUntouched,
        PatchColorProcessStateEvaluated,
        PatchColorProcessStateProcessed,
        ConnectionLineStateNotConnected,
        ConnectionLineStatePassedThrough,
        ConnectionLineStateNeedsConversion,
        ConnectionLineStateCantConvert,
        EditorCanvasBackground,
        EditorCanvasGridLines,
        EditorToolbarBackground,
    };
    static constexpr int nameCount = 13;

    enum class Appearance { light, dark };

    EditorColors() = delete;

    // The colour's name as resources and callers spell it ("PatchColorExecutionModeProcessor").
    static QString name(Name name);
    // None for a name that is not in the catalogue.
    static std::optional<Name> fromName(const QString& name);

    static QColor color(Name name, Appearance appearance);
    // In the application's current appearance.
    static QColor color(Name name);
    // Dark when the window colour of the application's palette is dark.
    static Appearance currentAppearance();

    // The colour of patches of an execution mode: processor, provider, consumer (and any other
    // value) as the patch nodes are coloured.
    static Name executionModeColorName(TKPlugInExecutionMode mode);

    // The selection colour of the canvas and the patch nodes: red 0.3, green 0.3, blue 0.8.
    static QColor patchSelectionColor();
};
