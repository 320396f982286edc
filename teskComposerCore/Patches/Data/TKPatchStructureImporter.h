#pragma once

#include "TKImporterPatch.h"

class TKPortStructure;

// Imports a JSON or an XML document: the bytes are read as JSON, and as XML when JSON gives no
// dictionary (then the XML reader's error is the one reported). Loads and delivers as the JSON
// and XML importers do, but is a patch class of its own whose parse cannot be replaced.
class TKPatchStructureImporter : public TKImporterPatch {
    TK_PATCH_CLASS(TKPatchStructureImporter)
public:
    static inline const QString ParsedFileOutputPortKey = QStringLiteral("Structure");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structureimporter"); }
    static QString localizedName() { return QStringLiteral("Structure Importer"); }
    static QString localizedDescription() { return QStringLiteral("Importer for JSON or XML Files"); }

    TKPatchStructureImporter();

    std::shared_ptr<TKPortStructure> parsedFileOutputPort() const;
};
