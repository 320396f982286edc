#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The installed fonts as fontconfig (which Qt's font database uses) knows them.
//
// Thread-safe: lookups are serialised and remembered per name for the life of the process.
class TKFontCatalog {
public:
    TKFontCatalog() = delete;

    // A face Qt can select: a family and, for a face named by its PostScript name, its style.
    struct Face {
        QString family;
        QString styleName;
    };
    // The face of a family name (any case), of a PostScript name, or of an alias fontconfig
    // resolves to an installed family ("Helvetica" to a metric-compatible face); none otherwise.
    static std::optional<Face> face(const QString& name);

    // A family and the PostScript names of its faces (none: fontconfig listed no face of it with
    // a PostScript name).
    struct Family {
        QString family;
        std::optional<QStringList> styles;
    };
    // Every installed family, sorted by name without regard to case; faces ordered by weight,
    // slant, width, then name.
    static std::vector<Family> families();
};
