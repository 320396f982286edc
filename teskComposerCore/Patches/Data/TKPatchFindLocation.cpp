/*
 * Looks up a place by text in two asynchronous stages and publishes its name, position and radius.
 * When an input changes, execute() clears the result outputs and startSearchCompleter() asks the
 * place service for suggestions. completerAnswered() passes the first suggestion's title to
 * startLocalSearch(), and searchAnswered() stores the first place found. The answers do not touch
 * the ports: they leave their results in fields under m_lock, and an execution writes them out.
 * m_generation ties each answer to its request, so one that arrives after a newer search began is
 * dropped.
 */
#include "TKPatchFindLocation.h"

#include "Maps/PlaceSearchService.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& findLocationInputTables()
{
    using P = TKPatchFindLocation;
    // The four region numbers default to 0, the combination that startLocalSearch() takes as no
    // region at all.
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::LocationInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("Munich")),
        TKPortAttributes(P::CenterLatitudeInputPortKey, C::TKPortTypeNumber).defaultValue(0.0).minimum(-90.0).maximum(90.0),
        TKPortAttributes(P::CenterLongitudeInputPortKey, C::TKPortTypeNumber).defaultValue(0.0).minimum(-180.0).maximum(180.0),
        TKPortAttributes(P::LatitudeSpanInputPortKey, C::TKPortTypeNumber).defaultValue(0.0).minimum(0.0).maximum(180.0),
        TKPortAttributes(P::LongitudeSpanInputPortKey, C::TKPortTypeNumber).defaultValue(0.0).minimum(0.0).maximum(360.0),
    };
    return tables;
}

const TKPortAttributeTables& findLocationOutputTables()
{
    using P = TKPatchFindLocation;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::NameOutputPortKey, C::TKPortTypeString),
        TKPortAttributes(P::LatitudeOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::LongitudeOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::RadiusOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::DoneSignalOutputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(P::ErrorOutputPortKey, C::TKPortTypeString),
    };
    return tables;
}

// Does nothing while the port is not bound, so callers need no check of their own.
template <typename Port>
void setFindLocationOutput(const TKPortRef<Port>& port, TKValue value)
{
    if (Port* output = port.get())
        output->setValue(value);
}

// An unbound port reads as 0.0, the same as the default of the region inputs.
double findLocationNumber(const TKPortRef<TKPortNumber>& port)
{
    const TKPortNumber* number = port.get();
    return number ? number->getDoubleValue() : 0.0;
}

} // namespace

TKPatchFindLocation::~TKPatchFindLocation()
{
    // Cancels what is still under way. An answer that comes later anyway finds its weak pointer
    // expired and does nothing.
    stopSearches();
}

std::optional<QStringList> TKPatchFindLocation::sortedPropertyInputPortKeys() const
{
    return findLocationInputTables().keys();
}

std::optional<QStringList> TKPatchFindLocation::sortedPropertyOutputPortKeys() const
{
    return findLocationOutputTables().keys();
}

TKDictionaryPtr TKPatchFindLocation::inputPortAttributes(const QString& key) const
{
    return findLocationInputTables().find(key);
}

TKDictionaryPtr TKPatchFindLocation::outputPortAttributes(const QString& key) const
{
    return findLocationOutputTables().find(key);
}

void TKPatchFindLocation::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, LocationInputPortKey, m_locationInputPort);
    bindPort(port, CenterLatitudeInputPortKey, m_centerLatitudeInputPort);
    bindPort(port, CenterLongitudeInputPortKey, m_centerLongitudeInputPort);
    bindPort(port, LatitudeSpanInputPortKey, m_latitudeSpanInputPort);
    bindPort(port, LongitudeSpanInputPortKey, m_longitudeSpanInputPort);
}

void TKPatchFindLocation::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, NameOutputPortKey, m_nameOutputPort);
    bindPort(port, LatitudeOutputPortKey, m_latitudeOutputPort);
    bindPort(port, LongitudeOutputPortKey, m_longitudeOutputPort);
    bindPort(port, RadiusOutputPortKey, m_radiusOutputPort);
    bindPort(port, DoneSignalOutputPortKey, m_doneSignalOutputPort);
    bindPort(port, ErrorOutputPortKey, m_errorOutputPort);
}

namespace {

// The text as an error shows it: long texts shortened.
QString findLocationShownText(const QString& text)
{
    constexpr qsizetype kShownCharacters = 200;
    // A text of 200 UTF-16 units is shown whole; one of 201 becomes its first 200 and an ellipsis.
    return text.size() <= kShownCharacters ? text : text.left(kShownCharacters) + QChar(0x2026);
}

} // namespace

