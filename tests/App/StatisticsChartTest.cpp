/*
 * Checks the arithmetic behind the statistics chart without opening a window. The functions are
 * pure, so the tests pass samples and widths in and compare numbers. axis picks the value range
 * and the grid labels, labelStep their spacing, sampleLimit how many samples fit and
 * seriesPolyline the points of one line.
 */
#include "Document/StatisticsChart.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace StatisticsChart;

struct AxisCase {
    const char* name;
    std::vector<float> a, b, c;
    std::array<bool, 3> shown;
    float maxValue;
    float minValue;
    std::vector<int64_t> labels;
};

TEST(StatisticsChartTest, AxisRangeAndLabels)
{
    // Labels run from the whole part of the minimum up to, but not including, the whole part of
    // the maximum. For 3.7 to 17.3 the step is 4, giving 3, 7, 11 and 15; for 5.5 to 5.9 both ends
    // are 5 and no label is left. A hidden or empty series pulls the minimum down to 0.
    const std::vector<AxisCase> cases{
        {"no samples", {}, {}, {}, {true, true, true}, 5.0F, 0.0F, {0, 1, 2, 3, 4}},
        {"all shown", {3.7F, 10.0F}, {17.3F, 5.0F}, {4.0F, 8.0F}, {true, true, true}, 17.3F, 3.7F, {3, 7, 11, 15}},
        {"one hidden", {3.7F, 10.0F}, {17.3F, 5.0F}, {4.0F, 8.0F}, {true, true, false}, 17.3F, 0.0F, {0, 4, 8, 12, 16}},
        {"hundred, one hidden", {100.0F, 20.0F}, {50.0F}, {99.0F}, {true, true, false}, 100.0F, 0.0F, {0, 25, 50, 75}},
        {"an empty integer range", {5.5F, 5.9F}, {5.6F}, {5.7F, 5.8F}, {true, true, true}, 5.9F, 5.5F, {}},
        {"below the floor", {0.5F, 2.0F}, {1.0F}, {7.0F}, {true, true, false}, 5.0F, 0.0F, {0, 1, 2, 3, 4}},
        {"all hidden", {9.0F}, {9.0F}, {9.0F}, {false, false, false}, 5.0F, 0.0F, {0, 1, 2, 3, 4}},
        {"top below 4 (floored to 5)", {3.0F}, {}, {}, {true, true, true}, 5.0F, 0.0F, {0, 1, 2, 3, 4}},
    };
    for (const AxisCase& c : cases) {
        const std::array<Series, 3> series{{{c.a, c.shown[0]}, {c.b, c.shown[1]}, {c.c, c.shown[2]}}};
        const Axis result = axis(series);
        EXPECT_FLOAT_EQ(result.maxValue, c.maxValue) << c.name;
        EXPECT_FLOAT_EQ(result.minValue, c.minValue) << c.name;
        EXPECT_EQ(result.yValues, c.labels) << c.name;
    }
}

TEST(StatisticsChartTest, LabelStep)
{
    // From 4 upwards the step is the whole part of a quarter: 17.9 gives 4. Below 4 that would be
    // 0 and the labels would never advance, so 2 is used.
    const std::pair<float, int64_t> cases[] = {{0.0F, 2}, {3.9F, 2}, {4.0F, 1}, {7.9F, 1}, {17.9F, 4}, {100.0F, 25}};
    for (const auto& [top, step] : cases)
        EXPECT_EQ(labelStep(top), step) << top;
}

TEST(StatisticsChartTest, GridLinesOfAnEmptyChart)
{
    const Axis empty = axis(std::array<Series, 3>{});
    std::vector<double> ys;
    for (const int64_t v : empty.yValues)
        ys.push_back(axisY(v, empty.maxValue, 100.0));
    // An empty chart has a maximum of 5, so on a height of 100 each unit takes 20 and value 0 sits
    // on the bottom edge.
    EXPECT_EQ(ys, (std::vector<double>{100, 80, 60, 40, 20}));
}

TEST(StatisticsChartTest, SampleLimitFollowsTheWidth)
{
    // Ten pixels are taken off and the fraction is dropped: 410.6 gives 400. Narrower widths give
    // 0, since a negative result would wrap to a huge size_t.
    const std::pair<double, size_t> cases[] = {{410.6, 400}, {11.0, 1}, {10.0, 0}, {5.0, 0}, {0.0, 0}, {-3.0, 0}};
    for (const auto& [width, limit] : cases)
        EXPECT_EQ(sampleLimit(width), limit) << width;
}

TEST(StatisticsChartTest, SeriesPolylineKeepsOnePointPerSample)
{
    std::vector<float> samples(450);
    std::iota(samples.begin(), samples.end(), 0.0F);
    // The chart keeps the newest samples that fit its width.
    const size_t keep = sampleLimit(410.6);
    const std::span<const float> kept(samples.data() + (samples.size() - keep), keep);
    ASSERT_EQ(kept.size(), 400U);
    EXPECT_EQ(kept.front(), 50.0F);
    const QPolygonF line = seriesPolyline(kept, 449.0F, 100.0);
    ASSERT_EQ(line.size(), 400);
    EXPECT_EQ(line.front().x(), 30.0);
    // Points are one pixel apart from x = 30, so the 400th is at 30 + 399 = 429.
    EXPECT_EQ(line.back().x(), 429.0);
    // The largest sample of the scale reaches the top edge.
    EXPECT_DOUBLE_EQ(line.back().y(), 0.0);
    EXPECT_DOUBLE_EQ(line.front().y(), 100.0 - 100.0 * 50.0 / 449.0);
}

TEST(StatisticsChartTest, DegenerateInputsDrawSafely)
{
    const std::vector<float> samples{0.0F, 0.0F, 0.0F};
    // A scale of 0 draws on the bottom edge.
    const std::array<Series, 3> zeros{{{samples, true}, {}, {}}};
    EXPECT_EQ(chartScale(zeros), 0.0F);
    for (const QPointF& p : seriesPolyline(samples, 0.0F, 80.0))
        EXPECT_EQ(p.y(), 80.0);
    EXPECT_TRUE(seriesPolyline({}, 3.0F, 80.0).isEmpty());
    // A hidden series leaves the scale.
    const std::vector<float> big{40.0F};
    const std::vector<float> small{2.0F};
    // The scale is the plain maximum, 2, without the floor of 5 that axis applies.
    EXPECT_EQ(chartScale(std::array<Series, 3>{{{big, false}, {small, true}, {}}}), 2.0F);
    // Stored colour indexes: integers 0..6, also as the text the settings file gives back.
    EXPECT_EQ(storedColorIndex(QVariant(4)), 4);
    EXPECT_EQ(storedColorIndex(QVariant(QStringLiteral("6"))), 6);
    // QVariant::toInt would turn true into 1 and round 2.5, so conversion alone cannot reject
    // these.
    for (const QVariant& bad : {QVariant(), QVariant(7), QVariant(-1), QVariant(true), QVariant(2.5), QVariant(QStringLiteral("red"))})
        EXPECT_FALSE(storedColorIndex(bad)) << bad.toString().toStdString();
}

} // namespace
