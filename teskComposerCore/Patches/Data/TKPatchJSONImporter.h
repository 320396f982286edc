#pragma once

#include "TKPatchImporter.h"

// Imports a JSON document whose top level is an object (Structure); an array gives no result and
// no error.
class TKPatchJSONImporter : public TKPatchImporter {
    TK_PATCH_CLASS(TKPatchJSONImporter)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.jsonimporter"); }
    static QString localizedName() { return QStringLiteral("JSON Importer"); }
    static QString localizedDescription() { return QStringLiteral("Importer for JSON Files"); }

    TKPatchJSONImporter() : TKPatchImporter(&TKExtractJSONDictionary) {}
};
