/*
 * Turns a typed text into a list of cities through the library's synchronous query, copying each
 * result into Qt types and releasing the library's objects along the way. A failed query gives an
 * empty list or whatever indices came back, without telling the caller of the error.
 */
#include "GeoNamesCities.h"

#include <geonames.h>

#include <algorithm>
#include <mutex>

namespace maps {

namespace {

// The library says nothing of threads: its calls are made one at a time.
std::mutex& geoNamesLock()
{
    static std::mutex lock;
    return lock;
}

QString geoNamesText(const gchar* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

std::vector<City> geoNamesCities(const QString& text, size_t limit)
{
    std::vector<City> cities;
    const QByteArray query = text.trimmed().toUtf8();
    // Emptiness is judged after trimming, length before it. Rejected texts return before the lock,
    // so they never wait for a running query.
    if (query.isEmpty() || text.size() > kMaximumCityQueryLength || limit == 0)
        return cities;

    std::lock_guard lock(geoNamesLock());
    guint count = 0;
    GError* error = nullptr;
    gint* indices = geonames_query_cities_sync(query.constData(), GEONAMES_QUERY_DEFAULT, &count, nullptr, &error);
    if (error)
        g_error_free(error);
    cities.reserve(std::min<size_t>(count, limit));
    // Cities that cannot be loaded are skipped and do not count towards the limit.
    for (guint i = 0; indices && i < count && cities.size() < limit; ++i) {
        GeonamesCity* found = geonames_get_city(indices[i]);
        if (!found)
            continue;
        City city;
        city.name = geoNamesText(geonames_city_get_name(found));
        city.country = geoNamesText(geonames_city_get_country(found));
        city.coordinate = {geonames_city_get_latitude(found), geonames_city_get_longitude(found)};
        city.population = geonames_city_get_population(found);
        geonames_city_free(found);
        cities.push_back(std::move(city));
    }
    g_free(indices);
    return cities;
}

} // namespace maps
