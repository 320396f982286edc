/*
 * Accumulates wall-clock seconds, call counts and nesting depth per phase in four maps that share
 * one mutex, and turns them into a console report. A start at depth zero notes the clock, and the
 * stop that brings the depth back to zero adds the elapsed time, so a start needs its matching
 * stop before its time shows up. The constructor goes through reset(), which fills in every phase;
 * the stop and report code relies on those entries. Console output happens after the lock is
 * released, and the report works on a copy of the durations.
 */
#include "TKTimeMeasurement.h"

#include "TKLog.h"
#include "TKNumberText.h"

#include <algorithm>

namespace {

QString decimal(int64_t v) { return QString::number(static_cast<qlonglong>(v)); }

} // namespace

// An integer cast to the enum that matches no case falls through to the null string at the end.
QString TKDurationMeasurementKeyRawValue(TKDurationMeasurementKey key)
{
    switch (key) {
    case TKDurationMeasurementKey::TKDurationCompleteCompositionCycle: return QStringLiteral("CompleteCompositionCycle     ");
    case TKDurationMeasurementKey::TKDurationCompleteMetalCycle: return QStringLiteral("CompleteMetalCycle           ");
    case TKDurationMeasurementKey::TKDurationResetRenderFlags: return QStringLiteral("ResetRenderFlags             ");
    case TKDurationMeasurementKey::TKDuration_NeedsExecution: return QStringLiteral("NeedsExecution            ");
    case TKDurationMeasurementKey::TKDuration_EvaluateValue: return QStringLiteral("EvaluateValue            ");
    case TKDurationMeasurementKey::TKDuration_EvaluateValue_Input: return QStringLiteral("EvaluateValue_Input            ");
    case TKDurationMeasurementKey::TKDuration_EvaluateValue_Output: return QStringLiteral("EvaluateValue_Output            ");
    case TKDurationMeasurementKey::TKDuration_Render: return QStringLiteral("Render            ");
    case TKDurationMeasurementKey::TKDuration_Execute: return QStringLiteral("Execute            ");
    case TKDurationMeasurementKey::TKDuration_NeedsExecution_Section1: return QStringLiteral("NeedsExecution_Section1            ");
    case TKDurationMeasurementKey::TKDuration_HasBeenUpdated: return QStringLiteral("HasBeenUpdated            ");
    case TKDurationMeasurementKey::TKDuration_HasBeenUpdated_Inner: return QStringLiteral("HasBeenUpdated_Inner            ");
    }
    return QString();
}

// Searches by exact comparison, padding included: "Render" without its trailing spaces finds
// nothing and gives nullopt.
std::optional<TKDurationMeasurementKey> TKDurationMeasurementKeyFromRawValue(const QString& raw)
{
    for (TKDurationMeasurementKey key : TKDurationMeasurementKeyAllCases) {
        if (TKDurationMeasurementKeyRawValue(key) == raw)
            return key;
    }
    return std::nullopt;
}

// The first reset() runs on empty maps, so it prints a report without entries and then creates the
// zeroed entry of each phase.
TKTimeMeasurement::TKTimeMeasurement(Clock clock) : m_clock(std::move(clock))
{
    reset();
}

double TKTimeMeasurement::now() const
{
    return TKClock::now(m_clock);
}

void TKTimeMeasurement::startForKey(TKDurationMeasurementKey key)
{
    int64_t depth;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_recursionDepth.find(key);
        const int64_t previous = it != m_recursionDepth.end() ? it->second : 0;
        // Only the outermost start takes the time; a nested one would otherwise overwrite it and
        // lose the part already spent. Starts at 10 s and 11 s with stops at 12 s and 13 s take
        // the depth through 1, 2, 1, 0 and add 13 - 10 = 3 s once.
        if (previous == 0)
            m_startTimes[key] = now();
        depth = m_recursionDepth[key] = previous + 1;
    }
    if (displayrecursionDepthInConsoleOutput)
        TKPrintLine(QStringLiteral("START \t recursionDepthCounter: \t ") + TKDurationMeasurementKeyRawValue(key) +
                    QStringLiteral(" \t  ") + decimal(depth));
}

void TKTimeMeasurement::stopForKey(TKDurationMeasurementKey key)
{
    int64_t depth;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_recursionDepth.find(key);
        if (it == m_recursionDepth.end())
            return;
        depth = --it->second;
        // Inner stops leave the total alone. The clock is read before the lookups, so that they
        // are not part of the measured time.
        if (depth == 0) {
            const double stopTime = now();
            const auto start = m_startTimes.find(key);
            const auto duration = m_durations.find(key);
            if (start != m_startTimes.end() && duration != m_durations.end())
                duration->second += stopTime - start->second;
        }
    }
    if (displayrecursionDepthInConsoleOutput)
        TKPrintLine(QStringLiteral("STOP \t recursionDepthCounter: \t ") + TKDurationMeasurementKeyRawValue(key) +
                    QStringLiteral(" \t  ") + decimal(depth));
}

