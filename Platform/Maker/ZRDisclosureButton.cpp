/*
 * Shows a checkable tool button whose arrow is derived from its checked state, so there is no
 * second flag to keep in step.
 */
#include "ZRDisclosureButton.h"

ZRDisclosureButton::ZRDisclosureButton(const QString& title, QWidget* parent) : QToolButton(parent)
{
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
    setFocusPolicy(Qt::TabFocus);
    setTitle(title);
}

void ZRDisclosureButton::setTitle(const QString& title)
{
    m_title = title;
    // Works on a copy because replace() changes the string in place. "A & B" is shown through "A
    // && B", while title() still answers "A & B".
    QString shown = title;
    setText(shown.replace(QLatin1Char('&'), QLatin1String("&&")));
}

// The chevron follows the state however it changes, also with the button's signals blocked.
void ZRDisclosureButton::checkStateSet()
{
    QToolButton::checkStateSet();
    updateChevron();
}

void ZRDisclosureButton::nextCheckState()
{
    // During a click Qt holds back checkStateSet(), so the chevron has to be turned here as well.
    QToolButton::nextCheckState();
    updateChevron();
}

void ZRDisclosureButton::updateChevron()
{
    setArrowType(isChecked() ? Qt::DownArrow : Qt::RightArrow);
}
