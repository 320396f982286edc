/*
 * Forwards the editor's viewer calls to a TKView that it does not own. The QPointer becomes null
 * when the view is destroyed, so each call tests it first and then does nothing or answers with
 * false, null or an empty list. Trimming the statistics is the one call with work of its own: it
 * reads a series, shortens it and writes it back.
 */
#include "TKViewEditorViewer.h"

#include "TKView.h"

TKViewEditorViewer::TKViewEditorViewer(TKView* view) : m_view(view) {}

bool TKViewEditorViewer::loadComposition(const std::shared_ptr<TKComposition>& composition)
{
    return m_view && m_view->loadComposition(composition);
}

void TKViewEditorViewer::start()
{
    if (m_view)
        m_view->start();
}

void TKViewEditorViewer::stop()
{
    if (m_view)
        m_view->stop();
}

void TKViewEditorViewer::step()
{
    if (m_view)
        m_view->step();
}

void TKViewEditorViewer::shutDown()
{
    if (m_view)
        m_view->shutDown();
}

bool TKViewEditorViewer::isRendering() const
{
    return m_view && m_view->isRendering();
}

void TKViewEditorViewer::setDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate)
{
    if (m_view)
        m_view->setTkViewDelegate(delegate);
}

std::shared_ptr<TKViewDelegateProtocol> TKViewEditorViewer::delegate() const
{
    return m_view ? m_view->tkViewDelegate() : nullptr;
}

std::vector<float> TKViewEditorViewer::statisticsSamples(StatisticsSeries series) const
{
    if (!m_view)
        return {};
    switch (series) {
    case StatisticsSeries::spf: return m_view->spfArray();
    case StatisticsSeries::renderingTime: return m_view->renderingTimesArray();
    case StatisticsSeries::executionTime: return m_view->executionTimesArray();
    }
    // Reached only by a value outside the enumeration.
    return {};
}

void TKViewEditorViewer::keepNewestStatisticsSamples(StatisticsSeries series, size_t count)
{
    std::vector<float> samples = statisticsSamples(series);
    // A series that is already short enough is not written back.
    if (!m_view || samples.size() <= count)
        return;
    // The oldest samples are at the front: with 5 samples and a count of 3, the first 2 go. The
    // check above keeps the subtraction within the vector.
    samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(count));
    switch (series) {
    case StatisticsSeries::spf: m_view->setSpfArray(samples); break;
    case StatisticsSeries::renderingTime: m_view->setRenderingTimesArray(samples); break;
    case StatisticsSeries::executionTime: m_view->setExecutionTimesArray(samples); break;
    }
}
