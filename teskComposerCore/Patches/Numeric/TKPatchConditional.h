#pragma once

#include "TKPatch.h"

#include <array>

class TKPortBoolean;
class TKPortIndex;
class TKPortNumber;

// Compares two numbers with one of six conditions and a tolerance band around the second number:
// equality holds inside the band, each ordering is measured from the band's edge on its side.
class TKPatchConditional : public TKPatch {
    TK_PATCH_CLASS(TKPatchConditional)
public:
    static inline const QString FirstValueInputPortKey = QStringLiteral("First Value");
    static inline const QString SecondValueInputPortKey = QStringLiteral("Second Value");
    static inline const QString ConditionInputPortKey = QStringLiteral("Condition");
    static inline const QString ToleranceInputPortKey = QStringLiteral("Tolerance");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");

    // The menu of "Condition", index k naming case k; rawValue() gives the menu text.
    enum class Conditions {
        IsEqual,
        IsNotEqual,
        IsGreaterThan,
        IsLowerThan,
        IsGreaterThanOrEqualTo,
        IsLowerThanOrEqualTo,
    };
    static constexpr std::array<Conditions, 6> allCases{
        Conditions::IsEqual,     Conditions::IsNotEqual,             Conditions::IsGreaterThan,
        Conditions::IsLowerThan, Conditions::IsGreaterThanOrEqualTo, Conditions::IsLowerThanOrEqualTo};
    static QString rawValue(Conditions condition);
    // The raw values of allCases, in order.
    static QStringList stringArray();
    // The case at a position of allCases, the position clamped to 0 ... 5.
    static Conditions conditionAtIndex(int64_t index);
    // The case of a raw value; none for any other text.
    static std::optional<Conditions> conditionFromRawValue(const QString& rawValue);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.conditional"); }
    static QString localizedName() { return QStringLiteral("Conditional"); }
    static QString localizedDescription()
    {
        return QStringLiteral(
            "Compares two numerical values using a condition and a tolerance, then outputs the result as a boolean.");
    }

    TKPlugInExecutionMode executionMode() const override { return TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor; }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Whether first meets the condition against the band second - tolerance ... second +
    // tolerance, used as computed (also when it is inverted or NaN): ordered comparisons, so a
    // NaN first value meets only "Is Not Equal".
    static bool evaluate(Conditions condition, double first, double second, double tolerance);

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_firstValueInputPort;
    TKPortRef<TKPortNumber> m_secondValueInputPort;
    TKPortRef<TKPortIndex> m_conditionInputPort;
    TKPortRef<TKPortNumber> m_toleranceInputPort;
    TKPortRef<TKPortBoolean> m_resultOutputPort;
};
