/*
 * Accumulates a rate over time and writes the running sum to a number port. The sum, the previous
 * time and the previous reset signal carry over from one execution to the next, so the result
 * depends on the sequence of frames and not only on the current inputs. The time base decides
 * where the time comes from and whether the "Patch Time" port exists, and setTimeBase keeps the
 * two in step.
 */
#include "TKPatchIntegrator.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

// "Patch Time" must stay the first entry: with a local time base sortedPropertyInputPortKeys
// leaves it out by removing the first key.
const TKPortAttributeTables& integratorInputTables()
{
    using P = TKPatchIntegrator;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::PatchTimeInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(P::ValueInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(P::ResetSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

const TKPortAttributeTables& integratorOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchIntegrator::IntegratedValueOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

} // namespace

void TKPatchIntegrator::setTimeBase(int64_t timeBase)
{
    std::lock_guard lock(graphLock());
    // Stored before generatePorts, because the list of input keys depends on it.
    m_timeBase = timeBase;
    notifyChanged(TKPatchProperty::other);
    generatePorts();
}

std::optional<QStringList> TKPatchIntegrator::sortedPropertyInputPortKeys() const
{
    QStringList keys = integratorInputTables().keys();
    if (m_timeBase == 0)
        keys.removeFirst();
    return keys;
}

std::optional<QStringList> TKPatchIntegrator::sortedPropertyOutputPortKeys() const
{
    return integratorOutputTables().keys();
}

TKDictionaryPtr TKPatchIntegrator::inputPortAttributes(const QString& key) const
{
    return integratorInputTables().find(key);
}

TKDictionaryPtr TKPatchIntegrator::outputPortAttributes(const QString& key) const
{
    return integratorOutputTables().find(key);
}

void TKPatchIntegrator::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, PatchTimeInputPortKey, m_patchTimeInputPort);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
    bindPort(port, ResetSignalInputPortKey, m_resetSignalInputPort);
}

void TKPatchIntegrator::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, IntegratedValueOutputPortKey, m_integratedValueOutputPort);
}

void TKPatchIntegrator::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* timebase = attributes ? attributes->find(C::TKCompositionPatchTimebaseKey) : nullptr;
    // Integers other than 0 and 1 are ignored and leave the time base as it was.
    if (timebase && !timebase->isString() && timebase->isInteger()) {
        const int64_t stored = timebase->toInt64();
        if (stored == 0 || stored == 1)
            setTimeBase(stored);
    }
    TKPatch::setUp(attributes, importer);
    if (timebase && timebase->isString())
        setTimeBase(timebaseMode() == TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal ? 0 : 1);
}

// Writes the integer under the same key that setUp reads, so a stored time base comes back
// unchanged.
TKDictionaryPtr TKPatchIntegrator::stateDictionary() const
{
    return TKDictionary::make({{C::TKCompositionPatchTimebaseKey, m_timeBase}});
}

bool TKPatchIntegrator::execute(double time, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* value = m_valueInputPort.get();
    const TKPortBoolean* resetSignal = m_resetSignalInputPort.get();
    TKPortNumber* integratedValue = m_integratedValueOutputPort.get();
    if (!value || !resetSignal || !integratedValue)
        return false;
    const double v = value->getDoubleValue();
    const bool reset = resetSignal->getBoolValue();

    double t = time;
    if (m_timeBase != 0) {
        const TKPortNumber* patchTime = m_patchTimeInputPort.get();
        // "Patch Time" is not among the ports required above; while it is unbound, the time counts
        // as 0 and the execution goes on.
        t = patchTime ? patchTime->getDoubleValue() : 0.0;
    }
    // Without a previous time the frame takes its own, so a start at time 12 adds nothing instead
    // of 12 seconds' worth.
    if (m_lastTime == 0.0)
        m_lastTime = t;
    // The current value stands for the whole step: a value of 2 and a time going from 1.0 to 1.5
    // add 1.0. A time that runs backwards makes the step negative and takes the amount off again.
    m_integratedValue += (v / m_interval) * (t - m_lastTime);
    m_lastTime = t;

    // Runs after the addition, so a rising signal also clears this frame's share. A signal that
    // stays true does not hold the sum at 0; adding resumes with the next frame. The falling edge
    // is recorded too, or a second rise would go unnoticed.
    if (reset != m_formerResetSignal) {
        if (reset)
            m_integratedValue = 0.0;
        m_formerResetSignal = reset;
    }
    return integratedValue->setDoubleValue(m_integratedValue);
}
