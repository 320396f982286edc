#include "TKPort.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPortProxy.h"
#include "TKUUID.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

TKPort::TKPort(std::weak_ptr<TKPatch> owner, QString key, std::optional<QString> id, TKPortDirection direction)
    : m_id(id ? std::move(*id) : TKNewUUIDString())
    , m_owner(std::move(owner))
    , m_direction(direction)
    , m_key(std::move(key))
{
}

TKPort::~TKPort() = default;

const TKPortClass& TKPort::staticPortClass()
{
    static const TKPortClass record = TKPortClass::of<TKPort>();
    return record;
}

const TKPortClass& TKPort::portClass() const
{
    return staticPortClass();
}

bool TKPort::hasDownstreamConnections() const
{
    const auto patch = owner();
    return patch && patch->hasDownstreamConnections(*this);
}

void TKPort::setUiTrigger(int64_t value)
{
    m_uiTrigger = value;
    notifyChanged(TKPortProperty::uiTrigger);
}

void TKPort::setUiRect(const QRectF& rect)
{
    m_uiRect = rect;
    notifyChanged(TKPortProperty::uiRect);
}

void TKPort::setDisplayName(const QString& name)
{
    // Views of the published port show the published name.
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(this)) {
        if (const auto published = proxy->publishedFromPort())
            published->notifyChanged(TKPortProperty::publishedName);
    }
    m_displayName = name;
    notifyChanged(TKPortProperty::displayName);
}

void TKPort::setPortNeedsDisplay(bool needsDisplay)
{
    std::lock_guard lock(m_portNeedsDisplayLock);
    m_portNeedsDisplay = needsDisplay;
}

bool TKPort::isPortNeedsDisplay() const
{
    std::lock_guard lock(m_portNeedsDisplayLock);
    return m_portNeedsDisplay;
}

bool TKPort::setValue(const TKValue&)
{
    return false;
}

TKValue TKPort::getValue() const
{
    return TKValue();
}

void TKPort::setUp(const TKDictionaryPtr& attributes)
{
    if (!attributes)
        return;
    if (const TKValue* value = attributes->find(TKCompositionConstants::TKPortAttributeDefaultValueKey))
        setValue(*value);
    if (const TKValue* value = attributes->find(TKCompositionConstants::TKPortValue))
        setValue(*value);
    if (const TKValue* value = attributes->find(TKCompositionConstants::TKPortAttributeDisplayNameKey); value && value->isString())
        setDisplayName(value->string());
    if (const TKValue* value = attributes->find(TKCompositionConstants::TKPortAttributeIDKey); value && value->isString())
        setId(value->string());
}

TKDictionaryPtr TKPort::getPortInformation() const
{
    auto information = TKDictionary::make();
    information->insert(TKCompositionConstants::TKPortType, portType());
    if (TKValue value = getValue(); !value.isNone())
        information->insert(TKCompositionConstants::TKPortValue, std::move(value));
    information->insert(TKCompositionConstants::TKPortAttributeDisplayNameKey, m_displayName.isEmpty() ? m_key : m_displayName);
    return information;
}

double TKPort::lastUpdateTime() const
{
    return m_lastUpdateTime.load(relaxed);
}

void TKPort::setLastUpdateTime(double time)
{
    m_lastUpdateTime.store(time, relaxed);
}

bool TKPort::hasBeenUpdated(double time, int64_t iteration)
{
    bool updated = lastUpdateTime() == time && m_lastUpdateIteration.load(relaxed) == iteration;
    // The exchange makes sure a change from outside is reported exactly once.
    if (m_valueChangedFromOutside.load(relaxed) && m_valueChangedFromOutside.exchange(false)) {
        updated = true;
        resetChangedValueFromOutside(time, iteration);
    }
    return updated;
}

void TKPort::resetChangedValueFromOutside(double time, int64_t iteration)
{
    setLastUpdateTime(time);
    m_lastUpdateIteration.store(iteration, relaxed);
    m_valueChangedFromOutside.store(false, relaxed);
}

void TKPort::updateLastUpdateTime()
{
    if (m_isEvaluating.load(relaxed)) {
        setLastUpdateTime(m_lastEvaluationTime.load(relaxed));
        m_lastUpdateIteration.store(m_lastEvaluationIteration.load(relaxed), relaxed);
    } else {
        m_valueChangedFromOutside.store(true, relaxed);
    }
}

