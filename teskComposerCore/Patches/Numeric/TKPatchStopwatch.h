#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortNumber;

// A stop watch on patch time, worked by the rising edges of three Boolean inputs: start (or
// restart from 0 while running), stop, and reset (while stopped). "Time" is the time counted.
class TKPatchStopwatch : public TKPatch {
    TK_PATCH_CLASS(TKPatchStopwatch)
public:
    static inline const QString StartSignalInputPortKey = QStringLiteral("Start Signal");
    static inline const QString StopSignalInputPortKey = QStringLiteral("Stop Signal");
    static inline const QString ResetSignalInputPortKey = QStringLiteral("Reset Signal");
    static inline const QString TimeOutputPortKey = QStringLiteral("Time");

    // What one execution does, from the change of the signals it examines.
    enum class UpdateCases {
        none,
        startSignalChangedWhileRunning,
        startSignalChangedWhileIdle,
        stopSignalChanged,
        resetSignalChanged,
    };

    // The signal levels last recorded. One call examines at most one signal, the first of start,
    // stop and reset that differs from its record, and records it; an unexamined change is found
    // by a later call.
    struct UpdateValidator {
        bool startSignal = false;
        bool stopSignal = false;
        bool resetSignal = false;
        UpdateCases needsUpdate(bool start, bool stop, bool reset, bool running);
    };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stopwatch"); }
    static QString localizedName() { return QStringLiteral("Stop Watch"); }
    static QString localizedDescription();
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // t - startTime + accumulatedTime.
    double getElapsedTime(double t) const { return t - m_startTime + m_accumulatedTime; }

private:
    TKPortRef<TKPortBoolean> m_startSignalInputPort;
    TKPortRef<TKPortBoolean> m_stopSignalInputPort;
    TKPortRef<TKPortBoolean> m_resetSignalInputPort;
    TKPortRef<TKPortNumber> m_timeOutputPort;
    std::optional<UpdateValidator> m_updateValidator; // made at the first execution
    double m_startTime = 0.0; // 0 while stopped
    double m_accumulatedTime = 0.0; // counted by earlier runs
    double m_elapsedTime = 0.0;
    bool m_isRunning = false;
};
