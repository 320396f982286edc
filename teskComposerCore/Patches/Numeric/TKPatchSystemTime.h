#pragma once

#include "TKPatch.h"

#include <chrono>
#include <functional>

class TKPortNumber;

// The wall-clock time in seconds since 2001-01-01 00:00:00 UTC, read afresh in every frame; the
// patch time does not matter (an external "Time" input changes nothing).
class TKPatchSystemTime : public TKPatch {
    TK_PATCH_CLASS(TKPatchSystemTime)
public:
    static inline const QString TimeOutputPortKey = QStringLiteral("Time");

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.systemtime"); }
    static QString localizedName() { return QStringLiteral("System Time"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch returns the current absolute time expressed in seconds since the reference date "
                              "of January 1st 2001 GMT (\"system time\").\n\nYou can use the Date Formatter patch to "
                              "convert a system time to a formatted string.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{TimeOutputPortKey}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addOutputPort(const TKPortPtr& port) override;

    // The clock the patch reads (none: the system clock). Takes the graph lock.
    void setClock(Clock clock);
    // Seconds from 2001-01-01 00:00:00 UTC to the time point (negative before it).
    static double timeIntervalSinceReferenceDate(std::chrono::system_clock::time_point time);

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_timeOutputPort;
    Clock m_clock;
};
