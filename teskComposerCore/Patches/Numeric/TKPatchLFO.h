#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortNumber;

// Wave generator: one number per frame as a periodic function of the patch time (sine, cosine,
// triangle, square, rising and falling sawtooth, pulse of adjustable width, or a stepped
// pseudo-random wave). No state between frames.
class TKPatchLFO : public TKPatch {
    TK_PATCH_CLASS(TKPatchLFO)
public:
    static inline const QString TypeInputPortKey = QStringLiteral("Type");
    static inline const QString PeriodInputPortKey = QStringLiteral("Period");
    static inline const QString PhaseInputPortKey = QStringLiteral("Phase");
    static inline const QString AmplitudeInputPortKey = QStringLiteral("Amplitude");
    static inline const QString OffsetInputPortKey = QStringLiteral("Offset");
    static inline const QString PWMRatioInputPortKey = QStringLiteral("PWM Ratio");
    static inline const QString ValueOutputPortKey = QStringLiteral("Value");

    enum Waveform : int64_t { Sin = 0, Cos, Triangle, Square, SawtoothUp, SawtoothDown, PWM, Random };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.lfo"); }
    static QString localizedName() { return QStringLiteral("Wavegenerator (LFO)"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The waveform sample w (before amplitude and offset) of waveform k at time t.
    static double waveSample(int64_t k, double t, double period, double phase, double pwmRatio);

private:
    TKPortRef<TKPortIndex> m_typeInputPort;
    TKPortRef<TKPortNumber> m_periodInputPort;
    TKPortRef<TKPortNumber> m_phaseInputPort;
    TKPortRef<TKPortNumber> m_amplitudeInputPort;
    TKPortRef<TKPortNumber> m_offsetInputPort;
    TKPortRef<TKPortNumber> m_pwmRatioInputPort;
    TKPortRef<TKPortNumber> m_valueOutputPort;
};
