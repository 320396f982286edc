/*
 * Stacks a type name over a bold value and supplies the padded, centred layout that the colour and
 * image panels use too. The labels themselves store the two texts.
 */
#include "GenericInspectorView.h"

#include <QLabel>
#include <QVBoxLayout>

GenericInspectorView::GenericInspectorView(const QString& type, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = makePanelLayout(this, true);
    m_type = new QLabel(type, this);
    // Without this a label guesses the format, and a value such as "<b>x</b>" would be rendered as
    // markup instead of shown literally.
    m_type->setTextFormat(Qt::PlainText);
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    QFont bold = m_text->font();
    bold.setPointSizeF(textFontSize);
    bold.setBold(true);
    m_text->setFont(bold);
    layout->addWidget(m_type, 0, Qt::AlignHCenter);
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
}

QString GenericInspectorView::type() const
{
    return m_type->text();
}

QString GenericInspectorView::text() const
{
    return m_text->text();
}

QVBoxLayout* GenericInspectorView::makePanelLayout(QWidget* panel, bool fitContent)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setAlignment(Qt::AlignCenter);
    // Ties the panel to its size hint, so it cannot be resized by hand. A panel that sets its own
    // fixed size passes false.
    if (fitContent)
        layout->setSizeConstraint(QLayout::SetFixedSize);
    return layout;
}
