/*
 * Settles who gets the space key and what a click selects, and leaves all other input to
 * QLineEdit. The space key passes through event() first as a shortcut override, then through
 * keyPressEvent().
 */
#include "ZRTextField.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

bool isPlainSpace(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Space && (event.modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier;
}

} // namespace

ZRTextField::ZRTextField(QWidget* parent) : QLineEdit(parent) {}

bool ZRTextField::event(QEvent* event)
{
    // A shortcut on the space key would otherwise win over typing.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isPlainSpace(*key)) {
            // Accepting the override makes Qt send the key on as a normal key press instead of
            // firing the shortcut.
            if (m_allowSpaceKey)
                key->accept();
            else
                key->ignore();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void ZRTextField::keyPressEvent(QKeyEvent* event)
{
    if (!m_allowSpaceKey && isPlainSpace(*event)) {
        event->ignore(); // on to the surrounding view
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ZRTextField::mousePressEvent(QMouseEvent* event)
{
    // The base class goes first: its cursor placement would clear the selection.
    QLineEdit::mousePressEvent(event);
    if (m_selectAllOnMouseDown && event->button() == Qt::LeftButton)
        selectAll();
}
