#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortNumber;

// Moves a number from a start value to an end value over a duration along an easing curve, once,
// in a loop or in a mirrored loop. A change of any input begins a new run at that frame's time.
// The time is the parent's (timeBase 0, "local") or the patch's own "Time" input (timeBase 1,
// "external").
class TKPatchInterpolation : public TKPatch {
    TK_PATCH_CLASS(TKPatchInterpolation)
public:
    static inline const QString StartValueInputPortKey = QStringLiteral("Start Value");
    static inline const QString EndValueInputPortKey = QStringLiteral("End Value");
    static inline const QString DurationInputPortKey = QStringLiteral("Duration");
    static inline const QString TensionInputPortKey = QStringLiteral("Tension");
    static inline const QString RepeatModeInputPortKey = QStringLiteral("Repeat Mode");
    static inline const QString InterpolationTypeInputPortKey = QStringLiteral("Interpolation");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");
    // Settings key under which the settings writer stores timeBase (the reader takes the record's
    // "timebase" string).
    static inline const QString TimeBaseKey = QStringLiteral("timeBase");

    enum RepeatMode : int64_t { None = 0, Loop, MirroredLoop, MirroredLoopOnce };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.interpolation"); }
    static QString localizedName() { return QStringLiteral("Interpolation"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch interpolates between two numerical values over time.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // 0 local, 1 external. Every assignment sets the time and timebase modes and generates the
    // ports again ("Time" comes or goes; "Result" stays the same port).
    int64_t timeBase() const { return m_timeBase; }
    void setTimeBase(int64_t timeBase);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;
    // Keeps the "Result" port that is there: its connections, publication and value stay.
    void replaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort) override;

    // A record's "timebase" string sets timeBase (parent 0, local 0, external 1) before the base
    // set-up, so that a stored "Time" value finds its port.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The elapsed time of a run as the repeat mode folds it, for a duration d.
    static double foldedElapsedTime(double elapsed, double d, int64_t repeatMode);

private:
    TKPortRef<TKPortNumber> m_startValueInputPort;
    TKPortRef<TKPortNumber> m_endValueInputPort;
    TKPortRef<TKPortNumber> m_durationInputPort;
    TKPortRef<TKPortNumber> m_tensionInputPort;
    TKPortRef<TKPortIndex> m_repeatModeInputPort;
    TKPortRef<TKPortIndex> m_interpolationTypeInputPort;
    TKPortRef<TKPortNumber> m_resultOutputPort;

    // The current run: its start time and the inputs it began with.
    float m_interpolatedValue = 0.0f;
    double m_startInterpolationTime = 0.0;
    double m_startValue = 0.0;
    double m_endValue = 0.0;
    double m_duration = 0.0;
    double m_tension = 0.0;
    int64_t m_interpolationType = 0;
    int64_t m_repeatMode = 0;
    int64_t m_timeBase = 0;
};
