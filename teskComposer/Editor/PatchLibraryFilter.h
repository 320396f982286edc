#pragma once

#include "Editor/EditorColors.h"

#include <QString>
#include <QStringList>

#include <vector>

class TKPatchLibrary;

// What the patch library shows of one patch type name.
struct PatchListItem {
    // The colour of the type's default execution mode; the processor's when no class has the name.
    EditorColors::Name patchColor = EditorColors::Name::PatchColorExecutionModeProcessor;
    QString patchName;
    // The type identifier; empty when no class has the name.
    QString patchID;
    QString patchDescription;
};

// The patch library's search over a catalogue, without views.
class PatchLibraryFilter {
public:
    PatchLibraryFilter() = delete;

    // The catalogue's names in its order, without the generic placeholder ("Generic"); with a
    // search text, those that contain it, then those whose description contains it, each in the
    // catalogue's order, all compared in lower case. Blanks are characters like any other;
    // nothing is trimmed.
    static QStringList foundPatchNames(const TKPatchLibrary& library, const QString& searchString);

    // The row of each name: the first class of the catalogue's types with exactly that name gives
    // the colour and the identifier.
    static std::vector<PatchListItem> listItems(const TKPatchLibrary& library, const QStringList& names);
};
