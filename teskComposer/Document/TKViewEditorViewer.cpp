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
