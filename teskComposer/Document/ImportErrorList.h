#pragma once

#include "TKNativeImporter.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The messages of an import, keyed by the display text of their category ("Missing Port", ...),
// each list in report order with duplicates kept.
using ImportErrorDictionary = QMap<QString, QStringList>;

// The errors of the importer that converted a document's file, as the import errors window shows
// them. It keeps no reference to the importer. Main thread.
class ImportErrorList {
public:
    explicit ImportErrorList(const TKNativeImporter& importer);

    const ImportErrorDictionary& humanReadableErrorDictionary() const { return m_humanReadableErrorDictionary; }

    // The categories in the order the window lists them: by key, comparing code points.
    static std::vector<std::pair<QString, QStringList>> sections(const ImportErrorDictionary& errors);
    // All messages of all categories, each duplicate counted.
    static qsizetype totalCount(const ImportErrorDictionary& errors);

private:
    ImportErrorDictionary m_humanReadableErrorDictionary;
};
