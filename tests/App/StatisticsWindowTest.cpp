/*
 * Runs the statistics view against a viewer that only stores samples, so each test decides what
 * the chart receives. Samples go into SampleViewer, tick makes the view trim and read them, and
 * the result is checked through the sample counts, chart images or settings. Series are numbered 0
 * to 2 throughout, in the viewer's array as in the view's check boxes and swatches. The last test
 * uses a real document instead and needs a GPU device.
 */
#include "App/StatisticsView.h"

#include "App/DocumentController.h"
#include "App/UserDefaults.h"
#include "Document/ColorIndicator.h"
#include "Document/ColorSelectionBar.h"
#include "Document/Document.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"
#include "TKViewDelegateProtocol.h"

#include "GPU/Device.h"

#include <QCheckBox>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;
using Series = EditorViewer::StatisticsSeries;

// A viewer that only holds statistics samples.
class SampleViewer : public EditorViewer {
public:
    std::array<std::vector<float>, 3> samples;

    bool loadComposition(const std::shared_ptr<TKComposition>&) override { return true; }
    void start() override {}
    void stop() override {}
    void step() override {}
    void shutDown() override {}
    bool isRendering() const override { return false; }
    void setDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate) override { m_delegate = delegate; }
    // The viewer does not keep its delegate alive, so this returns null once the owner has let go
    // of it.
    std::shared_ptr<TKViewDelegateProtocol> delegate() const override { return m_delegate.lock(); }
    std::vector<float> statisticsSamples(Series series) const override { return samples[static_cast<size_t>(series)]; }
    // Drops samples from the front, where the oldest are: with 5000 samples and a count of 250 the
    // first 4750 go. The size check is needed because end() minus a larger count would point
    // before the beginning. A count of 0 empties the series.
    void keepNewestStatisticsSamples(Series series, size_t count) override
    {
        auto& s = samples[static_cast<size_t>(series)];
        if (s.size() > count)
            s.erase(s.begin(), s.end() - static_cast<std::ptrdiff_t>(count));
    }

private:
    std::weak_ptr<TKViewDelegateProtocol> m_delegate;
};

class StatisticsWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        viewer = std::make_shared<SampleViewer>();
        controller = EditorController::make(TKComposition::make(), &undoManager, viewer);
    }

    // The controller holds a pointer to this object, so it has to stay declared before the
    // controller and is then destroyed after it.
    UndoManager undoManager;
    std::shared_ptr<SampleViewer> viewer;
    std::shared_ptr<EditorController> controller;
};

TEST_F(StatisticsWindowTest, TickTrimsEverySeriesToTheChartWidth)
{
    StatisticsView view(controller);
    view.resize(300, 240);
    view.show();
    endTurns();
    for (auto& s : viewer->samples)
        s.assign(5000, 1.0F);
    view.tick();
    // The limit comes from the chart's width, which is not the view's 300. It must be above 0, or
    // empty series would satisfy the comparison below.
    const size_t limit = StatisticsChart::sampleLimit(view.chartSize().width());
    ASSERT_GT(limit, 0U);
    // Shown or hidden, every series keeps as many samples as the chart is wide.
    view.setSeriesDisplayed(1, false);
    view.tick();
    for (const auto& s : viewer->samples)
        EXPECT_EQ(s.size(), limit);
}

TEST_F(StatisticsWindowTest, AHiddenSeriesDrawsNoLine)
{
    StatisticsView view(controller);
    view.resize(400, 260);
    view.show();
    endTurns();
    viewer->samples[2].assign(200, 1.5F);
    // The jump from 1.5 to 3.0 at the end gives the line a slope, so it cannot coincide with a
    // horizontal grid line over its whole length.
    viewer->samples[2].push_back(3.0F);
    view.tick();
    // The axis is computed once here and left alone afterwards, so the three images share one grid
    // and can differ only by the line.
    view.calcYValues();
    const QImage shown = view.chart()->grab().toImage();
    view.displayedCheckBox(2)->setChecked(false);
    EXPECT_FALSE(view.isSeriesDisplayed(2));
    view.tick();
    const QImage hidden = view.chart()->grab().toImage();
    // The same chart (the axis follows only at its next run) without any samples.
    viewer->samples[2].clear();
    view.tick();
    const QImage empty = view.chart()->grab().toImage();
    // Without this check the next one would also pass for a chart that never draws a line.
    EXPECT_NE(shown, empty);
    EXPECT_EQ(hidden, empty);
}

