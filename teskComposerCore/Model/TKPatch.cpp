/*
 * Keeps a patch's ports findable by list, by key and through a cache, and passes values and
 * execution requests through them. Adding or rekeying a port updates the list or table first and
 * then notifies observers, with the graph lock still held. Typed reads go through the port cache,
 * while the generic getters and setters look in the key tables directly. Requests to execute
 * travel up the owner links, so a container learns that something below it must run.
 */
#include "TKPatch.h"

#include "TKConnection.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKUUID.h"

#include <algorithm>

// The graph block is made before the body runs and its pointer is const, so the accessors can
// dereference it without a check for the whole life of the patch.
TKPatch::TKPatch()
    : m_graph(std::make_unique<GraphState>())
{
    m_graph->id = TKNewUUIDString();
    m_graph->portNameLocalizer = std::make_shared<PortLocalization>();
}

TKPatch::~TKPatch() = default;

const TKPatchClass& TKPatch::staticPatchClass()
{
    // A function-local static is built on the first call, and the language makes that thread-safe;
    // callers can keep the reference.
    static const TKPatchClass record = TKPatchClass::of<TKPatch>();
    return record;
}

const TKPatchClass& TKPatch::patchClass() const
{
    return staticPatchClass();
}

TKDictionaryPtr TKPatch::inputPortAttributes(const QString&) const
{
    return nullptr;
}

TKDictionaryPtr TKPatch::outputPortAttributes(const QString&) const
{
    return nullptr;
}

QString TKPatch::title() const
{
    if (m_graph->displayName && !m_graph->displayName->isEmpty())
        return *m_graph->displayName;
    return patchClass().localizedName;
}

void TKPatch::setPosition(const QPointF& position)
{
    m_graph->position = position;
    notifyChanged(TKPatchProperty::position);
}

void TKPatch::setPortNameLocalizer(std::shared_ptr<PortLocalization> localizer)
{
    // A null argument becomes a new default localizer, so the stored pointer is not null after
    // this call.
    m_graph->portNameLocalizer = localizer ? std::move(localizer) : std::make_shared<PortLocalization>();
    notifyChanged(TKPatchProperty::portNameLocalizer);
}

// ---- Ports

void TKPatch::addInputPort(const TKPortPtr& port)
{
    if (!port)
        return;
    // The mutex is recursive, so a caller that already holds the graph lock on this thread, such
    // as a longer edit, can call this without deadlock.
    GraphLock graph(*this);
    {
        // The port cache reads the map under its own lock, also where the graph lock is not held.
        std::lock_guard cache(m_graph->cacheLock);
        m_graph->inputPortsByKey[port->key()] = port;
    }
    // The cache lock is released before observers run. It is not recursive, so an observer calling
    // getPortForInputKey() under it would deadlock. At this point the key table has the port but
    // the list does not yet.
    notifyChanged(TKPatchProperty::inputPortsByKey);
    m_graph->inputPorts.push_back(port);
    notifyChanged(TKPatchProperty::inputPorts);
    m_graph->inputPortsQueue.enqueue(port);
    appendInputPortPointer(port.get());
    // The first boolean port added under the Enable key stays cached; a port of another class
    // under that key is ignored here.
    if (!m_enableInputPortCache && port->key() == EnableInputPortKey) {
        if (auto enable = std::dynamic_pointer_cast<TKPortBoolean>(port))
            m_enableInputPortCache = std::move(enable);
    }
}

void TKPatch::addOutputPort(const TKPortPtr& port)
{
    if (!port)
        return;
    GraphLock graph(*this);
    // No cache lock is needed for outputs, because the port cache looks up input ports only.
    m_graph->outputPortsByKey[port->key()] = port;
    notifyChanged(TKPatchProperty::outputPortsByKey);
    m_graph->outputPorts.push_back(port);
    notifyChanged(TKPatchProperty::outputPorts);
}