void TKTimeMeasurement::startCallCountForKey(TKDurationMeasurementKey key)
{
    std::lock_guard lock(m_mutex);
    m_callCount[key] += 1;
}

std::optional<double> TKTimeMeasurement::durationForKey(TKDurationMeasurementKey key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_durations.find(key);
    if (it == m_durations.end())
        return std::nullopt;
    return it->second;
}

std::map<TKDurationMeasurementKey, double> TKTimeMeasurement::durationsDictionary() const
{
    std::lock_guard lock(m_mutex);
    return m_durations;
}

// Sorts a copy, so the lock is not held meanwhile. The map yields phases in enum order and the
// sort is stable, so phases with equal times keep that order.
std::vector<std::pair<TKDurationMeasurementKey, double>> TKTimeMeasurement::durationsArrayAscending() const
{
    const auto durations = durationsDictionary();
    std::vector<std::pair<TKDurationMeasurementKey, double>> result(durations.begin(), durations.end());
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return result;
}

// Compares with > instead of reversing the ascending list, which would also reverse the order of
// equal times.
std::vector<std::pair<TKDurationMeasurementKey, double>> TKTimeMeasurement::durationsArrayDescending() const
{
    const auto durations = durationsDictionary();
    std::vector<std::pair<TKDurationMeasurementKey, double>> result(durations.begin(), durations.end());
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return result;
}

void TKTimeMeasurement::reset()
{
    // Must come before the lock below: description() takes m_mutex itself, and a std::mutex locked
    // twice by one thread deadlocks.
    TKPrintLine(description());
    std::map<TKDurationMeasurementKey, int64_t> counts;
    {
        std::lock_guard lock(m_mutex);
        // The counts are copied before they are zeroed, so that they can be printed once the lock
        // is released.
        counts = m_callCount;
        for (TKDurationMeasurementKey key : TKDurationMeasurementKeyAllCases) {
            m_durations[key] = 0.0;
            m_startTimes[key] = 0.0;
            m_recursionDepth[key] = 0;
            m_callCount[key] = 0;
        }
    }
    if (!displaycallCountInConsoleOutput)
        return;
    for (TKDurationMeasurementKey key : TKDurationMeasurementKeyAllCases) {
        const auto it = counts.find(key);
        // -100 marks a phase without an entry, as opposed to one counted zero times. It appears
        // for the reset() in the constructor, when the count map is still empty.
        const int64_t count = it != counts.end() ? it->second : -100;
        TKPrintLine(QStringLiteral("STOP \t callCounter: \t ") + TKDurationMeasurementKeyRawValue(key) +
                    QStringLiteral(" \t  ") + decimal(count));
    }
}

QString TKTimeMeasurement::description() const
{
    const auto entries = sortingOrderInConsoleOutput == TKSortingOrder::descending ? durationsArrayDescending()
                                                                                    : durationsArrayAscending();
    // One copy serves the marker and the relative section, so both use the same reference within a
    // report.
    const auto reference = measurementReferenceInConsoleOutput;
    const auto marker = [&](TKDurationMeasurementKey key) {
        return reference && *reference == key ? QStringLiteral("\t (Ref) \n") : QStringLiteral("\n");
    };
    QString text;
    if (displayAbsoluteValuesInConsoleOutput) {
        text += QStringLiteral("\nTKTimeMeasurement absolute: \n");
        for (const auto& [key, seconds] : entries)
            text += TKDurationMeasurementKeyRawValue(key) + QStringLiteral(" : \t ") +
                    TKFormatFixed(seconds, static_cast<int>(absoluteDisplayDecimalPlaces)) + QStringLiteral(" ") + marker(key);
    }
    // The relative section appears only when a reference phase is set, which is not so by default.
    // Each time is shown as a share of the reference's: 0.25 s against 0.5 s gives 0.25 * 100 /
    // 0.5 = 50.00 with two decimals, and the reference's own line gives 100.00.
    if (reference) {
        if (const auto total = durationForKey(*reference)) {
            text += QStringLiteral("\nTKTimeMeasurement relative: \n");
            for (const auto& [key, seconds] : entries)
                text += TKDurationMeasurementKeyRawValue(key) + QStringLiteral(" : \t ") +
                        TKFormatFixed(seconds * 100.0 / *total, static_cast<int>(relativeDisplayDecimalPlaces)) +
                        QStringLiteral(" ") + relativeDisplaySuffix + QStringLiteral(" ") + marker(key);
        }
    }
    return text;
}
