/*
 * Charts three series of timing samples that it fetches from the editor's viewer and does not
 * keep. While the widget is shown, a fast timer runs tick(), which caches the chart's size and
 * trims the viewer's samples, and a slow one runs calcYValues(), which caches the axis. The chart
 * area hands its painting back to paintChart(), which combines the cached size and axis with
 * samples read at that moment. The controller is held weakly, so once it or its viewer is gone the
 * chart has no samples to draw.
 */
#include "StatisticsView.h"

#include "App/UserDefaults.h"
#include "Document/ColorIndicator.h"
#include "Editor/EditorController.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

using Series = EditorViewer::StatisticsSeries;

// The chart area: reserves its minimum height and leaves its drawing to the window.
class ChartArea : public QWidget {
public:
    explicit ChartArea(StatisticsView* owner) : QWidget(owner), m_owner(owner)
    {
        setMinimumHeight(static_cast<int>(StatisticsChart::graphViewMinHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    // Only the painter is made here; size, axis and samples all come from the owner.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_owner->paintChart(painter);
    }

private:
    StatisticsView* m_owner;
};

} // namespace

// The position in this table is the series index used by m_displayed, m_colorIndex, m_indicators,
// m_checkBoxes and the sample arrays, so a reordering changes what an index means to callers.
const std::array<StatisticsView::SeriesInfo, 3> StatisticsView::seriesInfo{{
    {QStringLiteral("SPF"), Series::spf, 2, QStringLiteral("spf_color")},
    {QStringLiteral("Rendering Time"), Series::renderingTime, 0, QStringLiteral("renderingTime_color")},
    {QStringLiteral("Execution Time"), Series::executionTime, 1, QStringLiteral("executionTime_color")},
}};

StatisticsView::StatisticsView(const std::shared_ptr<EditorController>& editorController, QWidget* parent)
    : QWidget(parent), m_editorController(editorController)
{
    // The defaults must be in place before the swatches below are built from them; stored colours
    // replace them when the widget is shown.
    for (size_t i = 0; i < seriesInfo.size(); ++i)
        m_colorIndex[i] = seriesInfo[i].defaultColorIndex;

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Statistics (ms)"));
    layout->addWidget(title);
    m_chart = new ChartArea(this);
    layout->addWidget(m_chart, 1);

    auto* bar = new QHBoxLayout();
    for (size_t i = 0; i < seriesInfo.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame();
            divider->setFrameShape(QFrame::VLine);
            divider->setFrameShadow(QFrame::Sunken);
            bar->addWidget(divider);
        }
        m_checkBoxes[i] = new QCheckBox();
        // Set before the signal is connected, and equal to the initial m_displayed, so
        // construction does not run setSeriesDisplayed().
        m_checkBoxes[i]->setChecked(true);
        connect(m_checkBoxes[i], &QCheckBox::toggled, this, [this, i](bool on) { setSeriesDisplayed(i, on); });
        bar->addWidget(m_checkBoxes[i]);
        auto* label = new QLabel(seriesInfo[i].label);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        bar->addWidget(label);
        m_indicators[i] = new ColorIndicator(m_colorIndex[i], [this, i](int index) { chooseColor(i, index); });
        bar->addWidget(m_indicators[i]);
    }
    bar->addStretch(1);
    layout->addLayout(bar);

    m_tickTimer.setInterval(tickInterval);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { tick(); });
    m_axisTimer.setInterval(axisInterval);
    connect(&m_axisTimer, &QTimer::timeout, this, [this] { calcYValues(); });
    resize(620, 260);
}

// Serves both the check box and callers in code. From code, setSeriesDisplayed(1, false) stores
// false and unchecks box 1, whose toggled signal calls this again; that second call finds the box
// already matching and goes no deeper.
void StatisticsView::setSeriesDisplayed(size_t series, bool displayed)
{
    m_displayed[series] = displayed;
    if (m_checkBoxes[series]->isChecked() != displayed)
        m_checkBoxes[series]->setChecked(displayed);
    m_chart->update();
}

void StatisticsView::chooseColor(size_t series, int paletteIndex)
{
    // An index outside the palette is dropped before anything is stored, so neither the user
    // defaults nor m_colorIndex takes it.
    if (paletteIndex < 0 || paletteIndex >= static_cast<int>(StatisticsChart::palette().size()))
        return;
    UserDefaults::standard().setValue(seriesInfo[series].colorKey, paletteIndex);
    m_colorIndex[series] = paletteIndex;
    if (m_indicators[series]->colorIndex() != paletteIndex)
        m_indicators[series]->setColorIndex(paletteIndex);
    m_chart->update();
}

