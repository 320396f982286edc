/*
 * Searches the patch catalogue and builds the rows to show for the names found. foundPatchNames()
 * picks and orders names, and listItems() keeps that order while adding colour, identifier and
 * description. Both work on localized names, which are the only link between a name and its class.
 */
#include "PatchLibraryFilter.h"

#include "TKPatchGeneric.h"
#include "TKPatchLibrary.h"
#include "TKText.h"

#include <QHash>

QStringList PatchLibraryFilter::foundPatchNames(const TKPatchLibrary& library, const QString& searchString)
{
    const QString generic = TKPatchGeneric::localizedName();
    const QString search = TKText::lowercase(searchString);
    QStringList found;
    QStringList foundByDescription;
    for (const QString& name : library.patchNames()) {
        if (name == generic)
            continue;
        // An empty search takes every name here. Otherwise a name that matches never reaches the
        // description test, so it is not listed twice when both contain the text.
        if (search.isEmpty() || TKText::lowercase(name).contains(search))
            found << name;
        else if (TKText::lowercase(library.patchDescription(name)).contains(search))
            foundByDescription << name;
    }
    return found + foundByDescription;
}

std::vector<PatchListItem> PatchLibraryFilter::listItems(const TKPatchLibrary& library, const QStringList& names)
{
    QHash<QString, const TKPatchClass*> classByName;
    for (const TKPatchClass* patchClass : library.patchTypes()) {
        // Without the contains() test a later class of the same name would replace the first,
        // since insert() overwrites.
        if (patchClass && !classByName.contains(patchClass->localizedName))
            classByName.insert(patchClass->localizedName, patchClass);
    }
    std::vector<PatchListItem> items;
    items.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) {
        PatchListItem item;
        item.patchName = name;
        if (const TKPatchClass* patchClass = classByName.value(name)) {
            item.patchColor = EditorColors::executionModeColorName(patchClass->defaultExecutionMode);
            item.patchID = patchClass->patchTypeIdentifier;
        }
        item.patchDescription = library.patchDescription(name);
        items.push_back(std::move(item));
    }
    return items;
}
