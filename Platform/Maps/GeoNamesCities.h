// The cities of GeoNames as libgeonames carries them: about 24,000 cities with their state,
// country, coordinate and population, compiled into the library.
#pragma once

#include "Maps/MapProjection.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace maps {

struct City {
    // In the language of the process's locale where the library has a translation, else English.
    QString name;
    QString country;
    Coordinate coordinate;
    uint32_t population = 0;
};

// Texts longer than this name no city and are not looked up.
constexpr qsizetype kMaximumCityQueryLength = 200;

// The cities whose names the words of the text begin (each word the start of a word of the name,
// in the locale's language or in English, ignoring case and accents), ranked by the library: by
// how well the words match, then by the city's importance; at most limit of them. Answers on the
// calling thread after about a tenth of a second (the library reads every city); one query runs
// at a time in the process.
std::vector<City> geoNamesCities(const QString& text, size_t limit);

} // namespace maps
