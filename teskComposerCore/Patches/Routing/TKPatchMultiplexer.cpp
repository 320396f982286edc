/*
 * Copies the value of the data input that an index selects to a single output, and has only that
 * input evaluated. In each frame needsExecution first brings the index up to date, then reads it
 * to find which input to pull; execute later works out the same selection and hands the value on.
 * The input count and port class are settings whose setters have the ports regenerated, and the
 * add methods keep the references that both steps use.
 */
#include "TKPatchMultiplexer.h"

#include "TKCompositionImporterProtocol.h"
#include "TKImportErrorType.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKRoutingSettings.h"

namespace {

using C = TKCompositionConstants;
// Used both to build data input keys and to parse them back in addInputPort, so the two directions
// must share this one prefix.
const QString kInputPrefix = QStringLiteral("Input ");

} // namespace

QString TKPatchMultiplexer::localizedDescription()
{
    return QStringLiteral(
        "This patch implements a Nx1 multiplexer that forwards the current value of a given input to its unique output.\n\n"
        "Multiplexer is typically used to select dynamically one value among a set of values. All the values are "
        "available on the source inputs, each of them having an index. The value transmitted to the patch's output is "
        "the one from the input whose index matches the \"Source Index\" input.\n\n"
        "Note that by default the Multiplexer inputs and output are virtual, meaning they can transmit any kind of "
        "values. For best performances, you should change whenever possible their type in the patch's settings to the "
        "type of the input to which the Multiplexer output is connected.");
}

QString TKPatchMultiplexer::portKeyForInputIndex(int64_t n)
{
    return TKRoutingSettings::countedPortKey(kInputPrefix, n);
}

TKPatchMultiplexer::TKPatchMultiplexer()
{
    setHasSpecialInputPortsRequirements(true);
    // Each phase of needsExecution lists at most one port, so this single slot spares the list
    // from allocating during frames.
    m_portsToCheck.reserve(1);
}

void TKPatchMultiplexer::setInputCount(int64_t count)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    // Stored before generatePorts, because the input keys and the index maximum are computed from
    // the count.
    m_inputCount.store(std::clamp<int64_t>(count, 0, TKRoutingSettings::kMaximumPortCount), std::memory_order_relaxed);
    generatePorts();
    setNeedsExecution(true); // the new outputs hold nothing until the next execution
}

QString TKPatchMultiplexer::multiplexerPortType() const
{
    return m_portClass.type();
}

void TKPatchMultiplexer::setMultiplexerPortType(const QString& type)
{
    notifyChanged(TKPatchProperty::other);
    m_portClass.assign(*this, type);
    setNeedsExecution(true); // the new outputs hold nothing until the next execution
}

std::optional<QStringList> TKPatchMultiplexer::sortedPropertyInputPortKeys() const
{
    QStringList keys{IndexInputPortKey};
    for (int64_t n = 0; n < inputCount(); ++n)
        keys << portKeyForInputIndex(n);
    return keys;
}

std::optional<QStringList> TKPatchMultiplexer::sortedPropertyOutputPortKeys() const
{
    return QStringList{OutputPortKey};
}

TKDictionaryPtr TKPatchMultiplexer::inputPortAttributes(const QString& key) const
{
    // With the default two inputs the maximum is 1. getInputIndex clamps on its own, so the
    // selection does not rely on this attribute.
    if (key == IndexInputPortKey)
        return TKPortAttributes(key, C::TKPortTypeIndex).maximum(inputCount() - 1).defaultValue(int64_t(0));
    return TKPortAttributes(key, multiplexerPortType());
}

TKDictionaryPtr TKPatchMultiplexer::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, multiplexerPortType());
}

void TKPatchMultiplexer::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, IndexInputPortKey, m_indexInputPort);
    if (const int64_t n = TKRoutingSettings::countedPortIndex(kInputPrefix, port->key()); n >= 0) {
        // Grows the list to fit the index, so ports may arrive in any order and slots not yet
        // filled stay empty. It is never shortened here; after the count is lowered, getInputIndex
        // keeps the selection below the new count.
        if (size_t(n) >= m_dataInputPorts.size())
            m_dataInputPorts.resize(size_t(n) + 1);
        m_dataInputPorts[size_t(n)] = port;
    }
}

void TKPatchMultiplexer::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    if (port && port->key() == OutputPortKey)
        m_outputPort = port;
}

void TKPatchMultiplexer::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // A missing port class is reported but does not end the set-up: the class stays as it was, and
    // the count and the base set-up still follow.
    if (const auto type = TKRoutingSettings::readPortClass(attributes, importer))
        setMultiplexerPortType(*type);
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find Port Type of Multiplexer patch."));
    if (const auto count = TKRoutingSettings::readPortCount(attributes, InputCountKey, localizedName(), importer))
        setInputCount(*count);
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchMultiplexer::stateDictionary() const
{
    return TKDictionary::make({{C::TKCompositionPortClass, multiplexerPortType()}, {InputCountKey, inputCount()}});
}

int64_t TKPatchMultiplexer::getInputIndex() const
{
    const TKPortIndex* index = m_indexInputPort.get();
    const int64_t count = inputCount();
    const int64_t value = std::max<int64_t>(index ? index->getIntValue() : 0, 0);
    // With 3 inputs, 7 gives 2 and -4 gives 0. With no inputs the value 0 is not below the count,
    // so the result is -1, which callers must check before using it as a list position.
    return value < count ? value : count - 1;
}

TKPort* TKPatchMultiplexer::selectedInputPort() const
{
    const int64_t n = getInputIndex();
    // The size check is needed besides the sign check, since the count can exceed the number of
    // ports added so far. A slot without a port gives null as well.
    return n >= 0 && size_t(n) < m_dataInputPorts.size() ? m_dataInputPorts[size_t(n)].get() : nullptr;
}

bool TKPatchMultiplexer::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    // The phase and the port list must be set before the base call, which pulls the ports that
    // inputPortsToCheckForEvaluation returns.
    m_phase = needsExecutionValuationPhases::evaluateIndex;
    m_portsToCheck.clear();
    if (TKPortPtr index = m_indexInputPort.lock())
        m_portsToCheck.push_back(std::move(index));
    // Not returned early when true: the second phase must still run, or the selected input would
    // be stale when execute reads it.
    const bool indexChanged = TKPatch::needsExecution(time, iteration, arguments);

    // The index is up to date now: pull the one input it selects.
    m_phase = needsExecutionValuationPhases::evaluateInputPorts;
    m_portsToCheck.clear();
    // Read only after the first phase; earlier it would give the previous frame's index, and the
    // wrong input would be pulled. If the index moves from 0 to 2, input 2 is pulled in this same
    // frame.
    const int64_t n = getInputIndex();
    if (n >= 0 && size_t(n) < m_dataInputPorts.size()) {
        // The list holds the port itself and not a reference, so the selected port stays alive
        // until the next call clears the list.
        if (TKPortPtr selected = m_dataInputPorts[size_t(n)].lock())
            m_portsToCheck.push_back(std::move(selected));
    }
    // The list is empty when the index selects no port, and the base call then has no input to
    // pull.
    const bool inputChanged = TKPatch::needsExecution(time, iteration, arguments);
    return indexChanged || inputChanged;
}

bool TKPatchMultiplexer::execute(double, int64_t, const TKFrameArguments&)
{
    TKPort* output = m_outputPort.get();
    if (!output)
        return false;
    const TKPort* selected = selectedInputPort();
    // A missing selection writes an empty value instead of leaving the last one on the output.
    return output->setValue(selected ? selected->getValue() : TKValue());
}
