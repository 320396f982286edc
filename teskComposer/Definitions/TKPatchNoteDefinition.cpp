#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchNoteInspectorView.h"
#include "Patches/Editor/TKPatchNote.h"

// The note is the editor's own: no Quartz Composer class becomes one.
PatchDefinition TKPatchNoteDefinition()
{
    using P = TKPatchNote;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    // qcIdentifier stays empty.
    definition.patchInspectorView = patchViewFactory<P, TKPatchNoteInspectorView>();
    return definition;
}
