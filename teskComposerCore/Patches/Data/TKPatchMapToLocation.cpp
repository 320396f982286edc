/*
 * Turns a map point into latitude and longitude through MapProjection, with the same structure as
 * the opposite conversion: ports are bound as they are added, then execute reads, converts and
 * writes. Attributes for both directions come from one shared helper, so no table is kept here.
 */
#include "TKPatchMapToLocation.h"

#include "Maps/MapProjection.h"
#include "TKMapConversionPorts.h"

std::optional<QStringList> TKPatchMapToLocation::sortedPropertyInputPortKeys() const
{
    return QStringList{MapXInputPortKey, MapYInputPortKey};
}

std::optional<QStringList> TKPatchMapToLocation::sortedPropertyOutputPortKeys() const
{
    return QStringList{LatitudeOutputPortKey, LongitudeOutputPortKey};
}

TKDictionaryPtr TKPatchMapToLocation::inputPortAttributes(const QString& key) const
{
    // The flag is true for inputs and false for outputs; the key is passed on without being
    // checked here.
    return tkmapconversion::anyKeyNumberTable(key, true);
}

TKDictionaryPtr TKPatchMapToLocation::outputPortAttributes(const QString& key) const
{
    return tkmapconversion::anyKeyNumberTable(key, false);
}

void TKPatchMapToLocation::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, MapXInputPortKey, m_mapXInputPort);
    bindPort(port, MapYInputPortKey, m_mapYInputPort);
}

void TKPatchMapToLocation::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, LatitudeOutputPortKey, m_latitudeOutputPort);
    bindPort(port, LongitudeOutputPortKey, m_longitudeOutputPort);
}

bool TKPatchMapToLocation::execute(double, int64_t, const TKFrameArguments&)
{
    const double x = tkmapconversion::mapNumberInput(m_mapXInputPort);
    const double y = tkmapconversion::mapNumberInput(m_mapYInputPort);
    const maps::Coordinate coordinate = maps::MapProjection::coordinateForMapPoint({x, y});
    // Kept as two statements so that a changed latitude can't short-circuit the write of the
    // longitude.
    const bool latitudeChanged = tkmapconversion::setMapNumber(m_latitudeOutputPort, coordinate.latitude);
    const bool longitudeChanged = tkmapconversion::setMapNumber(m_longitudeOutputPort, coordinate.longitude);
    return latitudeChanged || longitudeChanged;
}
