#pragma once

#include "Maps/PlaceSearchService.h"

#include <QByteArray>
#include <QStringList>

#include <mutex>

namespace maps {

// Places of the system's time zone database: the principal city of every time zone (tzdata:
// zone1970.tab, with the country names of iso3166.tab), about 300 cities, among them islands,
// city states and territories that GeoNames' cities lack (Singapore, Bermuda, Gibraltar).
// A place's name is the city part of its zone identifier with underscores as spaces; its aliases
// are the zone identifier and its first country's name.
//
// Completion: names and aliases that begin with the fragment, then those that contain it,
// ignoring case, in the tables' order. Search: names and aliases equal to the query, then those
// that begin with it, ignoring case, within the region if one is given.
//
// The tables are read once, on the first answer's thread; answers come on the calling thread.
class OfflineGazetteer {
public:
    struct Entry {
        QString name;
        QStringList aliases;
        Coordinate coordinate;
    };

    // Reads the tables of the directory (normally defaultDirectory()).
    explicit OfflineGazetteer(QString zoneInfoDirectory = defaultDirectory());

    // $TZDIR when set, else /usr/share/zoneinfo.
    static QString defaultDirectory();
    // The places of the two tables' texts; lines that do not read are skipped.
    static std::vector<Entry> readTables(const QByteArray& zoneTable, const QByteArray& countryTable);

    // Completion and search, places without a radius; a region that is not finite counts as none.
    std::vector<PlaceSuggestion> suggestions(const QString& fragment);
    std::vector<Place> places(const QString& query, std::optional<PlaceSearchRegion> region);
    // The places; empty when the tables cannot be read.
    const std::vector<Entry>& entries();

private:
    QString m_directory;
    std::once_flag m_loaded;
    std::vector<Entry> m_entries;
};

} // namespace maps
