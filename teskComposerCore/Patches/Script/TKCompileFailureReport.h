// The import error of a patch whose user code does not compile while a composition is read.
#pragma once

#include <QString>

class TKCompositionImporterProtocol;
class TKPatch;

// Reports, as an import error of the other kind, one line: the patch's class name, its name (its
// key when it has none, both when they differ) and the first line of the compiler's message, which
// names the line of the code, "program_source:LINE: error: ...".
void TKReportCompileFailure(TKCompositionImporterProtocol& importer, const TKPatch& patch, const QString& message);
