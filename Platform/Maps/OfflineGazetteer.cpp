/*
 * Looks up places by name in the system's time zone tables, with no network. The tables are read
 * on the first lookup that needs them and parsed into entries of a name, aliases and a coordinate;
 * suggestions() and places() then scan that list in table order, better matches first. Matching
 * ignores case throughout.
 */
#include "OfflineGazetteer.h"

#include <QFile>
#include <QHash>

namespace maps {

namespace {

// The tables are a few tens of kilobytes; anything far larger is not one.
constexpr qint64 kMaximumTableSize = 4 * 1024 * 1024;

QByteArray readZoneInfoTable(const QString& path)
{
    QFile file(path);
    // A missing or oversized table reads as empty, which leaves the gazetteer with fewer aliases
    // or no entries, not with an error.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumTableSize)
        return {};
    return file.read(kMaximumTableSize);
}

// "+DDMM" / "+DDMMSS" (degrees of latitude, two digits) or "+DDDMM" / "+DDDMMSS" (longitude,
// three digits) to degrees.
std::optional<double> zoneTableAngle(QByteArrayView text, int degreeDigits)
{
    // With two degree digits the sizes are 5 for "+5230" and 7 for "+523000". This also keeps the
    // loop below to three parts at most, the size of its array.
    if (text.size() != degreeDigits + 3 && text.size() != degreeDigits + 5)
        return std::nullopt;
    if (text[0] != '+' && text[0] != '-')
        return std::nullopt;
    double parts[3] = {0, 0, 0};
    qsizetype at = 1;
    for (int part = 0; at < text.size(); ++part) {
        const int digits = part == 0 ? degreeDigits : 2;
        for (int i = 0; i < digits; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return std::nullopt;
            parts[part] = parts[part] * 10 + (text[at] - '0');
        }
    }
    // The sign is applied last, so that "-0030" gives -0.5 although its degrees are zero.
    const double angle = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    return text[0] == '-' ? -angle : angle;
}

// "+5230+01322" to a coordinate.
std::optional<Coordinate> zoneTableCoordinate(QByteArrayView text)
{
    qsizetype split = -1;
    // Begins at 1 to pass over the latitude's own sign. "+5230+01322" splits at 5 into 52.5 and
    // about 13.37 degrees.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == '+' || text[i] == '-') {
            split = i;
            break;
        }
    }
    if (split < 0)
        return std::nullopt;
    const std::optional<double> latitude = zoneTableAngle(text.first(split), 2);
    const std::optional<double> longitude = zoneTableAngle(text.sliced(split), 3);
    if (!latitude || !longitude)
        return std::nullopt;
    return Coordinate{*latitude, *longitude};
}