void StatisticsView::restoreColors()
{
    for (size_t i = 0; i < seriesInfo.size(); ++i) {
        // A key without a usable index leaves the series' current colour. The fields are set
        // directly, not through chooseColor(), which would write the value just read back to the
        // defaults.
        if (const std::optional<int> index = StatisticsChart::storedColorIndex(UserDefaults::standard().value(seriesInfo[i].colorKey))) {
            m_colorIndex[i] = *index;
            m_indicators[i]->setColorIndex(*index);
        }
    }
}

// The direct calls fill the axis and the size at once; with the timers alone the axis would stay
// as it was for a second and the size for a tenth of one.
void StatisticsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    restoreColors();
    calcYValues();
    tick();
    m_tickTimer.start();
    m_axisTimer.start();
}

// While hidden, nothing here trims the samples or redraws; the next show starts both timers again.
void StatisticsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_tickTimer.stop();
    m_axisTimer.stop();
}

std::array<std::vector<float>, 3> StatisticsView::samples() const
{
    std::array<std::vector<float>, 3> result;
    // The locked pointers keep the controller and the viewer alive until the samples are copied
    // into the result.
    const std::shared_ptr<EditorController> controller = m_editorController.lock();
    const std::shared_ptr<EditorViewer> viewer = controller ? controller->teskComposerView() : nullptr;
    if (!viewer)
        return result;
    // Without a viewer the result still has three entries, all empty, so callers can index it
    // freely.
    for (size_t i = 0; i < seriesInfo.size(); ++i)
        result[i] = viewer->statisticsSamples(seriesInfo[i].samples);
    return result;
}

// Hidden series are passed along too, marked as not shown, so the positions still match
// seriesInfo.
std::array<StatisticsChart::Series, 3> StatisticsView::chartSeries(const std::array<std::vector<float>, 3>& samples) const
{
    std::array<StatisticsChart::Series, 3> series;
    for (size_t i = 0; i < series.size(); ++i)
        series[i] = {samples[i], m_displayed[i]};
    return series;
}

void StatisticsView::tick()
{
    // Painting uses this copy and not the live size, so after a resize the drawing follows at the
    // next tick.
    m_chartSize = m_chart->size();
    // Every series keeps as many samples as the chart is wide, shown or not.
    const std::shared_ptr<EditorController> controller = m_editorController.lock();
    if (const std::shared_ptr<EditorViewer> viewer = controller ? controller->teskComposerView() : nullptr) {
        const size_t limit = StatisticsChart::sampleLimit(m_chartSize.width());
        for (const SeriesInfo& info : seriesInfo)
            viewer->keepNewestStatisticsSamples(info.samples, limit);
    }
    m_chart->update();
}

void StatisticsView::calcYValues()
{
    const auto current = samples();
    // The shown flags go into the axis, so hiding a series affects the grid from the next axis
    // update on.
    m_axis = StatisticsChart::axis(chartSeries(current));
    m_chart->update();
}

void StatisticsView::paintChart(QPainter& painter) const
{
    const double w = m_chartSize.width();
    const double h = m_chartSize.height();
    painter.setRenderHint(QPainter::Antialiasing);

    // The axis: a label and a grid line per value.
    QFont font = painter.font();
    // Ten pixels high, to fit the label boxes of 16.
    font.setPixelSize(10);
    painter.setFont(font);
    const QColor textColor = palette().color(QPalette::WindowText);
    for (const int64_t value : m_axis.yValues) {
        const double y = StatisticsChart::axisY(value, m_axis.maxValue, h);
        // Set for every value, because the grid line below leaves its own thin grey pen behind.
        painter.setPen(textColor);
        // Centres the label on its value: with y at 50 the box runs from 42 to 58.
        const QRectF labelBox(StatisticsChart::labelCentreX - 20, y - 8, 40, 16);
        painter.drawText(labelBox, Qt::AlignCenter, QString::number(value));
        painter.setPen(QPen(QColor(Qt::gray), 0.3));
        // The line goes to a whole coordinate while the label keeps the exact one: a y of 73.6
        // puts the line at 73.
        const double lineY = std::trunc(y);
        painter.drawLine(QPointF(StatisticsChart::seriesLeft, lineY), QPointF(std::trunc(w), lineY));
    }

    // The series, each on the scale of the shown series.
    const auto current = samples();
    const auto series = chartSeries(current);
    // One common scale keeps the curves comparable; it is worked out at each paint from the
    // samples about to be drawn.
    const float scale = StatisticsChart::chartScale(series);
    for (size_t i = 0; i < series.size(); ++i) {
        if (!series[i].shown)
            continue;
        const QPolygonF line = StatisticsChart::seriesPolyline(series[i].samples, scale, h);
        if (line.isEmpty())
            continue;
        // The lookup has no range check of its own: it relies on the table's defaults, on
        // chooseColor() refusing bad indices and on storedColorIndex() for stored ones.
        painter.setPen(QPen(StatisticsChart::palette()[static_cast<size_t>(m_colorIndex[i])], 1.0));
        painter.drawPolyline(line);
    }
}
