#pragma once

#include "TKPatch.h"

class TKPortNumber;

// Latitude and longitude in degrees to the map point of the map projection (Web Mercator, the
// space in which Map Image reports its bounds).
class TKPatchLocationToMap : public TKPatch {
    TK_PATCH_CLASS(TKPatchLocationToMap)
public:
    static inline const QString LatitudeInputPortKey = QStringLiteral("Latitude");
    static inline const QString LongitudeInputPortKey = QStringLiteral("Longitude");
    static inline const QString MapXOutputPortKey = QStringLiteral("Map X");
    static inline const QString MapYOutputPortKey = QStringLiteral("Map Y");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.locationtomap"); }
    static QString localizedName() { return QStringLiteral("Location To Map"); }
    static QString localizedDescription() { return QStringLiteral("This patch converts a geo location to map coordinates."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when Map X or Map Y changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_latitudeInputPort;
    TKPortRef<TKPortNumber> m_longitudeInputPort;
    TKPortRef<TKPortNumber> m_mapXOutputPort;
    TKPortRef<TKPortNumber> m_mapYOutputPort;
};