bool gazetteerMatchesPrefix(const OfflineGazetteer::Entry& entry, const QString& text)
{
    if (entry.name.startsWith(text, Qt::CaseInsensitive))
        return true;
    for (const QString& alias : entry.aliases)
        if (alias.startsWith(text, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

OfflineGazetteer::OfflineGazetteer(QString zoneInfoDirectory)
    : m_directory(std::move(zoneInfoDirectory))
{
}

QString OfflineGazetteer::defaultDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("TZDIR");
    return fromEnvironment.isEmpty() ? QStringLiteral("/usr/share/zoneinfo") : fromEnvironment;
}

std::vector<OfflineGazetteer::Entry> OfflineGazetteer::readTables(const QByteArray& zoneTable, const QByteArray& countryTable)
{
    QHash<QByteArray, QString> countries;
    for (const QByteArray& line : countryTable.split('\n')) {
        if (line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        // Lines without a tab, such as the empty one after the last line break, are passed over.
        if (fields.size() >= 2)
            countries.insert(fields[0].trimmed(), QString::fromUtf8(fields[1].trimmed()));
    }

    std::vector<Entry> entries;
    for (const QByteArray& line : zoneTable.split('\n')) {
        if (line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3)
            continue;
        const std::optional<Coordinate> coordinate = zoneTableCoordinate(fields[1].trimmed());
        const QString zone = QString::fromUtf8(fields[2].trimmed());
        const qsizetype slash = zone.lastIndexOf(QLatin1Char('/'));
        // A zone needs a part after its last slash to give a place name, so a bare "UTC" would be
        // left out.
        if (!coordinate || slash < 0 || slash + 1 >= zone.size())
            continue;
        Entry entry;
        // "America/Argentina/Buenos_Aires" becomes "Buenos Aires".
        entry.name = zone.mid(slash + 1).replace(QLatin1Char('_'), QLatin1Char(' '));
        // With the full zone as an alias, typing "Europe/" finds the zones under it.
        entry.aliases << zone;
        // The first field may list several codes separated by commas; only the first one's country
        // becomes an alias. An unknown code gives an empty name and no alias.
        const QString country = countries.value(fields[0].split(',').value(0).trimmed());
        if (!country.isEmpty())
            entry.aliases << country;
        entry.coordinate = *coordinate;
        entries.push_back(std::move(entry));
    }
    return entries;
}

const std::vector<OfflineGazetteer::Entry>& OfflineGazetteer::entries()
{
    // Threads arriving during the first read wait here until the list is filled. An empty result
    // is kept too; the files are not tried again.
    std::call_once(m_loaded, [this] {
        m_entries = readTables(readZoneInfoTable(m_directory + QStringLiteral("/zone1970.tab")),
                               readZoneInfoTable(m_directory + QStringLiteral("/iso3166.tab")));
    });
    return m_entries;
}

std::vector<PlaceSuggestion> OfflineGazetteer::suggestions(const QString& fragment)
{
    std::vector<PlaceSuggestion> result;
    // An empty text is a prefix of every name and would return the whole table.
    if (fragment.isEmpty())
        return result;
    const std::vector<Entry>& all = entries();
    // Marks what the prefix pass has added, so that the second pass, which accepts the fragment
    // anywhere, lists no entry twice.
    std::vector<bool> taken(all.size(), false);
    for (size_t i = 0; i < all.size(); ++i) {
        if (gazetteerMatchesPrefix(all[i], fragment)) {
            taken[i] = true;
            result.push_back({all[i].name});
        }
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (taken[i])
            continue;
        bool contains = all[i].name.contains(fragment, Qt::CaseInsensitive);
        for (const QString& alias : all[i].aliases)
            contains = contains || alias.contains(fragment, Qt::CaseInsensitive);
        if (contains)
            result.push_back({all[i].name});
    }
    return result;
}

std::vector<Place> OfflineGazetteer::places(const QString& query, std::optional<PlaceSearchRegion> region)
{
    std::vector<Place> result;
    if (query.isEmpty())
        return result;
    // A region with non-finite bounds is dropped and the search covers every entry.
    if (region && !region->isFinite())
        region.reset();
    const std::vector<Entry>& all = entries();
    const auto place = [](const Entry& entry) { return Place{entry.name, entry.coordinate, std::nullopt}; };
    std::vector<bool> exact(all.size(), false);
    for (size_t i = 0; i < all.size(); ++i) {
        if (region && !region->contains(all[i].coordinate))
            continue;
        // A name handed out by suggestions() matches here in full. A query equal to a country's
        // name returns all entries carrying that alias.
        bool equal = all[i].name.compare(query, Qt::CaseInsensitive) == 0;
        for (const QString& alias : all[i].aliases)
            equal = equal || alias.compare(query, Qt::CaseInsensitive) == 0;
        if (equal) {
            exact[i] = true;
            result.push_back(place(all[i]));
        }
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (exact[i] || (region && !region->contains(all[i].coordinate)))
            continue;
        // Only beginnings count here: "york" is suggested as "New York" but finds no such place
        // until the whole name is given.
        if (gazetteerMatchesPrefix(all[i], query))
            result.push_back(place(all[i]));
    }
    return result;
}

} // namespace maps