TEST_F(StatisticsWindowTest, AChosenColourIsStoredAndUsedByLaterWindows)
{
    {
        // The block destroys this view before the settings are read, so the later view can only
        // get the colour from the store.
        StatisticsView view(controller);
        view.show();
        endTurns();
        EXPECT_EQ(view.seriesColorIndex(0), 2); // green by default
        // A click on the swatch opens the palette; a click on orange chooses it.
        ColorIndicator* swatch = view.colorIndicator(0);
        swatch->click();
        ASSERT_TRUE(swatch->isColorSelectionShown());
        ColorSelectionBar* bar = swatch->colorSelectionBar();
        ASSERT_TRUE(bar);
        // The centre is in the bar's own coordinates; press and release both use it so that they
        // count as one click on that circle.
        const QPointF at = bar->circleCentre(4);
        QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        QCoreApplication::sendEvent(bar, &release);
        EXPECT_EQ(view.seriesColorIndex(0), 4);
        EXPECT_EQ(swatch->colorIndex(), 4);
        EXPECT_EQ(bar->selectedIndex(), 4);
        // Choosing leaves the palette open.
        EXPECT_TRUE(swatch->isColorSelectionShown());
    }
    EXPECT_EQ(UserDefaults::standard().value(QStringLiteral("spf_color")).toInt(), 4);

    StatisticsView later(controller);
    later.show();
    endTurns();
    EXPECT_EQ(later.seriesColorIndex(0), 4);
    // Series 1 still has its default, so the choice was stored for one series only.
    EXPECT_EQ(later.seriesColorIndex(1), 0);
}

TEST_F(StatisticsWindowTest, AStoredIndexOutsideThePaletteKeepsTheDefault)
{
    // 9 is past the last palette index, 6, and "blue" is no number, so series 1 and 2 must keep
    // their defaults, 0 and 1.
    UserDefaults::standard().setValue(QStringLiteral("renderingTime_color"), 9);
    UserDefaults::standard().setValue(QStringLiteral("executionTime_color"), QStringLiteral("blue"));
    StatisticsView view(controller);
    viewer->samples[0].assign(30, 0.0F); // a chart scale of 0
    view.show();
    endTurns();
    view.tick();
    EXPECT_EQ(view.seriesColorIndex(1), 0);
    EXPECT_EQ(view.seriesColorIndex(2), 1);
    // Grabbing the chart forces a paint, which takes the scale of 0 through the drawing code.
    EXPECT_FALSE(view.chart()->grab().isNull());
}

TEST_F(StatisticsWindowTest, TheDocumentOpensOneWindow)
{
    if (!gpu::Device::systemDefault())
        GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    ScopedRecordingPresenter presenter;
    DocumentController documents;
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->editorController());
    document->showStatisticsWindow();
    EXPECT_TRUE(document->editorController()->fpsDisplayMode());
    // As a QPointer this tells a hidden window from a deleted one: it stays set after close() and
    // turns null on destruction.
    QPointer<QWidget> window = document->statisticsWindow;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), document->displayName() + QStringLiteral(" - Performance Monitor"));
    EXPECT_TRUE(window->isVisible());

    // The mode is switched off by hand so that the second call has to turn it on again, even
    // though it reuses the existing window.
    document->editorController()->setFpsDisplayMode(false);
    window->close();
    document->showStatisticsWindow();
    EXPECT_EQ(document->statisticsWindow, window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(document->editorController()->fpsDisplayMode());
    ASSERT_TRUE(documents.closeDocument(document));
    // Objects released with deleteLater are destroyed only when their DeferredDelete event is
    // delivered. No event loop runs at this point, so the test sends those events itself before it
    // checks that the window is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

} // namespace
