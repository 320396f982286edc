#pragma once

#include "TKPatch.h"

#include <functional>

class TKPortNumber;

// Random numbers between Min and Max. Below a variability of about 0.547 (and above 0) it draws
// a target at a regular interval of patch time and eases the output from the previous target to
// it with a smooth step; otherwise every frame gets a fresh number.
class TKPatchRandom : public TKPatch {
    TK_PATCH_CLASS(TKPatchRandom)
public:
    static inline const QString MinInputPortKey = QStringLiteral("Min");
    static inline const QString MaxInputPortKey = QStringLiteral("Max");
    static inline const QString ValueOutputPortKey = QStringLiteral("Value");
    // Settings key of variability.
    static inline const QString VariabilityKey = QStringLiteral("variability");

    // A uniform draw from the closed range [low, high]; called with finite bounds, low <= high,
    // and a finite width.
    using RandomSource = std::function<double(double low, double high)>;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.random"); }
    static QString localizedName() { return QStringLiteral("Random"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch generates random values in a given range.\n\t\t\n"
                              "The variability of the generated random values can be set in the patch's settings.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}

    // The setting: sets the interval between targets (any value; the inspector offers 0...1).
    double variability() const { return m_variability; }
    void setVariability(double variability);
    // Where the draws come from; none restores the system source.
    void setRandomSource(RandomSource source);
    // The system source: a 64-bit Mersenne twister per thread, seeded from the system's entropy.
    static double systemUniform(double low, double high);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "variability" (a number; a missing one is reported), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The first of the steps of interval from `from` that is at or after t; `from` itself when
    // it is already there.
    static double firstStepReaching(double from, double t, double interval);

private:
    // A draw between the bounds, in either order; Min itself when they are not finite or their
    // width overflows.
    double draw(double min, double max) const;

    TKPortRef<TKPortNumber> m_minInputPort;
    TKPortRef<TKPortNumber> m_maxInputPort;
    TKPortRef<TKPortNumber> m_valueOutputPort;
    double m_variability = 0.5;
    double m_targetValue = 0.0;
    double m_targetTime = 0.0; // 0: no segment yet
    double m_startValue = 0.0;
    double m_startTime = 0.0;
    double m_oldVariability = -1.0;
    RandomSource m_randomSource;
};