void TKPort::invalidatePortValue()
{
    setValue(TKValue());
    setLastUpdateTime(-1.0);
    m_lastEvaluationTime.store(-1.0, relaxed);
    m_lastEvaluationIteration.store(-1, relaxed);
    m_lastUpdateIteration.store(-1, relaxed);
    m_lastLastEvaluationTime.store(-1.0, relaxed);
    m_lastLastEvaluationIteration.store(-1, relaxed);
    m_portUsageTypeCache.reset();
}

std::optional<bool> TKPort::guardRecursionAndPreventRedundantCheck(double time, int64_t iteration)
{
    if (m_isEvaluating.load(relaxed)) {
        // Reached again further up the current pull (a cycle): answer from the evaluation before.
        return hasBeenUpdated(m_lastLastEvaluationTime.load(relaxed), m_lastLastEvaluationIteration.load(relaxed));
    }
    if (m_lastEvaluationTime.load(relaxed) == time && m_lastEvaluationIteration.load(relaxed) == iteration)
        return hasBeenUpdated(time, iteration);
    m_lastLastEvaluationTime.store(m_lastEvaluationTime.load(relaxed), relaxed);
    m_lastLastEvaluationIteration.store(m_lastEvaluationIteration.load(relaxed), relaxed);
    m_lastEvaluationTime.store(time, relaxed);
    m_lastEvaluationIteration.store(iteration, relaxed);
    m_isEvaluating.store(true, relaxed);
    return std::nullopt;
}

void TKPort::resolvePortUsageType()
{
    PortUsageType usage;
    if (auto proxy = std::dynamic_pointer_cast<TKPortProxy>(publishedAsPort())) {
        usage.kind = PortUsageType::Kind::publishedPort;
        usage.proxy = proxy;
    } else if (const auto connection = upstreamConnection()) {
        usage.kind = PortUsageType::Kind::upstreamConnectionPort;
        if (const TKPortPtr& source = connection->sourcePort()) {
            usage.sourcePort = source;
            usage.sourceOwner = source->weakOwner();
        }
    }
    m_portUsageTypeCache = std::move(usage);
}

bool TKPort::evaluateInputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (const auto answer = guardRecursionAndPreventRedundantCheck(time, iteration))
        return *answer;
    if (!m_portUsageTypeCache)
        resolvePortUsageType();

    bool changed = false;
    switch (m_portUsageTypeCache->kind) {
    case PortUsageType::Kind::publishedPort:
        changed = hasBeenUpdated(time, iteration);
        break;
    case PortUsageType::Kind::upstreamConnectionPort: {
        const TKPortPtr source = m_portUsageTypeCache->sourcePort.lock();
        if (!source) {
            // The source is gone: only changes made here directly count.
            changed = hasBeenUpdated(time, iteration);
            break;
        }
        const bool sourceChanged = source->evaluateOutputPortValue(time, iteration, arguments);
        bool copy = sourceChanged || lastUpdateTime() == -1.0;
        if (!copy) {
            const auto sourceOwner = m_portUsageTypeCache->sourceOwner.lock();
            copy = (sourceOwner && sourceOwner->isRendering()) || m_lastUpdateIteration.load(relaxed) == -1;
        }
        changed = copy && setValue(source->getValue());
        break;
    }
    case PortUsageType::Kind::notDefined:
        changed = hasBeenUpdated(time, iteration);
        break;
    }

    m_isEvaluating.store(false, relaxed);
    m_lastRenderCycleProcessedState.store(changed ? TKProcessedState::processed : TKProcessedState::evaluated, relaxed);
    return changed;
}

bool TKPort::evaluateOutputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    if (const auto answer = guardRecursionAndPreventRedundantCheck(time, iteration))
        return *answer;
    if (const auto patch = owner())
        patch->render(time, iteration, arguments);
    const bool changed = hasBeenUpdated(time, iteration);
    m_isEvaluating.store(false, relaxed);
    m_lastRenderCycleProcessedState.store(changed ? TKProcessedState::processed : TKProcessedState::evaluated, relaxed);
    return changed;
}
