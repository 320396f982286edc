/*
 * Keeps a running count driven by three boolean inputs and writes it to a number port. On
 * execution the inputs are compared with the triple that the validator remembers, and the count is
 * touched only when that triple differs; the output is written in either case. The count lives in
 * the patch, which also offers it as the default value of its output port.
 */
#include "TKPatchCounter.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"

#include <limits>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& counterInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchCounter::IncreasingSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
        TKPortAttributes(TKPatchCounter::DecreasingSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
        TKPortAttributes(TKPatchCounter::ResetSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

} // namespace

bool TKPatchCounter::UpdateValidator::needsUpdate(bool increasing, bool decreasing, bool reset)
{
    // The triple is compared and stored as a whole, so inputs that hold steady leave the count
    // alone from the next call on.
    if (increasing == increasingBool && decreasing == decreasingBool && reset == resetBool)
        return false;
    increasingBool = increasing;
    decreasingBool = decreasing;
    resetBool = reset;
    return true;
}

std::optional<QStringList> TKPatchCounter::sortedPropertyInputPortKeys() const
{
    return counterInputTables().keys();
}

std::optional<QStringList> TKPatchCounter::sortedPropertyOutputPortKeys() const
{
    return QStringList{CountOutputPortKey};
}

TKDictionaryPtr TKPatchCounter::inputPortAttributes(const QString& key) const
{
    return counterInputTables().find(key);
}

// The attributes are made anew on each call instead of coming from a static table, because the
// default is the count at that moment. Any other key gives null.
TKDictionaryPtr TKPatchCounter::outputPortAttributes(const QString& key) const
{
    if (key != CountOutputPortKey)
        return nullptr;
    return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(m_counter);
}

void TKPatchCounter::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, IncreasingSignalInputPortKey, m_increasingSignalInputPort);
    bindPort(port, DecreasingSignalInputPortKey, m_decreasingSignalInputPort);
    bindPort(port, ResetSignalInputPortKey, m_resetSignalInputPort);
}

void TKPatchCounter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, CountOutputPortKey, m_countOutputPort);
}

bool TKPatchCounter::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortBoolean* increasing = m_increasingSignalInputPort.get();
    const TKPortBoolean* decreasing = m_decreasingSignalInputPort.get();
    const TKPortBoolean* reset = m_resetSignalInputPort.get();
    TKPortNumber* count = m_countOutputPort.get();
    if (!increasing || !decreasing || !reset || !count)
        return false;

    const bool up = increasing->getBoolValue();
    const bool down = decreasing->getBoolValue();
    const bool zero = reset->getBoolValue();
    // A new validator holds three false values, so a signal that is already true at the first
    // execution counts as a change.
    if (!m_updateValidator)
        m_updateValidator = UpdateValidator{};
    if (m_updateValidator->needsUpdate(up, down, zero)) {
        // The order matters at 0: with up and down both true the count goes to 1 and back to 0,
        // while decreasing first would be stopped at 0 and end at 1.
        if (up && m_counter < std::numeric_limits<int64_t>::max())
            ++m_counter;
        if (down && m_counter > 0)
            --m_counter;
        if (zero)
            m_counter = 0;
    }
    // The port takes a double, which holds whole numbers exactly up to 2^53; larger counts may be
    // rounded on output.
    return count->setDoubleValue(double(m_counter));
}
