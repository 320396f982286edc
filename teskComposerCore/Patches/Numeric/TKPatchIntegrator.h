#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortNumber;

// Sums "Value", a rate per second, over time: each frame adds the value times the time since
// the previous frame (the first frame only records its time). A rising "Reset Signal" sets the
// sum to 0. The time is the patch time (timeBase 0, "local") or the "Patch Time" input
// (timeBase 1, "external").
class TKPatchIntegrator : public TKPatch {
    TK_PATCH_CLASS(TKPatchIntegrator)
public:
    static inline const QString PatchTimeInputPortKey = QStringLiteral("Patch Time");
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString ResetSignalInputPortKey = QStringLiteral("Reset Signal");
    static inline const QString IntegratedValueOutputPortKey = QStringLiteral("Integrated Value");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.integrator"); }
    static QString localizedName() { return QStringLiteral("Integrator"); }
    static QString localizedDescription() { return QStringLiteral("This patch integrates a numerical Value over Time."); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // 0 local, 1 external (any other non-zero value counts as external). Every assignment
    // generates the ports again, adding or removing "Patch Time".
    int64_t timeBase() const { return m_timeBase; }
    void setTimeBase(int64_t timeBase);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // timeBase from the settings' "timebase": the integer 0 or 1 the settings writer stores (read
    // before the base set-up, so that a stored "Patch Time" value finds its port), or a timebase
    // string (parent 1, local 0, external 1, from the mode the base set-up read).
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_patchTimeInputPort;
    TKPortRef<TKPortNumber> m_valueInputPort;
    TKPortRef<TKPortBoolean> m_resetSignalInputPort;
    TKPortRef<TKPortNumber> m_integratedValueOutputPort;
    double m_integratedValue = 0.0;
    double m_lastTime = 0.0; // 0: no previous frame
    bool m_formerResetSignal = false;
    int64_t m_timeBase = 0;
    const double m_interval = 1.0; // divisor of the rate
};
