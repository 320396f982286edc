/*
 * Copies one input value to the output that an index selects and, when resetting is on, a reset
 * value to the others. The settings (output count, port class, reset flag) decide which ports
 * exist: each setter has the ports regenerated, and the key and attribute methods describe them
 * from the current settings. As ports are added, references to them are kept for execute, which
 * works through those references alone.
 */
#include "TKPatchDemultiplexer.h"

#include "TKCompositionImporterProtocol.h"
#include "TKImportErrorType.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKRoutingSettings.h"

namespace {

using C = TKCompositionConstants;
// Used both to build output keys and to parse them back in addOutputPort, so the two directions
// must share this one prefix.
const QString kOutputPrefix = QStringLiteral("Output ");

} // namespace

QString TKPatchDemultiplexer::localizedDescription()
{
    return QStringLiteral(
        "This patch implements a 1xN demultiplexer that forwards the current value on its unique input to a given output.\n\n"
        "The Demultiplexer has a single source input whose value is transmitted to the patch's output whose index "
        "matches the \"Destination Index\" input. The other outputs have their values unchanged, unless \"Use Reset "
        "Value\" is enabled in the patch's settings, in which case they are set to the \"reset value\".\n\n"
        "Note that by default the Demultiplexer input and outputs are virtual, meaning they can transmit any kind of "
        "values. For best performances, you should change whenever possible their type in the patch's settings to the "
        "type of the patch's output to which the Demultiplexer input is connected.");
}

QString TKPatchDemultiplexer::portKeyForOutputIndex(int64_t n)
{
    return TKRoutingSettings::countedPortKey(kOutputPrefix, n);
}

TKPatchDemultiplexer::TKPatchDemultiplexer() = default;

void TKPatchDemultiplexer::setOutputCount(int64_t count)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    // Stored before generatePorts, because the output keys and the index maximum are computed from
    // the count. A request for 2000 is kept as 1024 and one for -5 as 0.
    m_outputCount.store(std::clamp<int64_t>(count, 0, TKRoutingSettings::kMaximumPortCount), std::memory_order_relaxed);
    generatePorts();
    setNeedsExecution(true); // the new outputs hold nothing until the next execution
}

void TKPatchDemultiplexer::setResetOutputs(bool reset)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    m_resetOutputs.store(reset, std::memory_order_relaxed);
    // The flag decides whether the "Reset Value" input exists, so switching it changes the set of
    // ports and not only what execute does.
    generatePorts();
    setNeedsExecution(true); // the new outputs hold nothing until the next execution
}

QString TKPatchDemultiplexer::demultiplexerPortType() const
{
    return m_portClass.type();
}

void TKPatchDemultiplexer::setDemultiplexerPortType(const QString& type)
{
    notifyChanged(TKPatchProperty::other);
    // No lock is taken here: assign gets the patch and does the locked regeneration itself.
    m_portClass.assign(*this, type);
    setNeedsExecution(true); // the new outputs hold nothing until the next execution
}

std::optional<QStringList> TKPatchDemultiplexer::sortedPropertyInputPortKeys() const
{
    QStringList keys{DestinationIndexInputPortKey, InputInputPortKey};
    if (resetOutputs())
        keys << ResetValueInputPortKey;
    return keys;
}

std::optional<QStringList> TKPatchDemultiplexer::sortedPropertyOutputPortKeys() const
{
    QStringList keys;
    for (int64_t n = 0; n < outputCount(); ++n)
        keys << portKeyForOutputIndex(n);
    return keys;
}

TKDictionaryPtr TKPatchDemultiplexer::inputPortAttributes(const QString& key) const
{
    // With the default two outputs the maximum is 1. Execute clamps the index again, so the choice
    // of output does not rely on this attribute.
    if (key == DestinationIndexInputPortKey)
        return TKPortAttributes(key, C::TKPortTypeIndex).maximum(outputCount() - 1).defaultValue(int64_t(0));
    if (key == InputInputPortKey || key == ResetValueInputPortKey)
        return TKPortAttributes(key, demultiplexerPortType());
    return nullptr;
}

TKDictionaryPtr TKPatchDemultiplexer::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, demultiplexerPortType());
}

void TKPatchDemultiplexer::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, DestinationIndexInputPortKey, m_destinationInputPort);
    bindPort(port, InputInputPortKey, m_inputPort);
    bindPort(port, ResetValueInputPortKey, m_resetValueInputPort);
}

void TKPatchDemultiplexer::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    if (const int64_t n = TKRoutingSettings::countedPortIndex(kOutputPrefix, port->key()); n >= 0) {
        // Ports may arrive in any order: if output 4 comes first, the list grows to five slots and
        // 0 to 3 stay empty until their ports come. The list is never shortened here, so it can be
        // longer than the output count.
        if (size_t(n) >= m_outputPorts.size())
            m_outputPorts.resize(size_t(n) + 1);
        m_outputPorts[size_t(n)] = port;
    }
}

void TKPatchDemultiplexer::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // A missing port class is reported but does not end the set-up: the class stays as it was, and
    // the count and the base set-up still follow.
    if (const auto type = TKRoutingSettings::readPortClass(attributes, importer))
        setDemultiplexerPortType(*type);
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find Port Type of Demultiplexer patch."));
    if (const auto count = TKRoutingSettings::readPortCount(attributes, OutputCountKey, localizedName(), importer))
        setOutputCount(*count);
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchDemultiplexer::stateDictionary() const
{
    return TKDictionary::make({{C::TKCompositionPortClass, demultiplexerPortType()}, {OutputCountKey, outputCount()}});
}

bool TKPatchDemultiplexer::execute(double, int64_t, const TKFrameArguments&)
{
    // The list may hold more slots than there are outputs after the count was lowered, or fewer
    // while ports are missing; the smaller number keeps every access below in range.
    const int64_t count = std::min<int64_t>(outputCount(), int64_t(m_outputPorts.size()));
    const TKPortIndex* destination = m_destinationInputPort.get();
    // Raises the index to 0 first and then lowers it to the last output: with 3 outputs, 7 gives 2
    // and -4 gives 0. With no outputs the result is -1, which selects nothing. A missing index
    // port counts as 0.
    const int64_t d = std::min(std::max<int64_t>(destination ? destination->getIntValue() : 0, 0), count - 1);

    bool changed = false;
    if (resetOutputs()) {
        const TKPort* reset = m_resetValueInputPort.get();
        const TKValue resetValue = reset ? reset->getValue() : TKValue();
        for (int64_t j = 0; j < count; ++j) {
            TKPort* output = m_outputPorts[size_t(j)].get();
            // The selected output is skipped so that it does not pass through the reset value on
            // its way to the input's value.
            if (j != d && output && output->setValue(resetValue))
                changed = true;
        }
    }
    TKPort* output = d >= 0 ? m_outputPorts[size_t(d)].get() : nullptr;
    const TKPort* input = m_inputPort.get();
    // Kept in its own variable so that setValue runs even when a reset above already reported a
    // change; placed after || in the return it would be skipped. Without an input port the output
    // gets an empty value.
    const bool selectedChanged = output && output->setValue(input ? input->getValue() : TKValue());
    return changed || selectedChanged;
}
