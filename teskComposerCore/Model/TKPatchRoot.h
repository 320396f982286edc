#pragma once

#include "TKPatch.h"

// The top container of a composition: always a provider, not in the registry.
class TKPatchRoot : public TKPatch {
    TK_PATCH_CLASS(TKPatchRoot)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.root"); }
    static QString localizedName() { return QStringLiteral("Root"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    bool canHaveSubpatches() const override { return true; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
};
