#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortNumber;

// An integer count from 0 up to the largest 64-bit integer. Whenever any of the three signals
// changed since the last execution, every signal that is true acts, in the order increase,
// decrease, reset; so each signal counts its rises.
class TKPatchCounter : public TKPatch {
    TK_PATCH_CLASS(TKPatchCounter)
public:
    static inline const QString IncreasingSignalInputPortKey = QStringLiteral("Increasing Signal");
    static inline const QString DecreasingSignalInputPortKey = QStringLiteral("Decreasing Signal");
    static inline const QString ResetSignalInputPortKey = QStringLiteral("Reset Signal");
    static inline const QString CountOutputPortKey = QStringLiteral("Count");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.counter"); }
    static QString localizedName() { return QStringLiteral("Counter"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch has an internal counter with an initial value of 0, which is incremented by 1 "
                              "(or decremented by 1) each time the respective signal changes from false to true");
    }

    int64_t counter() const { return m_counter; }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    // "Count" defaults to the current count.
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // The signals seen at the last execution.
    struct UpdateValidator {
        bool increasingBool = false;
        bool decreasingBool = false;
        bool resetBool = false;
        // False when all three are as recorded; else records them and answers true.
        bool needsUpdate(bool increasing, bool decreasing, bool reset);
    };

    TKPortRef<TKPortBoolean> m_increasingSignalInputPort;
    TKPortRef<TKPortBoolean> m_decreasingSignalInputPort;
    TKPortRef<TKPortBoolean> m_resetSignalInputPort;
    TKPortRef<TKPortNumber> m_countOutputPort;
    int64_t m_counter = 0;
    std::optional<UpdateValidator> m_updateValidator; // made at the first execution
};
