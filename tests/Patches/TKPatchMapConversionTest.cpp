/*
 * Checks the two patches that convert between a latitude and longitude and a point on a square
 * world map, and the projection beneath them. The patches are made through the patch manager and
 * executed directly, without a renderer: a test sets inputs by key, calls execute and reads the
 * outputs by key. One patch's outputs are also handed to the other to see that the coordinates
 * come back. The rest covers the limits: the poles, points outside the world, and values that are
 * not finite.
 */
#include "Maps/MapProjection.h"
#include "Patches/Data/TKPatchLocationToMap.h"
#include "Patches/Data/TKPatchMapToLocation.h"
#include "TKComposerCore.h"
#include "TKPatchManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Returns null when no class is registered under the identifier, so callers assert the result
// before using it.
TKPatchPtr madeConversionPatch(const QString& identifier)
{
    // Called for its effect alone, before the manager is asked for the class.
    TKComposerCore::shared();
    const TKPatchClass* cls = TKPatchManager::shared().nodeClass(identifier);
    if (!cls)
        return nullptr;
    TKPatchPtr patch = cls->create();
    // The tests reach values by port key, so the ports have to exist before the patch is handed
    // out.
    patch->generatePorts();
    return patch;
}

TEST(TKPatchMapConversion, NewPatchesConvertTheirDefaults)
{
    const TKPatchPtr toMap = madeConversionPatch(TKPatchLocationToMap::patchTypeIdentifier());
    const TKPatchPtr toLocation = madeConversionPatch(TKPatchMapToLocation::patchTypeIdentifier());
    ASSERT_TRUE(toMap && toLocation);
    EXPECT_EQ(toMap->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);

    // execute answers whether an output changed, so the first run is true and the same call
    // repeated below is false.
    EXPECT_TRUE(toMap->execute(0, 0, nullptr));
    // Latitude comes first: 47 north, 11 east are the defaults of the new patch's inputs.
    const maps::MapPoint expected = maps::MapProjection::mapPointForCoordinate({47, 11});
    EXPECT_NEAR(toMap->getValueForOutputKey(TKPatchLocationToMap::MapXOutputPortKey).toDouble(), expected.x, 1e-6);
    EXPECT_NEAR(toMap->getValueForOutputKey(TKPatchLocationToMap::MapYOutputPortKey).toDouble(), expected.y, 1e-6);
    // 11 degrees east of 0 is 191/360 of the world; 47 north lies in the upper half.
    EXPECT_NEAR(expected.x, 191.0 / 360.0 * maps::MapProjection::kWorldSize, 1e-6);
    EXPECT_LT(expected.y, maps::MapProjection::kWorldSize / 2);
    // Unchanged outputs answer false.
    EXPECT_FALSE(toMap->execute(0, 0, nullptr));

    EXPECT_TRUE(toLocation->execute(0, 0, nullptr));
    // The upper left corner of the map, point 0, 0: x starts at 180 degrees west and y grows
    // towards the south. The latitude is atan(sinh(pi)) in degrees, where the Mercator map becomes
    // square.
    EXPECT_NEAR(toLocation->getValueForOutputKey(TKPatchMapToLocation::LatitudeOutputPortKey).toDouble(), 85.0511287798, 1e-9);
    EXPECT_NEAR(toLocation->getValueForOutputKey(TKPatchMapToLocation::LongitudeOutputPortKey).toDouble(), -180, 1e-9);
    EXPECT_FALSE(toLocation->execute(0, 0, nullptr));
}

