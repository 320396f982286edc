/*
 * Declares a patch that holds no state between executions beyond its port bindings. The keys name
 * the ports, addInputPort and addOutputPort match arriving ports against them, and execute works
 * through the bound references, so ports have to be added before an execution can use them.
 */
#pragma once

#include "TKPatch.h"

class TKPortNumber;

// A map point back to latitude and longitude in degrees; the exact inverse of Location To Map.
class TKPatchMapToLocation : public TKPatch {
    TK_PATCH_CLASS(TKPatchMapToLocation)
public:
    static inline const QString MapXInputPortKey = QStringLiteral("Map X");
    static inline const QString MapYInputPortKey = QStringLiteral("Map Y");
    // Output keys here, though the opposite conversion uses the same two texts for its inputs; the
    // texts have to stay distinct only within one patch's side.
    static inline const QString LatitudeOutputPortKey = QStringLiteral("Latitude");
    static inline const QString LongitudeOutputPortKey = QStringLiteral("Longitude");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.maptolocation"); }
    static QString localizedName() { return QStringLiteral("Map To Location"); }
    static QString localizedDescription() { return QStringLiteral("This patch converts map coordinates to a geo location."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when Latitude or Longitude changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // Filled by addInputPort and addOutputPort, not by the constructor.
    TKPortRef<TKPortNumber> m_mapXInputPort;
    TKPortRef<TKPortNumber> m_mapYInputPort;
    TKPortRef<TKPortNumber> m_latitudeOutputPort;
    TKPortRef<TKPortNumber> m_longitudeOutputPort;
};
