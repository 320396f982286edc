#pragma once

#include "TKPatch.h"

// The frame argument under which the renderer passes the raw value of the composition's type
// ("composition" or "imageFilter").
inline const QString TKCompositionTypeArgumentKey = QStringLiteral("TKCompositionType");

// The top container of a composition: always a provider, not in the registry. Its execute is the
// container step, except that the root of an image-filter composition renders no consumers: it
// is evaluated only through what its published outputs pull.
class TKPatchRoot : public TKPatch {
    TK_PATCH_CLASS(TKPatchRoot)
public:
    // The raw value of the image-filter composition type.
    static inline const QString ImageFilterCompositionType = QStringLiteral("imageFilter");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.root"); }
    static QString localizedName() { return QStringLiteral("Root"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    bool canHaveSubpatches() const override { return true; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // Whether the frame arguments name an image-filter composition.
    static bool isImageFilterFrame(const TKFrameArguments& arguments);
};