QString TKPatchFindLocation::noPlaceFoundText(const QString& text)
{
    return QStringLiteral("No place found for ") + findLocationShownText(text);
}

QString TKPatchFindLocation::noPlaceInRegionText(const QString& title)
{
    return QStringLiteral("No place found for ") + findLocationShownText(title) + QStringLiteral(" in the region searched");
}

bool TKPatchFindLocation::execute(double time, int64_t iteration, const TKFrameArguments&)
{
    // Every input is asked: asking consumes a change made from outside, and one left unasked
    // would start the search again in the next execution.
    bool changed = false;
    // The call stands to the left of || on purpose: the other way round, the first changed input
    // would short-circuit the calls for the rest.
    for (const QString& key : {LocationInputPortKey, CenterLatitudeInputPortKey, CenterLongitudeInputPortKey,
                               LatitudeSpanInputPortKey, LongitudeSpanInputPortKey})
        changed = didValueForInputKeyChange(key, time, iteration) || changed;
    // The results of the previous search are cleared before the new one starts, so the outputs do
    // not show an old place beside a new location text while it runs.
    if (changed) {
        setFindLocationOutput(m_nameOutputPort, TKValue(QString()));
        setFindLocationOutput(m_errorOutputPort, TKValue(QString()));
        setFindLocationOutput(m_latitudeOutputPort, TKValue(0.0));
        setFindLocationOutput(m_longitudeOutputPort, TKValue(0.0));
        setFindLocationOutput(m_radiusOutputPort, TKValue(0.0));
        startSearchCompleter();
    }

    std::lock_guard lock(m_lock);
    // True raises Done Signal and becomes false, so that the next execution lowers it. The flag is
    // then empty and the port is left alone until another answer arrives.
    if (m_doneSignal == true) {
        setFindLocationOutput(m_nameOutputPort, TKValue(m_name.value_or(QString())));
        // An absent value leaves the number as it is.
        if (m_location) {
            setFindLocationOutput(m_latitudeOutputPort, TKValue(m_location->first));
            setFindLocationOutput(m_longitudeOutputPort, TKValue(m_location->second));
        }
        if (m_radius)
            setFindLocationOutput(m_radiusOutputPort, TKValue(*m_radius));
        setFindLocationOutput(m_doneSignalOutputPort, TKValue(true));
        m_doneSignal = false;
    } else if (m_doneSignal == false) {
        setFindLocationOutput(m_doneSignalOutputPort, TKValue(false));
        m_doneSignal.reset();
    }
    // Handled apart from the flag, because searchAnswered() can leave an error without raising it.
    // Resetting it means each error is written once.
    if (m_errorObject) {
        setFindLocationOutput(m_errorOutputPort, TKValue(*m_errorObject));
        m_errorObject.reset();
    }
    return true;
}

void TKPatchFindLocation::stopSearches()
{
    // The tasks are moved into locals under the lock and cancelled after it is released, because
    // the answer handlers take m_lock too.
    std::shared_ptr<maps::PlaceSearchTask> completer;
    std::shared_ptr<maps::PlaceSearchTask> search;
    {
        std::lock_guard lock(m_lock);
        ++m_generation; // whatever they answer now is stale
        completer = std::move(m_searchCompleter);
        search = std::move(m_search);
        m_searchCompleter.reset();
        m_search.reset();
    }
    if (search)
        search->cancel();
    if (completer)
        completer->cancel();
}

void TKPatchFindLocation::startSearchCompleter()
{
    // Has to come first: it raises m_generation, and the value read below is the one that marks
    // this search.
    stopSearches();
    const TKPortString* locationPort = m_locationInputPort.get();
    const QString fragment = locationPort ? locationPort->getStringValue() : QString();
    // The region the second stage searches in: the values of this change.
    const Region region{findLocationNumber(m_centerLatitudeInputPort), findLocationNumber(m_centerLongitudeInputPort),
                        findLocationNumber(m_latitudeSpanInputPort), findLocationNumber(m_longitudeSpanInputPort)};
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_lock);
        generation = m_generation;
    }
    // The callback holds the patch weakly, so a pending search does not keep it alive.
    // shared_from_this() needs the patch to be owned by a shared_ptr already.
    const std::weak_ptr<TKPatchFindLocation> weak = std::static_pointer_cast<TKPatchFindLocation>(shared_from_this());
    std::shared_ptr<maps::PlaceSearchTask> task = maps::PlaceSearchService::shared()->complete(
        fragment, [weak, generation, fragment, region](std::vector<maps::PlaceSuggestion> suggestions, std::optional<QString> error) {
            if (const auto self = weak.lock())
                self->completerAnswered(generation, fragment, region, std::move(suggestions), std::move(error));
        });
    {
        // The service may answer before complete() returns. If this search has generation 5,
        // completerAnswered() has then raised it to 6, the comparison fails, and the task is
        // cancelled below instead of being stored as if still pending.
        std::lock_guard lock(m_lock);
        // Kept until its answer, unless a newer search or the answer came first.
        if (generation == m_generation && task) {
            m_searchCompleter = task;
            task.reset();
        }
    }
    if (task)
        task->cancel();
}