bool TKPatch::setPortKey(const TKPortPtr& port, const QString& key)
{
    if (!port || key.isEmpty())
        return false;
    GraphLock graph(*this);
    // Membership is tested in the lists, not the key tables: a port whose key was taken over by a
    // later one is still in its list but has no table entry.
    const bool input = std::find(m_graph->inputPorts.begin(), m_graph->inputPorts.end(), port) != m_graph->inputPorts.end();
    const bool output = !input && std::find(m_graph->outputPorts.begin(), m_graph->outputPorts.end(), port) != m_graph->outputPorts.end();
    if (!input && !output)
        return false;
    if (port->key() == key)
        return true;
    TKPortMap& byKey = input ? m_graph->inputPortsByKey : m_graph->outputPortsByKey;
    if (const auto taken = byKey.find(key); taken != byKey.end() && taken->second != port)
        return false;
    // The entry is erased only when it is this port's own. If two inputs were added as "A", the
    // table holds the second; renaming the first to "B" leaves "A" with the second and adds "B"
    // for the first. This must come before storeKey(), since the lookup uses the old key.
    if (const auto old = byKey.find(port->key()); old != byKey.end() && old->second == port)
        byKey.erase(old);
    port->storeKey(key);
    byKey[key] = port;
    if (input) {
        // A port renamed away from Enable must stop acting as the enable input, and one renamed to
        // it takes over if the place is free. The cast leaves the cache empty when the port is not
        // boolean.
        if (m_enableInputPortCache == port)
            m_enableInputPortCache.reset();
        if (!m_enableInputPortCache && key == EnableInputPortKey)
            m_enableInputPortCache = std::dynamic_pointer_cast<TKPortBoolean>(port);
        // Found again by key on the next frame.
        m_isTimeBasedPatchFlagCache.reset();
        m_timeBasedInputPortCache.reset();
    }
    notifyChanged(input ? TKPatchProperty::inputPortsByKey : TKPatchProperty::outputPortsByKey);
    return true;
}

bool TKPatch::hasDownstreamConnections(const TKPort& port) const
{
    const TKPatchPtr container = owner();
    if (!container)
        return false;
    return std::any_of(container->m_graph->connections.begin(), container->m_graph->connections.end(),
                       [&port](const TKConnectionPtr& c) { return c->sourcePort().get() == &port; });
}

// ---- Values by key

bool TKPatch::setValueForInputKey(const TKValue& value, const QString& key)
{
    const auto it = m_graph->inputPortsByKey.find(key);
    return it != m_graph->inputPortsByKey.end() && it->second->setValue(value);
}

bool TKPatch::setValueForOutputKey(const TKValue& value, const QString& key)
{
    const auto it = m_graph->outputPortsByKey.find(key);
    return it != m_graph->outputPortsByKey.end() && it->second->setValue(value);
}

TKValue TKPatch::getValueForInputKey(const QString& key) const
{
    const auto it = m_graph->inputPortsByKey.find(key);
    return it != m_graph->inputPortsByKey.end() ? it->second->getValue() : TKValue();
}

TKValue TKPatch::getValueForOutputKey(const QString& key) const
{
    const auto it = m_graph->outputPortsByKey.find(key);
    return it != m_graph->outputPortsByKey.end() ? it->second->getValue() : TKValue();
}

TKPortPtr TKPatch::cachedInputPort(const QString& key)
{
    // A hit is returned without consulting the key table. A miss is not stored, so a port added
    // later under the same key is found by the next call.
    std::lock_guard lock(m_graph->cacheLock);
    if (const auto cached = m_graph->cachedPorts.constFind(key); cached != m_graph->cachedPorts.constEnd())
        return cached.value();
    const auto it = m_graph->inputPortsByKey.find(key);
    if (it == m_graph->inputPortsByKey.end())
        return nullptr;
    m_graph->cachedPorts.insert(key, it->second);
    return it->second;
}

