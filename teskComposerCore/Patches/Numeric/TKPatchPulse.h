#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortIndex;

// True on "Pulse" for one execution after each change of "Input Signal" that the detection mode
// selects (rise, fall or both); false otherwise.
class TKPatchPulse : public TKPatch {
    TK_PATCH_CLASS(TKPatchPulse)
public:
    static inline const QString InputSignalInputPortKey = QStringLiteral("Input Signal");
    static inline const QString DetectionModeInputPortKey = QStringLiteral("Detection Mode");
    static inline const QString PulseOutputPortKey = QStringLiteral("Pulse");

    enum DetectionMode : int64_t { LeadingEdge = 0, TrailingEdge, Both };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.pulse"); }
    static QString localizedName() { return QStringLiteral("Pulse"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Generates a pulse for a duration of a single frame whenever the input signal changes "
                              "according to detection mode.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    // Any key: a Boolean port of that name.
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Pulls the inputs and always answers true: every evaluation executes, which is what brings
    // the output back to false after a pulse.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // Whether a change from the last signal to this one makes a pulse in the mode (clamped to
    // 0...2).
    static bool isPulse(int64_t detectionMode, bool lastSignal, bool signal);

private:
    TKPortRef<TKPortBoolean> m_inputSignalInputPort;
    TKPortRef<TKPortIndex> m_detectionModeInputPort;
    TKPortRef<TKPortBoolean> m_pulseOutputPort;
    bool m_lastSignal = false;
};
