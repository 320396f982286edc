/*
 * Shows one name as either a label or a line edit, both built once and switched by hiding one of
 * them. refresh pulls the flag and the text through the bindings, while typing pushes text back
 * through the same binding. The selected id is a copy, so a new selection shows only after the
 * next refresh.
 */
#include "ParameterNameView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

ParameterNameView::ParameterNameView(EditorBinding<bool> isEditable, EditorBinding<QString> text, QString id,
                                     std::optional<QString> selectedID, QWidget* parent)
    : QWidget(parent)
    , m_isEditable(std::move(isEditable))
    , m_text(std::move(text))
    , m_id(std::move(id))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    QPalette black = m_label->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    m_label->setPalette(black);
    // Clicks go to the row.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_label);
    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid black; }"));
    // textEdited fires for typing but not for setText, so a refresh never writes back to the
    // model.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& value) { m_text.write(value); });
    m_field->hide();
    layout->addWidget(m_field);
    refresh(std::move(selectedID));
}

bool ParameterNameView::isEditing() const
{
    return m_isEditable() && m_selectedID && *m_selectedID == m_id;
}

void ParameterNameView::refresh(std::optional<QString> selectedID)
{
    m_selectedID = std::move(selectedID);
    const bool editing = isEditing();
    const bool wasEditing = !m_field->isHidden();
    const QString text = m_text();
    if (editing) {
        // Setting equal text would still move the cursor to the end, in the middle of typing.
        if (m_field->text() != text)
            m_field->setText(text);
    } else {
        m_label->setText(text);
    }
    m_label->setHidden(editing);
    m_field->setHidden(!editing);
    // Focus is taken only when editing starts, so later refreshes don't pull it back.
    if (editing && !wasEditing)
        m_field->setFocus(Qt::OtherFocusReason);
}
