#pragma once

#include "TKPatch.h"

// Macro: the plain container. It holds sub-patches and their connections and adds nothing to the
// container behaviour of TKPatch; its execution mode follows its contents (a macro holding a
// consumer is a consumer with an "Enable" input), its ports are those published on it.
class TKPatchMacro : public TKPatch {
    TK_PATCH_CLASS(TKPatchMacro)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.macro"); }
    static QString localizedName() { return QStringLiteral("Macro"); }
    static QString localizedDescription() { return QString(); }

    bool canHaveSubpatches() const override { return true; }
};
