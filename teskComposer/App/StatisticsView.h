#pragma once

#include "Document/StatisticsChart.h"
#include "Editor/EditorViewer.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class ColorIndicator;
class EditorController;
class QCheckBox;

// The performance monitor of one document: charts, live, the seconds per frame, the rendering
// time and the execution time its composition view collects, over an axis with labelled grid
// lines; per series a check box, a label and a colour swatch whose colour persists in the user
// defaults. Every 0.1 s the chart takes its size, trims the view's sample arrays to its width and
// redraws; once a second the axis follows the samples. Both timers end with the window.
// Main thread.
class StatisticsView : public QWidget {
public:
    static constexpr int tickInterval = 100;
    static constexpr int axisInterval = 1000;

    struct SeriesInfo {
        QString label;
        EditorViewer::StatisticsSeries samples;
        int defaultColorIndex;
        QString colorKey;
    };
    // SPF, rendering time, execution time.
    static const std::array<SeriesInfo, 3> seriesInfo;

    explicit StatisticsView(const std::shared_ptr<EditorController>& editorController, QWidget* parent = nullptr);

    bool isSeriesDisplayed(size_t series) const { return m_displayed[series]; }
    void setSeriesDisplayed(size_t series, bool displayed);
    int seriesColorIndex(size_t series) const { return m_colorIndex[series]; }
    // Stores the palette index under the series' key and draws the series in that colour.
    void chooseColor(size_t series, int paletteIndex);
    ColorIndicator* colorIndicator(size_t series) const { return m_indicators[series]; }
    QCheckBox* displayedCheckBox(size_t series) const { return m_checkBoxes[series]; }

    // One tick: the chart's size, the trimmed samples, a redraw.
    void tick();
    // The axis from the samples of the moment.
    void calcYValues();
    const StatisticsChart::Axis& axis() const { return m_axis; }
    QSizeF chartSize() const { return m_chartSize; }
    // The chart as drawn (tests).
    QWidget* chart() const { return m_chart; }
    void paintChart(QPainter& painter) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::array<std::vector<float>, 3> samples() const;
    std::array<StatisticsChart::Series, 3> chartSeries(const std::array<std::vector<float>, 3>& samples) const;
    void restoreColors();

    std::weak_ptr<EditorController> m_editorController;
    std::array<bool, 3> m_displayed{true, true, true};
    std::array<int, 3> m_colorIndex{};
    std::array<ColorIndicator*, 3> m_indicators{};
    std::array<QCheckBox*, 3> m_checkBoxes{};
    QWidget* m_chart = nullptr;
    QSizeF m_chartSize;
    StatisticsChart::Axis m_axis;
    QTimer m_tickTimer;
    QTimer m_axisTimer;
};
