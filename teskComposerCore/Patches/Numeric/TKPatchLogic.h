#pragma once

#include "TKPatch.h"

#include <array>

class TKPortBoolean;
class TKPortIndex;

// Combines two Booleans with one of six operations chosen from a menu. The not operation ignores
// "Value2", which stays listed (and connectable) once the ports were generated with another
// operation, as they are when a patch is read or added.
class TKPatchLogic : public TKPatch {
    TK_PATCH_CLASS(TKPatchLogic)
public:
    static inline const QString Value1InputPortKey = QStringLiteral("Value1");
    static inline const QString OperationInputPortKey = QStringLiteral("Operation");
    static inline const QString Value2InputPortKey = QStringLiteral("Value2");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");

    // ("and", "or", "xor" and "not" are reserved words in C++.)
    enum class TKLogicType { And, Or, Xor, Not, Nand, Nxor };
    // Entry k is the operation of "Operation" index k, also for compositions imported from
    // Quartz Composer.
    static constexpr std::array<TKLogicType, 6> QCLogicOperationToTKLogicType{
        TKLogicType::And, TKLogicType::Or, TKLogicType::Xor, TKLogicType::Not, TKLogicType::Nand, TKLogicType::Nxor};

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.logic"); }
    static QString localizedName() { return QStringLiteral("Logic"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch performs a logic operation on two Boolean values and returns the result as a "
                              "Boolean.\n\nNote that in case of the \"NOT\" operation, the second operand is ignored.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;
    // Takes the current operation first: "Value2" is listed unless it is not.
    void generatePorts() override;

    // The operation of the "Operation" input, clamped to the menu; and without the port.
    TKLogicType getLogicType();
    // The operation of an "Operation" index, clamped to 0 ... 5.
    static TKLogicType logicType(int64_t operation);
    static bool apply(TKLogicType type, bool a, bool b);

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKLogicType m_tmpLogicType = TKLogicType::Not;
    TKPortRef<TKPortBoolean> m_value1InputPort;
    TKPortRef<TKPortBoolean> m_value2InputPort;
    TKPortRef<TKPortIndex> m_operationInputPort;
    TKPortRef<TKPortBoolean> m_resultOutputPort;
};