// Takes the answer of the first stage and either ends the search with an error or starts the
// second stage.
void TKPatchFindLocation::completerAnswered(uint64_t generation, const QString& fragment, const Region& region,
                                           std::vector<maps::PlaceSuggestion> suggestions, std::optional<QString> error)
{
    {
        std::lock_guard lock(m_lock);
        // Another search or stopSearches() has raised the number since this request was sent, so
        // its answer must not touch the newer state.
        if (generation != m_generation)
            return;
        // Only the first answer counts.
        m_searchCompleter.reset();
        // Raising the number shuts out a second answer from the same completer: if it was 5, the
        // field is now 6 and a repeated 5 is dropped. The second stage goes on with 6.
        ++m_generation;
        if (error) {
            m_doneSignal = true;
            m_errorObject = std::move(error);
            return;
        }
        if (suggestions.empty()) {
            m_doneSignal = true;
            m_errorObject = noPlaceFoundText(fragment);
            return;
        }
        // Copied while the lock is held. If a new search begins before startLocalSearch() has
        // stored its task, the comparison there notices it.
        generation = m_generation;
    }
    // The first suggestion's title is what the second stage looks up.
    startLocalSearch(generation, suggestions.front().title, region);
}

void TKPatchFindLocation::startLocalSearch(uint64_t generation, const QString& query, const Region& region)
{
    // Stays empty when all four numbers are 0, and the service is then asked without a region. One
    // number other than 0 is enough to pass a region: latitude 48 with both spans 0 still does.
    std::optional<maps::PlaceSearchRegion> searchRegion;
    // A NaN counts as not 0.
    if (!(region.latitude == 0 && region.longitude == 0 && region.latitudeSpan == 0 && region.longitudeSpan == 0))
        searchRegion = maps::PlaceSearchRegion{{region.latitude, region.longitude}, region.latitudeSpan, region.longitudeSpan};

    const std::weak_ptr<TKPatchFindLocation> weak = std::static_pointer_cast<TKPatchFindLocation>(shared_from_this());
    // The message for an empty result is composed now, while it is known whether a region was
    // given, and travels with the callback.
    std::shared_ptr<maps::PlaceSearchTask> task = maps::PlaceSearchService::shared()->search(
        query, searchRegion,
        [weak, generation, nothingFound = searchRegion ? noPlaceInRegionText(query) : noPlaceFoundText(query)](
            std::vector<maps::Place> places, std::optional<QString> error) {
            if (const auto self = weak.lock())
                self->searchAnswered(generation, nothingFound, std::move(places), std::move(error));
        });
    {
        std::lock_guard lock(m_lock);
        // The task is kept only if no newer search began in the meantime; otherwise it is
        // cancelled below, outside the lock.
        if (generation == m_generation && task) {
            m_search = task;
            task.reset();
        }
    }
    if (task)
        task->cancel();
}

// Unlike completerAnswered(), this leaves m_generation as it is, and m_search keeps its task until
// the next stopSearches().
void TKPatchFindLocation::searchAnswered(uint64_t generation, const QString& nothingFound, std::vector<maps::Place> places,
                                         std::optional<QString> error)
{
    std::lock_guard lock(m_lock);
    if (generation != m_generation)
        return;
    // A place found takes precedence: an error delivered together with places is not looked at.
    if (!places.empty()) {
        maps::Place& place = places.front();
        m_name = std::move(place.name);
        m_location = std::make_pair(place.coordinate.latitude, place.coordinate.longitude);
        // Converts metres to degrees, so a radius of exactly kMetersPerDegree gives 1.0. A place
        // without a radius gives 0.0, which overwrites the value of an earlier search.
        m_radius = place.radius ? *place.radius / kMetersPerDegree : 0.0;
        m_doneSignal = true;
    } else {
        // Nothing found is said as a failure is: an error, without a Done Signal.
        m_errorObject = error ? std::move(*error) : nothingFound;
    }
}
