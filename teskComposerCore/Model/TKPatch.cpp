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

TKPatch::TKPatch()
    : m_editing(std::make_unique<EditingState>())
{
    m_editing->id = TKNewUUIDString();
    m_editing->portNameLocalizer = std::make_shared<PortLocalization>();
}

TKPatch::~TKPatch() = default;

const TKPatchClass& TKPatch::staticPatchClass()
{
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
    if (m_editing->displayName && !m_editing->displayName->isEmpty())
        return *m_editing->displayName;
    return patchClass().localizedName;
}

void TKPatch::setPosition(const QPointF& position)
{
    m_editing->position = position;
    notifyChanged(TKPatchProperty::position);
}

void TKPatch::setPortNameLocalizer(std::shared_ptr<PortLocalization> localizer)
{
    m_editing->portNameLocalizer = localizer ? std::move(localizer) : std::make_shared<PortLocalization>();
    notifyChanged(TKPatchProperty::portNameLocalizer);
}

// ---- Ports

void TKPatch::addInputPort(const TKPortPtr& port)
{
    if (!port)
        return;
    GraphLock graph(*this);
    m_editing->inputPortsByKey[port->key()] = port;
    notifyChanged(TKPatchProperty::inputPortsByKey);
    m_editing->inputPorts.push_back(port);
    notifyChanged(TKPatchProperty::inputPorts);
    m_editing->inputPortsQueue.enqueue(port);
    refreshInputPortPointers();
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
    m_editing->outputPortsByKey[port->key()] = port;
    notifyChanged(TKPatchProperty::outputPortsByKey);
    m_editing->outputPorts.push_back(port);
    notifyChanged(TKPatchProperty::outputPorts);
}

bool TKPatch::hasDownstreamConnections(const TKPort& port) const
{
    const TKPatchPtr container = owner();
    if (!container)
        return false;
    return std::any_of(container->m_editing->connections.begin(), container->m_editing->connections.end(),
                       [&port](const TKConnectionPtr& c) { return c->sourcePort().get() == &port; });
}

// ---- Values by key

bool TKPatch::setValueForInputKey(const TKValue& value, const QString& key)
{
    const auto it = m_editing->inputPortsByKey.find(key);
    return it != m_editing->inputPortsByKey.end() && it->second->setValue(value);
}

bool TKPatch::setValueForOutputKey(const TKValue& value, const QString& key)
{
    const auto it = m_editing->outputPortsByKey.find(key);
    return it != m_editing->outputPortsByKey.end() && it->second->setValue(value);
}

TKValue TKPatch::getValueForInputKey(const QString& key) const
{
    const auto it = m_editing->inputPortsByKey.find(key);
    return it != m_editing->inputPortsByKey.end() ? it->second->getValue() : TKValue();
}

TKValue TKPatch::getValueForOutputKey(const QString& key) const
{
    const auto it = m_editing->outputPortsByKey.find(key);
    return it != m_editing->outputPortsByKey.end() ? it->second->getValue() : TKValue();
}

TKPortPtr TKPatch::cachedInputPort(const QString& key)
{
    std::lock_guard lock(m_editing->cacheLock);
    qsizetype position = m_editing->cachedKeys.lastIndexOf(key);
    if (position < 0) {
        const auto it = m_editing->inputPortsByKey.find(key);
        if (it == m_editing->inputPortsByKey.end())
            return nullptr;
        m_editing->cachedKeys.append(key);
        m_editing->cachedPorts.push_back(it->second);
        position = m_editing->cachedKeys.size() - 1;
    }
    if (position < static_cast<qsizetype>(m_editing->cachedPorts.size()))
        return m_editing->cachedPorts[static_cast<size_t>(position)];
    return nullptr;
}

TKPortPtr TKPatch::getPortForInputKey(const QString& key)
{
    return cachedInputPort(key);
}

double TKPatch::getDoubleValueForInputKey(const QString& key)
{
    const TKPortPtr port = cachedInputPort(key);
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
    if (!key)
        return defaultValue;
    return getDoubleValueForInputKey(*key);
}

// ---- Execution settings and evaluation state

void TKPatch::setNeedsExecution(bool needsExecution)
{
    m_needsExecution.store(needsExecution, std::memory_order_relaxed);
    if (!needsExecution)
        return;
    for (TKPatchPtr container = owner(); container; container = container->owner())
        container->m_needsExecution.store(true, std::memory_order_relaxed);
}

void TKPatch::setNeedsExecutionRecursively()
{
    setNeedsExecution(true);
    for (const TKPatchPtr& subnode : m_editing->subnodes)
        subnode->setNeedsExecutionRecursively();
}

void TKPatch::updateInputPorts(double)
{
}

bool TKPatch::didValueForInputKeyChange(const std::optional<QString>& key, double time, int64_t iteration)
{
    if (!key)
        return false;
    const auto it = m_editing->inputPortsByKey.find(*key);
    return it != m_editing->inputPortsByKey.end() && it->second->hasBeenUpdated(time, iteration);
}

void TKPatch::resetCaches()
{
    m_editing->proxyOutputPortsCache.reset();
    m_editing->consumerPatchesCache.reset();
    m_editing->clearPatchesIndexCache.reset();
    m_isTimeBasedPatchFlagCache.reset();
    m_timeBasedInputPortCache.reset();
}