TEST(TKPatchMapConversion, PatchesRoundTripOverAGrid)
{
    const TKPatchPtr toMap = madeConversionPatch(TKPatchLocationToMap::patchTypeIdentifier());
    const TKPatchPtr toLocation = madeConversionPatch(TKPatchMapToLocation::patchTypeIdentifier());
    ASSERT_TRUE(toMap && toLocation);
    // The grid stays within the 85.0511 degrees the map can show; a latitude beyond that would be
    // clamped and not come back. Both steps are exact in binary, so the loops hit their end
    // values: 21 latitudes by 17 longitudes.
    for (double latitude = -85; latitude <= 85; latitude += 8.5) {
        for (double longitude = -180; longitude <= 180; longitude += 22.5) {
            toMap->setValueForInputKey(TKValue(latitude), TKPatchLocationToMap::LatitudeInputPortKey);
            toMap->setValueForInputKey(TKValue(longitude), TKPatchLocationToMap::LongitudeInputPortKey);
            toMap->execute(0, 0, nullptr);
            // Stands in for a connection between the patches: the values pass on unrounded, and
            // the first patch must have executed before its outputs are read.
            toLocation->setValueForInputKey(toMap->getValueForOutputKey(TKPatchLocationToMap::MapXOutputPortKey),
                                            TKPatchMapToLocation::MapXInputPortKey);
            toLocation->setValueForInputKey(toMap->getValueForOutputKey(TKPatchLocationToMap::MapYOutputPortKey),
                                            TKPatchMapToLocation::MapYInputPortKey);
            toLocation->execute(0, 0, nullptr);
            EXPECT_NEAR(toLocation->getValueForOutputKey(TKPatchMapToLocation::LatitudeOutputPortKey).toDouble(), latitude, 1e-9);
            // Both ends of the range have to keep their sign: -180 and 180 are the same meridian
            // but lie on opposite edges of the map.
            EXPECT_NEAR(toLocation->getValueForOutputKey(TKPatchMapToLocation::LongitudeOutputPortKey).toDouble(), longitude, 1e-9);
        }
    }
}

TEST(TKPatchMapConversion, PolesAndNonFiniteValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double world = maps::MapProjection::kWorldSize;
    // The poles land on the edges of the square world (to a hundredth of a map point: the clamp
    // latitude has eight decimals).
    const maps::MapPoint north = maps::MapProjection::mapPointForCoordinate({90, 0});
    const maps::MapPoint south = maps::MapProjection::mapPointForCoordinate({-90, 0});
    // Without a clamp the Mercator formula runs off to infinity at the poles.
    EXPECT_TRUE(std::isfinite(north.y) && std::isfinite(south.y));
    EXPECT_NEAR(north.y, 0, 1e-2);
    EXPECT_NEAR(south.y, world, 1e-2);
    // NaN has to pass through the latitude clamp and not turn into one of its limits. Each axis
    // depends on one coordinate, so y is checked for the latitude and x for the longitude.
    EXPECT_TRUE(std::isnan(maps::MapProjection::mapPointForCoordinate({nan, 0}).y));
    EXPECT_TRUE(std::isnan(maps::MapProjection::mapPointForCoordinate({0, nan}).x));

    // The latitude input clamps 100 to 90, which converts like the pole.
    const TKPatchPtr toMap = madeConversionPatch(TKPatchLocationToMap::patchTypeIdentifier());
    ASSERT_TRUE(toMap);
    toMap->setValueForInputKey(TKValue(100.0), TKPatchLocationToMap::LatitudeInputPortKey);
    toMap->execute(0, 0, nullptr);
    EXPECT_NEAR(toMap->getValueForOutputKey(TKPatchLocationToMap::MapYOutputPortKey).toDouble(), north.y, 1e-6);

    // Map points are not clamped: far outside the world still converts, NaN gives NaN.
    const TKPatchPtr toLocation = madeConversionPatch(TKPatchMapToLocation::patchTypeIdentifier());
    ASSERT_TRUE(toLocation);
    struct Case {
        double x, y;
        bool finite;
    };
    // One bad coordinate is enough to make a case not finite, since the check below asks for both
    // outputs together. The first case lies a whole world outside the map on each axis.
    for (const Case& c : {Case{-world, 2 * world, true}, Case{nan, 0, false}, Case{0, nan, false}, Case{inf, 0, false}}) {
        toLocation->setValueForInputKey(TKValue(c.x), TKPatchMapToLocation::MapXInputPortKey);
        toLocation->setValueForInputKey(TKValue(c.y), TKPatchMapToLocation::MapYInputPortKey);
        toLocation->execute(0, 0, nullptr);
        const double latitude = toLocation->getValueForOutputKey(TKPatchMapToLocation::LatitudeOutputPortKey).toDouble();
        const double longitude = toLocation->getValueForOutputKey(TKPatchMapToLocation::LongitudeOutputPortKey).toDouble();
        EXPECT_EQ(std::isfinite(latitude) && std::isfinite(longitude), c.finite) << c.x << ", " << c.y;
    }
}

} // namespace
