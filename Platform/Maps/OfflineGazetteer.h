#pragma once

#include "Maps/PlaceSearchService.h"

#include <QByteArray>
#include <QStringList>

#include <mutex>

namespace maps {

// Places without a network: the principal city of every time zone of the system's time zone
// database (tzdata: zone1970.tab, with the country names of iso3166.tab), about 300 cities.
// A place's name is the city part of its zone identifier with underscores as spaces; its aliases
// are the zone identifier and its first country's name; its radius is kPlaceRadius.
//
// Completion: names and aliases that begin with the fragment, then those that contain it,
// ignoring case, in the tables' order. Search: names and aliases equal to the query, then those
// that begin with it, ignoring case, within the region if one is given (a region that is not
// finite counts as none). It knows no streets, addresses, points of interest, other places, or
// misspellings.
//
// The tables are read once, on the first answer's worker thread. Always owned by a shared_ptr
// (its answers hold it).
class OfflineGazetteer : public PlaceSearchService, public std::enable_shared_from_this<OfflineGazetteer> {
public:
    static constexpr double kPlaceRadius = 20000.0; // metres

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

    std::shared_ptr<PlaceSearchTask> complete(const QString& fragment, CompletionAnswer answer) override;
    std::shared_ptr<PlaceSearchTask> search(const QString& query, std::optional<PlaceSearchRegion> region,
                                            SearchAnswer answer) override;

    // The answers themselves, on the calling thread.
    std::vector<PlaceSuggestion> suggestions(const QString& fragment);
    std::vector<Place> places(const QString& query, std::optional<PlaceSearchRegion> region);
    const std::vector<Entry>& entries();

private:
    QString m_directory;
    std::once_flag m_loaded;
    std::vector<Entry> m_entries;
};

} // namespace maps
