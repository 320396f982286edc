#pragma once

#include "PatchDefinition.h"

#include <QStringList>

#include <optional>

// Finds the definition record of a patch class. The records come from one explicit table in
// PatchDefinitionRegistry.cpp, a row per registered patch type; a class without a record (yet)
// has none, and its patches show no inspector and no body view.
//
// A record is one small file, Definitions/TKPatchXxxDefinition.cpp, defining
//   PatchDefinition TKPatchXxxDefinition()
// and its row in the table names it: {"teskComposer.patch.xxx", TK_RECORD(TKPatchXxx)}.
//
// Records are built anew on each call, cheaply (literal maps, key constants): ask whenever one is
// needed. Any thread; the factories in a record run on the main thread only.
class PatchDefinitionRegistry {
public:
    PatchDefinitionRegistry() = delete;

    // The record of the patch's own class; none for a class without one, and for no patch.
    static std::optional<PatchDefinition> definitionFor(const TKPatch* patch);
    static std::optional<PatchDefinition> definitionFor(const TKPatchClass& patchClass);
    static std::optional<PatchDefinition> definitionFor(const QString& patchTypeIdentifier);

    // Every record there is, in table order.
    static std::vector<PatchDefinition> allDefinitions();

    // The patch type identifiers of the table's rows, with a record or without.
    static QStringList identifiers();
};
