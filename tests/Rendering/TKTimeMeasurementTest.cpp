/*
 * Tests the phase timer by driving it with a clock that the tests set by hand, so that durations
 * come out as exact numbers instead of depending on real time. Results are checked in two ways:
 * through durationForKey and description, and through the lines the timer prints, which a
 * TKPrintCapture created before the timer collects. The expected strings include their padding, so
 * changing a key's spaces or a print format breaks them.
 */
#include "TKLog.h"
#include "TKTimeMeasurement.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Shared by all the tests and not put back between them, so a test that depends on the time sets
// it before its first start.
double g_now = 0.0;
double fakeClock() { return g_now; }

using K = TKDurationMeasurementKey;

TEST(TKTimeMeasurement, RawValuesKeepTheirSpaces)
{
    EXPECT_EQ(TKDurationMeasurementKeyRawValue(K::TKDurationCompleteCompositionCycle), "CompleteCompositionCycle     ");
    EXPECT_EQ(TKDurationMeasurementKeyRawValue(K::TKDuration_Render), "Render            ");
    EXPECT_EQ(TKDurationMeasurementKeyFromRawValue("Render            "), K::TKDuration_Render);
    // The trailing spaces are part of the key: the trimmed name finds nothing.
    EXPECT_FALSE(TKDurationMeasurementKeyFromRawValue("Render").has_value());
    for (K key : TKDurationMeasurementKeyAllCases)
        EXPECT_EQ(TKDurationMeasurementKeyFromRawValue(TKDurationMeasurementKeyRawValue(key)), key);
}

TEST(TKTimeMeasurement, CreationPrintsEmptyReportAndCallCounts)
{
    TKPrintCapture capture;
    TKTimeMeasurement measurement(fakeClock);
    const QStringList lines = capture.lines();
    // One line for the empty report, then twelve counter lines; a phase that was never counted
    // shows -100.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "\nTKTimeMeasurement absolute: \n");
    EXPECT_EQ(lines[1], "STOP \t callCounter: \t CompleteCompositionCycle      \t  -100");
    EXPECT_EQ(lines[12], "STOP \t callCounter: \t HasBeenUpdated_Inner             \t  -100");
}

TEST(TKTimeMeasurement, NestedStartsCountOuterSpanOnly)
{
    TKPrintCapture capture;
    TKTimeMeasurement m(fakeClock);
    g_now = 10.0;
    m.startForKey(K::TKDuration_Render);
    g_now = 11.0;
    m.startForKey(K::TKDuration_Render);
    g_now = 12.0;
    m.stopForKey(K::TKDuration_Render);
    // Only the stop that matches the first start adds time. The inner stop at 12 leaves the
    // duration at 0, and the outer one at 14 adds 14 - 10 = 4.
    EXPECT_EQ(m.durationForKey(K::TKDuration_Render), 0.0);
    g_now = 14.0;
    m.stopForKey(K::TKDuration_Render);
    EXPECT_EQ(m.durationForKey(K::TKDuration_Render), 4.0);

    // A stray stop drives the depth negative: the phase stops growing until reset.
    m.stopForKey(K::TKDuration_Execute);
    // The depth runs -1, 0, -1, so the six seconds from 14 to 20 are not added.
    m.startForKey(K::TKDuration_Execute);
    g_now = 20.0;
    m.stopForKey(K::TKDuration_Execute);
    EXPECT_EQ(m.durationForKey(K::TKDuration_Execute), 0.0);

    m.reset();
    for (K key : TKDurationMeasurementKeyAllCases)
        EXPECT_EQ(m.durationForKey(key), 0.0);
}

TEST(TKTimeMeasurement, CallCountsAreSeparateFromStarts)
{
    TKPrintCapture capture;
    TKTimeMeasurement m(fakeClock);
    m.startForKey(K::TKDuration_Execute);
    m.startCallCountForKey(K::TKDuration_Execute);
    m.startCallCountForKey(K::TKDuration_Execute);
    // Construction already prints counter lines, so only what reset prints after this point is
    // examined.
    const int before = capture.lines().size();
    m.reset();
    const QStringList lines = capture.lines().mid(before);
    // Two counted calls print 2, not -98, so the first count replaces the -100; the plain start
    // adds nothing.
    EXPECT_TRUE(lines.contains("STOP \t callCounter: \t Execute             \t  2"));
}

TEST(TKTimeMeasurement, ReportWithReference)
{
    TKPrintCapture capture;
    TKTimeMeasurement m(fakeClock);
    g_now = 0.0;
    m.startForKey(K::TKDuration_Render);
    m.startForKey(K::TKDuration_Execute);
    g_now = 0.5;
    m.stopForKey(K::TKDuration_Execute);
    g_now = 2.0;
    m.stopForKey(K::TKDuration_Render);
    m.measurementReferenceInConsoleOutput = K::TKDuration_Render;
    m.sortingOrderInConsoleOutput = TKTimeMeasurement::TKSortingOrder::descending;
    const QString report = m.description();
    EXPECT_TRUE(report.startsWith("\nTKTimeMeasurement absolute: \nRender             : \t 2.00000 \t (Ref) \n"
                                  "Execute             : \t 0.50000 \n"))
        << report.toStdString();
    // Percentages are taken against the reference phase: 0.5 of 2.0 seconds is 25 %.
    EXPECT_TRUE(report.contains("\nTKTimeMeasurement relative: \nRender             : \t 100.00 % \t (Ref) \n"
                                "Execute             : \t 25.00 % \n"))
        << report.toStdString();

    // With absolute values off and no reference to relate to, neither section is left and the
    // report is empty.
    m.displayAbsoluteValuesInConsoleOutput = false;
    m.measurementReferenceInConsoleOutput.reset();
    EXPECT_EQ(m.description(), "");
}

TEST(TKTimeMeasurement, DepthLinesWhenAsked)
{
    TKPrintCapture capture;
    TKTimeMeasurement m(fakeClock);
    m.displayrecursionDepthInConsoleOutput = true;
    const int before = capture.lines().size();
    m.startForKey(K::TKDuration_Render);
    m.stopForKey(K::TKDuration_Render);
    const QStringList lines = capture.lines().mid(before);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "START \t recursionDepthCounter: \t Render             \t  1");
    EXPECT_EQ(lines[1], "STOP \t recursionDepthCounter: \t Render             \t  0");
}

// Each count is one critical section: concurrent counting loses nothing.
TEST(TKTimeMeasurement, ConcurrentCountsAreNotLost)
{
    TKPrintCapture capture;
    TKTimeMeasurement m(fakeClock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with 1000 calls each must give exactly 4000; an unguarded increment
            // could lose some. All are joined before reset prints the total.
            for (int i = 0; i < 1000; ++i)
                m.startCallCountForKey(K::TKDuration_Execute);
        });
    for (auto& t : threads)
        t.join();
    const int before = capture.lines().size();
    m.reset();
    EXPECT_TRUE(capture.lines().mid(before).contains("STOP \t callCounter: \t Execute             \t  4000"));
}

} // namespace
