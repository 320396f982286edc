/*
 * Implements what typed ports share: identity, editor properties, loading and saving of state, and
 * the stamps that say when a value changed. A recorded change goes through updateLastUpdateTime(),
 * which either stamps it with the running evaluation or raises a flag for a change made elsewhere;
 * hasBeenUpdated() later compares the stamps and consumes the flag. The base stores no value
 * itself, so the value functions here are only defaults for typed ports to override.
 */
#include "TKPort.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPortProxy.h"
#include "TKSameTime.h"
#include "TKUUID.h"

namespace {
constexpr auto portRelaxed = std::memory_order_relaxed;
}

TKPort::TKPort(std::weak_ptr<TKPatch> owner, QString key, std::optional<QString> id, TKPortDirection direction)
    : m_direction(direction)
    , m_owner(std::move(owner))
    , m_graph(std::make_unique<GraphState>())
{
    // Stays null when the owner is already gone or not yet held by a shared pointer.
    m_ownerPointer = m_owner.lock().get();
    // Only a missing id is replaced; an empty string passed as id is kept.
    m_graph->id = id ? std::move(*id) : TKNewUUIDString();
    m_graph->key = std::move(key);
}

TKPort::~TKPort() = default;

const TKPortClass& TKPort::staticPortClass()
{
    // Built on the first call, with thread-safe initialisation; later calls return the same
    // record.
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

std::optional<TKPort::PortUsageType> TKPort::portUsageTypeCache() const
{
    // No result means the source was not resolved yet, which differs from a resolved cache whose
    // kind is notDefined.
    if (!m_usageResolved)
        return std::nullopt;
    PortUsageType usage;
    usage.kind = m_usageKind;
    usage.sourcePort = m_usageSourcePort;
    usage.port = m_usagePort;
    return usage;
}

std::shared_ptr<TKPortProxy> TKPort::PortUsageType::proxy() const
{
    if (kind != Kind::publishedPort)
        return nullptr;
    // The unchecked cast relies on the kind test above: for an upstream connection the same field
    // holds an ordinary source port. The result is null once the proxy is gone.
    return std::static_pointer_cast<TKPortProxy>(port.lock());
}

void TKPort::setUiTrigger(int64_t value)
{
    m_graph->uiTrigger = value;
    notifyChanged(TKPortProperty::uiTrigger);
}

void TKPort::setUiRect(const QRectF& rect)
{
    m_graph->uiRect = rect;
    notifyChanged(TKPortProperty::uiRect);
}

void TKPort::setDisplayName(const QString& name)
{
    // Views of the published port show the published name.
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(this)) {
        if (const auto published = proxy->publishedFromPort())
            published->notifyChanged(TKPortProperty::publishedName);
    }
    m_graph->displayName = name;
    notifyChanged(TKPortProperty::displayName);
}

bool TKPort::setValue(const TKValue&)
{
    return false;
}

TKValue TKPort::getValue() const
{
    return TKValue();
}

bool TKPort::copyValueFrom(const TKPort& source)
{
    return setValue(source.getValue());
}

void TKPort::setUp(const TKDictionaryPtr& attributes)
{
    if (!attributes)
        return;
    // The default goes first so that a stored value overrides it: with default 1 and value 5, the
    // port ends at 5.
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
    // An empty value is left out, so that setUp() with this table leaves the port's value alone
    // instead of setting it to none.
    if (TKValue value = getValue(); !value.isNone())
        information->insert(TKCompositionConstants::TKPortValue, std::move(value));
    information->insert(TKCompositionConstants::TKPortAttributeDisplayNameKey, m_graph->displayName.isEmpty() ? m_graph->key : m_graph->displayName);
    return information;
}

double TKPort::lastUpdateTime() const
{
    return m_lastUpdateTime.load(portRelaxed);
}

void TKPort::setLastUpdateTime(double time)
{
    m_lastUpdateTime.store(time, portRelaxed);
}

// For example, a value set from outside is reported by the first call, say at (2.0, 0), which also
// stamps it (2.0, 0). Further calls at (2.0, 0) still answer true through the stamp, while a call
// at (3.0, 0) answers false unless another change came in.
bool TKPort::hasBeenUpdated(double time, int64_t iteration)
{
    bool updated = TKSameTime(lastUpdateTime(), time) && m_lastUpdateIteration.load(portRelaxed) == iteration;
    // The exchange reports a change from outside exactly once; it also makes the value stored
    // before the flag visible here.
    if (m_valueChangedFromOutside.load(portRelaxed) && m_valueChangedFromOutside.exchange(false, std::memory_order_acquire)) {
        updated = true;
        resetChangedValueFromOutside(time, iteration);
    }
    return updated;
}

void TKPort::resetChangedValueFromOutside(double time, int64_t iteration)
{
    setLastUpdateTime(time);
    m_lastUpdateIteration.store(iteration, portRelaxed);
    m_valueChangedFromOutside.store(false, portRelaxed);
}

void TKPort::updateLastUpdateTime()
{
    // Writers of the value are serialised by the value lock (or the graph lock), so the count
    // needs no atomic increment.
    m_changeCount.store(m_changeCount.load(portRelaxed) + 1, portRelaxed);
    // Only the thread evaluating the port stamps the evaluation: a value set from another thread
    // meanwhile must still be reported, at the next evaluation that asks.
    if (m_evaluatingThread.load(portRelaxed) == std::this_thread::get_id()) {
        // A change made while evaluating at (4.0, 2) is stamped (4.0, 2), so hasBeenUpdated(4.0,
        // 2) reports it. With no evaluation running the stored thread id is the empty one, which
        // matches no running thread, so the change takes the other branch.
        setLastUpdateTime(m_lastEvaluationTime.load(portRelaxed));
        m_lastUpdateIteration.store(m_lastEvaluationIteration.load(portRelaxed), portRelaxed);
    } else {
        // The release pairs with the acquiring exchange in hasBeenUpdated(), so the thread that
        // consumes the flag also sees the value stored before it.
        m_valueChangedFromOutside.store(true, std::memory_order_release);
    }
}

void TKPort::invalidatePortValue()
{
    // Has to come before the resets: in a typed port this may record a change and write the update
    // stamps, which the lines below then return to never updated.
    setValue(TKValue());
    setLastUpdateTime(-1.0);
    m_lastEvaluationTime.store(-1.0, portRelaxed);
    m_lastEvaluationIteration.store(-1, portRelaxed);
    m_lastUpdateIteration.store(-1, portRelaxed);
    m_lastLastEvaluationTime.store(-1.0, portRelaxed);
    m_lastLastEvaluationIteration.store(-1, portRelaxed);
    // Dropped together with the raw source pointer, which must not be used once the connection or
    // publication behind it has changed.
    m_usageResolved = false;
    m_usageKind = PortUsageType::Kind::notDefined;
    m_usageSourcePort = nullptr;
    m_usagePort.reset();
}

