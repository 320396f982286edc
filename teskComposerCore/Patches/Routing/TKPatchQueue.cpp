/*
 * Collects incoming values in a list of limited length and outputs a fresh copy of it at each
 * execution. The four inputs are described by one table, and the add methods bind the ports to the
 * references that execute needs. In each frame needsExecution pulls the inputs and decides whether
 * to run; execute then clears, appends and trims, in that order.
 */
#include "TKPatchQueue.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortGeneric.h"
#include "TKPortIndex.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

namespace {

using C = TKCompositionConstants;

// Built once, on the first call, and shared by all patches of this class. The key list and the
// attribute lookup both read it, so an input added here appears in both.
const TKPortAttributeTables& queueInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchQueue::ValueInputPortKey, C::TKPortTypeGeneric),
        TKPortAttributes(TKPatchQueue::SizeInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(10)),
        TKPortAttributes(TKPatchQueue::FillingInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
        TKPortAttributes(TKPatchQueue::ResetSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

} // namespace

QString TKPatchQueue::localizedDescription()
{
    return QStringLiteral("This patch implements a queue of an arbitrary size and which accepts any kind of values.\n\n"
                          "Note that only non-null values can be put in the queue.");
}

void TKPatchQueue::setContinously(bool continously)
{
    GraphLock graph(*this);
    m_continously.store(continously, std::memory_order_relaxed);
}

std::optional<QStringList> TKPatchQueue::sortedPropertyInputPortKeys() const
{
    return queueInputTables().keys();
}

std::optional<QStringList> TKPatchQueue::sortedPropertyOutputPortKeys() const
{
    return QStringList{QueueOutputPortKey};
}

TKDictionaryPtr TKPatchQueue::inputPortAttributes(const QString& key) const
{
    return queueInputTables().find(key);
}

TKDictionaryPtr TKPatchQueue::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeStructure);
}

void TKPatchQueue::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
    bindPort(port, SizeInputPortKey, m_sizeInputPort);
    bindPort(port, FillingInputPortKey, m_fillingInputPort);
    bindPort(port, ResetSignalInputPortKey, m_resetSignalInputPort);
}

void TKPatchQueue::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, QueueOutputPortKey, m_queueOutputPort);
}

void TKPatchQueue::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* stored = attributes ? attributes->find(ContinouslyKey) : nullptr;
    // A stored value that is not a Boolean is treated like an absent one and turns the setting on.
    setContinously(stored && stored->isBoolean() ? stored->toBool() : true);
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchQueue::stateDictionary() const
{
    return TKDictionary::make({{ContinouslyKey, continously()}});
}

bool TKPatchQueue::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    // Called before the setting is tested, because continously() || ... would skip the base call
    // and leave the inputs unpulled.
    const bool changed = TKPatch::needsExecution(time, iteration, arguments);
    return changed || continously();
}

bool TKPatchQueue::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortGeneric* value = m_valueInputPort.get();
    const TKPortIndex* size = m_sizeInputPort.get();
    const TKPortBoolean* filling = m_fillingInputPort.get();
    const TKPortBoolean* reset = m_resetSignalInputPort.get();
    TKPortStructure* queue = m_queueOutputPort.get();
    // Unless all five ports are bound, nothing happens, and the list keeps its values.
    if (!value || !size || !filling || !reset || !queue)
        return false;

    // Clearing comes before appending, so with reset and filling both on the list ends up with
    // just the current value.
    if (reset->getBoolValue())
        m_queue.clear();
    // The append does not ask which input changed: a new queue size alone also adds the current
    // value once more.
    if (TKValue current = value->getValue(); !current.isNone() && filling->getBoolValue())
        m_queue.push_back(std::move(current));
    const auto capacity = size_t(std::max<int64_t>(size->getIntValue(), 0));
    // A loop, since the size can drop by more than one: going from 10 to 3 removes all but the
    // newest three. A size of 0 or less empties the list.
    while (m_queue.size() > capacity)
        m_queue.pop_front();

    auto structure = std::make_shared<TKStructure>();
    structure->setStructureArray(std::make_shared<TKArray>(m_queue.begin(), m_queue.end()));
    return queue->setValue(TKValue(std::move(structure)));
}
