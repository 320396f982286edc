/*
 * Turns updates of one input into a boolean signal. The input's port class is held by m_portClass,
 * whose assignment remakes the ports; the add methods then bind the new ones for execute.
 * needsExecution lets the base class do its work first, and execute then asks the input whether it
 * was updated in this very evaluation.
 */
#include "TKPatchWatcher.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKRoutingSettings.h"

namespace {

using C = TKCompositionConstants;

} // namespace

TKPatchWatcher::TKPatchWatcher() = default;

QString TKPatchWatcher::watcherType() const
{
    return m_portClass.type();
}

void TKPatchWatcher::setWatcherType(const QString& type)
{
    m_portClass.assign(*this, type);
}

TKDictionaryPtr TKPatchWatcher::inputPortAttributes(const QString& key) const
{
    return key == InputPortKey ? TKPortAttributes(key, watcherType()).table() : nullptr;
}

TKDictionaryPtr TKPatchWatcher::outputPortAttributes(const QString& key) const
{
    return key == UpdatingSignalOutputPortKey ? TKPortAttributes(key, C::TKPortTypeBoolean).table() : nullptr;
}

void TKPatchWatcher::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    // The key is checked, so another port cannot displace the watched one.
    if (port && port->key() == InputPortKey)
        m_inputPort = port;
}

void TKPatchWatcher::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, UpdatingSignalOutputPortKey, m_updatingSignalOutputPort);
}

void TKPatchWatcher::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // The class is assigned before the base set-up, which therefore runs with the final ports in
    // place.
    if (const auto type = TKRoutingSettings::readPortClass(attributes, importer))
        setWatcherType(*type);
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchWatcher::stateDictionary() const
{
    return TKDictionary::make({{C::TKCompositionPortClass, watcherType()}});
}

bool TKPatchWatcher::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    // The base answer is dropped on purpose: the patch must also run when nothing changed, or a
    // signal once true would never fall back to false.
    TKPatch::needsExecution(time, iteration, arguments);
    return true;
}

bool TKPatchWatcher::execute(double time, int64_t iteration, const TKFrameArguments&)
{
    TKPortBoolean* signal = m_updatingSignalOutputPort.get();
    if (!signal)
        return false;
    TKPort* input = m_inputPort.get();
    // An update in iteration 5 gives true; iteration 6 without one gives false.
    return signal->setValue(TKValue(input && input->hasBeenUpdated(time, iteration)));
}
