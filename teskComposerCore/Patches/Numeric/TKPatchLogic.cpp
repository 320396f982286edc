/*
 * Evaluates a Boolean operation on one or two inputs, with the operation picked by index. The
 * operation is looked at twice for different purposes: generatePorts() takes a snapshot that
 * decides whether the second operand is listed, while execute() reads the port afresh, so a new
 * menu choice counts at once without new ports. Both ways go through logicType(), which makes any
 * index usable.
 */
#include "TKPatchLogic.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortIndex.h"

#include <algorithm>
#include <mutex>

namespace {

using C = TKCompositionConstants;

TKDictionaryPtr booleanTable(const QString& key)
{
    return TKPortAttributes(key, C::TKPortTypeBoolean).defaultValue(false);
}

const TKDictionaryPtr& operationTable()
{
    // The position of an item is the index that logicType() looks up, so the menu, its maximum and
    // the lookup array have to change together.
    static const TKDictionaryPtr table = TKPortAttributes(TKPatchLogic::OperationInputPortKey, C::TKPortTypeIndex)
                                             .defaultValue(0)
                                             .maximum(5)
                                             .menuItems({"and", "or", "xor", "not", "nand", "nxor"});
    return table;
}

} // namespace

std::optional<QStringList> TKPatchLogic::sortedPropertyInputPortKeys() const
{
    QStringList keys{Value1InputPortKey, OperationInputPortKey};
    // Uses the snapshot rather than the live input, so the list stays the same between two
    // generations. Until the first generation the snapshot is the not operation, and the second
    // operand is not listed.
    if (m_tmpLogicType != TKLogicType::Not)
        keys << Value2InputPortKey;
    return keys;
}

std::optional<QStringList> TKPatchLogic::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchLogic::inputPortAttributes(const QString& key) const
{
    // Any key other than the operation's gets a Boolean description, so an unknown key does not
    // yield null here.
    return key == OperationInputPortKey ? operationTable() : booleanTable(key);
}

TKDictionaryPtr TKPatchLogic::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeBoolean);
}

void TKPatchLogic::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, Value1InputPortKey, m_value1InputPort);
    bindPort(port, Value2InputPortKey, m_value2InputPort);
    bindPort(port, OperationInputPortKey, m_operationInputPort);
}

void TKPatchLogic::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

void TKPatchLogic::generatePorts()
{
    std::lock_guard graph(graphLock());
    // The snapshot has to come before the base generation, which would otherwise work with the key
    // list of the previous operation.
    m_tmpLogicType = getLogicType();
    TKPatch::generatePorts();
}

TKPatchLogic::TKLogicType TKPatchLogic::getLogicType()
{
    return logicType(getIntValueForInputKey(OperationInputPortKey));
}

TKPatchLogic::TKLogicType TKPatchLogic::logicType(int64_t operation)
{
    const int64_t last = static_cast<int64_t>(QCLogicOperationToTKLogicType.size()) - 1;
    // Clamping keeps the array access in range: -3 becomes 0 (and), 9 becomes 5 (nxor).
    return QCLogicOperationToTKLogicType[static_cast<size_t>(std::clamp<int64_t>(operation, 0, last))];
}

bool TKPatchLogic::apply(TKLogicType type, bool a, bool b)
{
    switch (type) {
    case TKLogicType::And: return a && b;
    case TKLogicType::Or: return a || b;
    case TKLogicType::Xor: return a != b;
    case TKLogicType::Not: return !a;
    case TKLogicType::Nand: return !(a && b);
    case TKLogicType::Nxor: return a == b;
    }
    return false;
}

bool TKPatchLogic::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortBoolean* value1 = m_value1InputPort.get();
    const TKPortIndex* operation = m_operationInputPort.get();
    TKPortBoolean* result = m_resultOutputPort.get();
    if (!value1 || !operation || !result)
        return false;
    // Without "Value2" (ports generated while the operation was not) it reads as false.
    const TKPortBoolean* value2 = m_value2InputPort.get();
    // With the first operand true and no second one, "or" gives true, "and" gives false and "nand"
    // gives true.
    const bool b = value2 && value2->getBoolValue();
    return result->setValue(apply(logicType(operation->getIntValue()), value1->getBoolValue(), b));
}
