/*
 * Turns a latitude and longitude into a map point through MapProjection. Ports are bound to
 * members as they are added, and execute reads the two inputs, projects them and writes the two
 * outputs through those members. One static table supplies both the keys and the attributes of the
 * inputs, while the output attributes come from a helper shared with the reverse conversion.
 */
#include "TKPatchLocationToMap.h"

#include "Maps/MapProjection.h"
#include "TKMapConversionPorts.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& locationToMapInputTables()
{
    // Built on the first call and then shared by all instances of the patch; the language makes
    // that first call thread-safe.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchLocationToMap::LatitudeInputPortKey, C::TKPortTypeNumber).defaultValue(47.0).minimum(-90.0).maximum(90.0),
        TKPortAttributes(TKPatchLocationToMap::LongitudeInputPortKey, C::TKPortTypeNumber).defaultValue(11.0).minimum(-180.0).maximum(180.0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchLocationToMap::sortedPropertyInputPortKeys() const
{
    return locationToMapInputTables().keys();
}

std::optional<QStringList> TKPatchLocationToMap::sortedPropertyOutputPortKeys() const
{
    return QStringList{MapXOutputPortKey, MapYOutputPortKey};
}

TKDictionaryPtr TKPatchLocationToMap::inputPortAttributes(const QString& key) const
{
    return locationToMapInputTables().find(key);
}

TKDictionaryPtr TKPatchLocationToMap::outputPortAttributes(const QString& key) const
{
    return tkmapconversion::anyKeyNumberTable(key, false);
}

void TKPatchLocationToMap::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, LatitudeInputPortKey, m_latitudeInputPort);
    bindPort(port, LongitudeInputPortKey, m_longitudeInputPort);
}

void TKPatchLocationToMap::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, MapXOutputPortKey, m_mapXOutputPort);
    bindPort(port, MapYOutputPortKey, m_mapYOutputPort);
}

bool TKPatchLocationToMap::execute(double, int64_t, const TKFrameArguments&)
{
    const double latitude = tkmapconversion::mapNumberInput(m_latitudeInputPort);
    const double longitude = tkmapconversion::mapNumberInput(m_longitudeInputPort);
    const maps::MapPoint point = maps::MapProjection::mapPointForCoordinate({latitude, longitude});
    // Both writes happen before the results are combined. Called inside the ||, the second would
    // be skipped whenever Map X changed, leaving Map Y at its old value.
    const bool xChanged = tkmapconversion::setMapNumber(m_mapXOutputPort, point.x);
    const bool yChanged = tkmapconversion::setMapNumber(m_mapYOutputPort, point.y);
    return xChanged || yChanged;
}
