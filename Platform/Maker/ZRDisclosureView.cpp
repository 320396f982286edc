/*
 * Keeps m_expanded, the body's visibility and the checked state of a disclosure button header in
 * step. Calls from outside and the button's toggled() both go through setExpanded().
 */
#include "ZRDisclosureView.h"

#include "ZRDisclosureButton.h"

#include <QVBoxLayout>

ZRDisclosureView::ZRDisclosureView(QWidget* header, QWidget* body, bool expanded, int spacing, QWidget* parent)
    : QWidget(parent), m_header(header), m_body(body), m_expanded(expanded)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(m_header, 0, Qt::AlignLeft);
    layout->addWidget(m_body);
    m_body->setVisible(m_expanded);

    m_button = qobject_cast<ZRDisclosureButton*>(m_header);
    if (m_button) {
        // Set before the connection exists, so the initial state does not call setExpanded().
        m_button->setExpanded(m_expanded);
        connect(m_button, &ZRDisclosureButton::toggled, this, &ZRDisclosureView::setExpanded);
    }
}

void ZRDisclosureView::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // Must come before the button is turned; otherwise the nested call would pass the check above
    // and expandedChanged() would be emitted twice.
    m_expanded = expanded;
    if (m_button)
        m_button->setExpanded(expanded); // its toggled() comes back here and finds nothing to do
    m_body->setVisible(expanded);
    Q_EMIT expandedChanged(expanded);
}
