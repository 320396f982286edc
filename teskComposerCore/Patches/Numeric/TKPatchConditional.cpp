/*
 * Decides whether one number is equal to, above or below another and publishes the answer as a
 * boolean. Static tables describe the ports, and addInputPort and addOutputPort bind the ones that
 * execute later reads and writes. On execution the menu index becomes a case of allCases, and
 * evaluate, which uses no patch state, compares the values. The order of allCases ties the menu
 * text to the case, so reordering it changes what a given index means.
 */
#include "TKPatchConditional.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <algorithm>

namespace {

using C = TKCompositionConstants;

// Built once, at the first call, and shared by all patches of this class. The maximum of 5 is the
// last index of allCases and has to move with it when a case is added.
const TKPortAttributeTables& conditionalInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchConditional::FirstValueInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchConditional::ConditionInputPortKey, C::TKPortTypeIndex)
            .defaultValue(0)
            .maximum(5)
            .menuItems(TKPatchConditional::stringArray()),
        TKPortAttributes(TKPatchConditional::SecondValueInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(TKPatchConditional::ToleranceInputPortKey, C::TKPortTypeNumber).defaultValue(0),
    };
    return tables;
}

const TKPortAttributeTables& conditionalOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchConditional::ResultOutputPortKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

} // namespace

// The empty string after the switch is reached only by a value outside the enumerators, since each
// named case returns its own text.
QString TKPatchConditional::rawValue(Conditions condition)
{
    switch (condition) {
    case Conditions::IsEqual: return QStringLiteral("Is Equal");
    case Conditions::IsNotEqual: return QStringLiteral("Is Not Equal");
    case Conditions::IsGreaterThan: return QStringLiteral("Is Greater Than");
    case Conditions::IsLowerThan: return QStringLiteral("Is Lower Than");
    case Conditions::IsGreaterThanOrEqualTo: return QStringLiteral("Is Greater Than or Equal To");
    case Conditions::IsLowerThanOrEqualTo: return QStringLiteral("Is Lower Than or Equal To");
    }
    return QString();
}

QStringList TKPatchConditional::stringArray()
{
    QStringList items;
    for (const Conditions condition : allCases)
        items << rawValue(condition);
    return items;
}

// Clamping as a signed 64-bit number keeps a negative index from becoming a huge size_t: -3 gives
// position 0, Is Equal, and 9 gives position 5, Is Lower Than or Equal To.
TKPatchConditional::Conditions TKPatchConditional::conditionAtIndex(int64_t index)
{
    return allCases[static_cast<size_t>(std::clamp<int64_t>(index, 0, allCases.size() - 1))];
}

std::optional<TKPatchConditional::Conditions> TKPatchConditional::conditionFromRawValue(const QString& text)
{
    // The comparison is exact and case-sensitive, so "is equal" finds no case.
    for (const Conditions condition : allCases) {
        if (rawValue(condition) == text)
            return condition;
    }
    return std::nullopt;
}

std::optional<QStringList> TKPatchConditional::sortedPropertyInputPortKeys() const
{
    return conditionalInputTables().keys();
}

std::optional<QStringList> TKPatchConditional::sortedPropertyOutputPortKeys() const
{
    return conditionalOutputTables().keys();
}

TKDictionaryPtr TKPatchConditional::inputPortAttributes(const QString& key) const
{
    return conditionalInputTables().find(key);
}

TKDictionaryPtr TKPatchConditional::outputPortAttributes(const QString& key) const
{
    return conditionalOutputTables().find(key);
}

void TKPatchConditional::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, FirstValueInputPortKey, m_firstValueInputPort);
    bindPort(port, SecondValueInputPortKey, m_secondValueInputPort);
    bindPort(port, ConditionInputPortKey, m_conditionInputPort);
    bindPort(port, ToleranceInputPortKey, m_toleranceInputPort);
}

void TKPatchConditional::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

bool TKPatchConditional::evaluate(Conditions condition, double first, double second, double tolerance)
{
    // With second 10 and tolerance 0.5 the band runs from 9.5 to 10.5, both edges included. A
    // first value of 10.2 is equal but meets neither "or Equal To" condition, as these begin at
    // the edges; 10.5 meets both Is Equal and Is Greater Than or Equal To. A tolerance of -0.5
    // swaps the edges, and then no value lies in the band.
    const double lower = second - tolerance;
    const double upper = second + tolerance;
    const bool inBand = lower <= first && first <= upper;
    switch (condition) {
    case Conditions::IsEqual: return inBand;
    case Conditions::IsNotEqual: return !inBand;
    case Conditions::IsGreaterThan: return first > upper;
    case Conditions::IsLowerThan: return first < lower;
    case Conditions::IsGreaterThanOrEqualTo: return first >= upper;
    case Conditions::IsLowerThanOrEqualTo: return first <= lower;
    }
    return false;
}

bool TKPatchConditional::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* first = m_firstValueInputPort.get();
    const TKPortNumber* second = m_secondValueInputPort.get();
    const TKPortNumber* tolerance = m_toleranceInputPort.get();
    const TKPortIndex* condition = m_conditionInputPort.get();
    TKPortBoolean* result = m_resultOutputPort.get();
    // One unbound port is enough to end the execution with false, before the output is touched.
    if (!first || !second || !tolerance || !condition || !result)
        return false;
    return result->setValue(evaluate(conditionAtIndex(condition->getIntValue()), first->getDoubleValue(),
                                     second->getDoubleValue(), tolerance->getDoubleValue()));
}