TKPortPtr TKPatch::getPortForInputKey(const QString& key)
{
    return cachedInputPort(key);
}

double TKPatch::getDoubleValueForInputKey(const QString& key)
{
    const TKPortPtr port = cachedInputPort(key);
    // A missing port gives a null pointer, and dynamic_cast of null is null, so an absent key and
    // a port of another class both end at the fallback. The other typed reads rely on the same
    // rule.
    if (const auto* number = dynamic_cast<const TKPortNumber*>(port.get()))
        return number->getDoubleValue();
    return 0.0;
}

float TKPatch::getFloatValueForInputKey(const QString& key)
{
    return static_cast<float>(getDoubleValueForInputKey(key));
}

int64_t TKPatch::getIntValueForInputKey(const QString& key)
{
    const TKPortPtr port = cachedInputPort(key);
    if (const auto* number = dynamic_cast<const TKPortNumber*>(port.get()))
        return number->getIntValue();
    if (const auto* index = dynamic_cast<const TKPortIndex*>(port.get()))
        return index->getIntValue();
    return 0;
}

bool TKPatch::getBoolValueForInputKey(const QString& key)
{
    const TKPortPtr port = cachedInputPort(key);
    if (const auto* boolean = dynamic_cast<const TKPortBoolean*>(port.get()))
        return boolean->getBoolValue();
    return false;
}

QString TKPatch::getStringValueForInputKey(const QString& key)
{
    const TKPortPtr port = cachedInputPort(key);
    if (const auto* string = dynamic_cast<const TKPortString*>(port.get()))
        return string->getStringValue();
    return QString();
}

TKColor TKPatch::getColorValueForInputKey(const QString& key)
{
    const TKPortPtr port = cachedInputPort(key);
    if (const auto* color = dynamic_cast<const TKPortColor*>(port.get()))
        return color->getColorValue();
    return TKColor::clear();
}

double TKPatch::getCGFloatForInputKey(const std::optional<QString>& key, double defaultValue)
{
    // The default stands in for an absent key, not for an absent port: with a default of 5.0, no
    // key gives 5.0, but a key without a number port gives 0.0.
    if (!key)
        return defaultValue;
    return getDoubleValueForInputKey(*key);
}

// ---- Execution settings and evaluation state

void TKPatch::setNeedsExecution(bool needsExecution)
{
    // Clearing the flag stops at this patch, because a container's flag may have been raised by
    // another sub-patch. Relaxed order makes the flag itself atomic but does not order other data
    // written around it.
    m_needsExecution.store(needsExecution, std::memory_order_relaxed);
    if (!needsExecution)
        return;
    for (TKPatchPtr container = owner(); container; container = container->owner())
        container->m_needsExecution.store(true, std::memory_order_relaxed);
}

void TKPatch::setNeedsExecutionRecursively()
{
    // Each patch visited also marks all its containers again, so the cost grows with depth: a
    // patch three levels down repeats three stores above it.
    setNeedsExecution(true);
    for (const TKPatchPtr& subnode : m_graph->subnodes)
        subnode->setNeedsExecutionRecursively();
}

void TKPatch::updateInputPorts(double)
{
}

bool TKPatch::didValueForInputKeyChange(const std::optional<QString>& key, double time, int64_t iteration)
{
    if (!key)
        return false;
    const auto it = m_graph->inputPortsByKey.find(*key);
    return it != m_graph->inputPortsByKey.end() && it->second->hasBeenUpdated(time, iteration);
}

void TKPatch::resetCaches()
{
    // An absent optional means not worked out yet, which differs from a stored empty list. The
    // Enable port is left alone because addInputPort() and setPortKey() maintain it as ports
    // change.
    m_graph->proxyOutputPortsCache.reset();
    m_graph->consumerPatchesCache.reset();
    m_graph->clearPatchesIndexCache.reset();
    m_isTimeBasedPatchFlagCache.reset();
    m_timeBasedInputPortCache.reset();
}
