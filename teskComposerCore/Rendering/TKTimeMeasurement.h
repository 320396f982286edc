#pragma once

#include "TKClock.h"

#include <QString>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Phases of composition evaluation that a time measurement can accumulate.
enum class TKDurationMeasurementKey {
    TKDurationCompleteCompositionCycle,
    TKDurationCompleteMetalCycle,
    TKDurationResetRenderFlags,
    TKDuration_NeedsExecution,
    TKDuration_EvaluateValue,
    TKDuration_EvaluateValue_Input,
    TKDuration_EvaluateValue_Output,
    TKDuration_Render,
    TKDuration_Execute,
    TKDuration_NeedsExecution_Section1,
    TKDuration_HasBeenUpdated,
    TKDuration_HasBeenUpdated_Inner,
};

inline constexpr std::array<TKDurationMeasurementKey, 12> TKDurationMeasurementKeyAllCases = {
    TKDurationMeasurementKey::TKDurationCompleteCompositionCycle,
    TKDurationMeasurementKey::TKDurationCompleteMetalCycle,
    TKDurationMeasurementKey::TKDurationResetRenderFlags,
    TKDurationMeasurementKey::TKDuration_NeedsExecution,
    TKDurationMeasurementKey::TKDuration_EvaluateValue,
    TKDurationMeasurementKey::TKDuration_EvaluateValue_Input,
    TKDurationMeasurementKey::TKDuration_EvaluateValue_Output,
    TKDurationMeasurementKey::TKDuration_Render,
    TKDurationMeasurementKey::TKDuration_Execute,
    TKDurationMeasurementKey::TKDuration_NeedsExecution_Section1,
    TKDurationMeasurementKey::TKDuration_HasBeenUpdated,
    TKDurationMeasurementKey::TKDuration_HasBeenUpdated_Inner,
};

// The raw value (with the trailing spaces that line up the report's columns).
QString TKDurationMeasurementKeyRawValue(TKDurationMeasurementKey key);
std::optional<TKDurationMeasurementKey> TKDurationMeasurementKeyFromRawValue(const QString& raw);

// Profiling instrument: per phase, the wall-clock time spent inside it (nested entries counted
// once), call counts and nesting depth, with a console report. Thread-safe: every operation is
// one critical section.
class TKTimeMeasurement {
public:
    enum class TKSortingOrder { ascending, descending };
    using Clock = TKClock::Function;

    // The clock defaults to TKClock (seconds, nanosecond resolution); tests inject their own.
    explicit TKTimeMeasurement(Clock clock = {});

    void startForKey(TKDurationMeasurementKey key);
    void stopForKey(TKDurationMeasurementKey key);
    void startCallCountForKey(TKDurationMeasurementKey key);

    std::optional<double> durationForKey(TKDurationMeasurementKey key) const;
    std::map<TKDurationMeasurementKey, double> durationsDictionary() const;
    std::vector<std::pair<TKDurationMeasurementKey, double>> durationsArrayAscending() const;
    std::vector<std::pair<TKDurationMeasurementKey, double>> durationsArrayDescending() const;

    // Prints the report, then zeroes every phase.
    void reset();
    // The console report.
    QString description() const;

    std::optional<TKDurationMeasurementKey> measurementReferenceInConsoleOutput;
    bool displayAbsoluteValuesInConsoleOutput = true;
    TKSortingOrder sortingOrderInConsoleOutput = TKSortingOrder::ascending;
    bool displayrecursionDepthInConsoleOutput = false;
    bool displaycallCountInConsoleOutput = true;
    int64_t absoluteDisplayDecimalPlaces = 5;
    int64_t relativeDisplayDecimalPlaces = 2;
    QString relativeDisplaySuffix = QStringLiteral("%");

private:
    double now() const;

    Clock m_clock;
    mutable std::mutex m_mutex;
    std::map<TKDurationMeasurementKey, double> m_durations;
    std::map<TKDurationMeasurementKey, double> m_startTimes;
    std::map<TKDurationMeasurementKey, int64_t> m_recursionDepth;
    std::map<TKDurationMeasurementKey, int64_t> m_callCount;
};
