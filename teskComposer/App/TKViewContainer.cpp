/*
 * Embeds a TKView window among widgets through Qt's window container, which takes ownership of it,
 * and stops the view before that container is destroyed.
 */
#include "App/TKViewContainer.h"

#include "TKView.h"

#include <QVBoxLayout>

TKViewContainer::TKViewContainer(TKView* view, QWidget* parent) : QWidget(parent), m_view(view ? view : new TKView)
{
    QWidget* container = QWidget::createWindowContainer(m_view, this);
    container->setFocusPolicy(Qt::StrongFocus);
    container->setMinimumSize(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(container);
    setFocusProxy(container);
}

TKViewContainer::~TKViewContainer()
{
    // Must come before the check, which asks whether the thread has ended.
    m_view->shutDown();
    if (!m_view->compositionThreadEnded())
        TKView::deleteOnceStopped(m_view); // taken from the window container, which would delete it
}
