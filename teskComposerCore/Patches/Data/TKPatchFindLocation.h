#pragma once

#include "TKPatch.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TKPortBoolean;
class TKPortNumber;
class TKPortString;

namespace maps {
class PlaceSearchTask;
struct Place;
struct PlaceSuggestion;
} // namespace maps

// Looks a place up by name on the shared place search service, in two stages: the Location text
// is completed to suggestions, and the first suggestion's title is searched for (within the
// region of the centre and spans when any of them is not 0). The first place found gives Name,
// Latitude, Longitude and Radius (degrees), published by the next execution with a
// one-execution Done Signal. A search that finds nothing (the region excludes every place of
// the title) publishes an error, without a Done Signal, as a failed search does.
//
// The answers arrive on worker threads: they hand over under a lock, and each search carries a
// generation so that answers of a superseded or cancelled search are dropped. A running search
// holds the patch weakly and is cancelled when the patch goes.
class TKPatchFindLocation : public TKPatch {
    TK_PATCH_CLASS(TKPatchFindLocation)
public:
    static inline const QString LocationInputPortKey = QStringLiteral("Location");
    static inline const QString CenterLatitudeInputPortKey = QStringLiteral("Center Latitude");
    static inline const QString CenterLongitudeInputPortKey = QStringLiteral("Center Longitude");
    static inline const QString LatitudeSpanInputPortKey = QStringLiteral("Latitude Span");
    static inline const QString LongitudeSpanInputPortKey = QStringLiteral("Longitude Span");
    static inline const QString NameOutputPortKey = QStringLiteral("Name");
    static inline const QString LatitudeOutputPortKey = QStringLiteral("Latitude");
    static inline const QString LongitudeOutputPortKey = QStringLiteral("Longitude");
    static inline const QString RadiusOutputPortKey = QStringLiteral("Radius");
    static inline const QString DoneSignalOutputPortKey = QStringLiteral("Done Signal");
    static inline const QString ErrorOutputPortKey = QStringLiteral("Error");

    static constexpr double kMetersPerDegree = 111139.0;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.findlocation"); }
    static QString localizedName() { return QStringLiteral("Find Location"); }
    static QString localizedDescription() { return QStringLiteral("Find a location by name on the globe in a given range."); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPatchFindLocation() = default;
    ~TKPatchFindLocation() override;

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeIdle; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The error text when the completion finds nothing for the text (long texts shortened).
    static QString noPlaceFoundText(const QString& text);
    // The error text when the search for the title finds nothing in the region.
    static QString noPlaceInRegionText(const QString& title);

private:
    struct Region {
        double latitude = 0, longitude = 0, latitudeSpan = 0, longitudeSpan = 0;
    };

    void startSearchCompleter();
    // Takes the running tasks out (under the lock) and cancels them.
    void stopSearches();
    void completerAnswered(uint64_t generation, const QString& fragment, const Region& region,
                           std::vector<maps::PlaceSuggestion> suggestions, std::optional<QString> error);
    void startLocalSearch(uint64_t generation, const QString& query, const Region& region);
    // nothingFound: the error when the search finds no place.
    void searchAnswered(uint64_t generation, const QString& nothingFound, std::vector<maps::Place> places,
                        std::optional<QString> error);

    std::mutex m_lock; // guards the fields below it
    uint64_t m_generation = 0;
    std::shared_ptr<maps::PlaceSearchTask> m_searchCompleter;
    std::shared_ptr<maps::PlaceSearchTask> m_search;
    std::optional<QString> m_name;
    std::optional<std::pair<double, double>> m_location; // latitude, longitude
    std::optional<double> m_radius;
    std::optional<bool> m_doneSignal;
    std::optional<QString> m_errorObject;

    TKPortRef<TKPortString> m_locationInputPort;
    TKPortRef<TKPortNumber> m_centerLatitudeInputPort;
    TKPortRef<TKPortNumber> m_centerLongitudeInputPort;
    TKPortRef<TKPortNumber> m_latitudeSpanInputPort;
    TKPortRef<TKPortNumber> m_longitudeSpanInputPort;
    TKPortRef<TKPortString> m_nameOutputPort;
    TKPortRef<TKPortNumber> m_latitudeOutputPort;
    TKPortRef<TKPortNumber> m_longitudeOutputPort;
    TKPortRef<TKPortNumber> m_radiusOutputPort;
    TKPortRef<TKPortBoolean> m_doneSignalOutputPort;
    TKPortRef<TKPortString> m_errorOutputPort;
};
