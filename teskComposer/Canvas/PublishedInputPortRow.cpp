/*
 * Builds one row for a published input and turns a committed key into a rename of its entry. The
 * key is held in two places, the entry and the port, which is found by id in the controller's
 * current patch; the field starts from the entry's key and falls back to the port's when a new one
 * is refused. Typed text passes acceptsKey first and then the entry, which may refuse it at once
 * or later; the change listener set up in the constructor catches the later case.
 */
#include "PublishedInputPortRow.h"

#include "Editor/EditorController.h"
#include "Editor/ParameterPort.h"
#include "Editor/Views/PortValueView.h"

#include "TKCompositionConstants.h"
#include "TKPatch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace {

TKPortPtr inputPortWithID(const TKPatch& container, const QString& portID)
{
    const auto& ports = container.inputPorts();
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const TKPortPtr& port) { return port->id() == portID; });
    return found == ports.end() ? nullptr : *found;
}

} // namespace

PublishedInputPortRow::PublishedInputPortRow(std::shared_ptr<EditorController> controller,
                                             std::shared_ptr<ParameterPort> entry, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_entry(std::move(entry))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_entry->displayName() == TKCompositionConstants::TKCompositionInputImageKey) {
        m_nameLabel = new QLabel(this);
        m_nameLabel->setTextFormat(Qt::PlainText);
        m_nameLabel->setText(m_entry->displayName());
        m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(m_nameLabel);
    } else {
        m_keyField = new QLineEdit(this);
        m_keyField->setText(m_entry->portKey());
        connect(m_keyField, &QLineEdit::editingFinished, this, &PublishedInputPortRow::commitKey);
        // A key taken back later (the port refused it) shows once the field is left.
        connect(m_entry.get(), &ParameterPort::objectWillChange, this, [this] {
            // Read on the next turn, after this signal's handlers have run; a field with focus is
            // left alone so that typing is not overwritten. The row is the timer's context, so the
            // call is dropped if the row is deleted first.
            QTimer::singleShot(0, this, [this] {
                if (!m_keyField->hasFocus())
                    m_keyField->setText(m_entry->portKey());
            });
        });
        layout->addWidget(m_keyField);
    }
    if (const TKPortPtr port = inputPortWithID(*m_controller->currentPatch(), m_entry->portID())) {
        std::weak_ptr<EditorController> weak = m_controller;
        m_valueView = new PortValueView(port, false, TKPortDirection::input, 100, QString(), [weak] {
            if (const auto controller = weak.lock())
                controller->noteEditWithoutUndo();
        }, this);
        layout->addWidget(m_valueView);
    }
    layout->addStretch(1);
}

// A port's own present key does not count as taken, because its id is left out of the comparison:
// with port A under "x" and port B under "y", A may take "x" but not "y".
bool PublishedInputPortRow::acceptsKey(const TKPatch& container, const QString& portID, const QString& key)
{
    if (key.isEmpty() || key == TKCompositionConstants::TKCompositionInputImageKey
        || key == TKCompositionConstants::TKCompositionOutputImageKey)
        return false;
    const auto& ports = container.inputPorts();
    return std::none_of(ports.begin(), ports.end(),
                        [&](const TKPortPtr& port) { return port->key() == key && port->id() != portID; });
}

QString PublishedInputPortRow::currentKey() const
{
    if (const TKPortPtr port = inputPortWithID(*m_controller->currentPatch(), m_entry->portID()))
        return port->key();
    return m_entry->portKey();
}

void PublishedInputPortRow::commitKey()
{
    if (!m_keyField)
        return;
    const QString key = m_keyField->text();
    // Return and the later loss of focus can both commit the same text; the second time it equals
    // the entry's key and stops here.
    if (key == m_entry->portKey())
        return;
    if (!acceptsKey(*m_controller->currentPatch(), m_entry->portID(), key)) {
        m_keyField->setText(currentKey());
        return;
    }
    // The entry checks the key against the port again and renames it on the next turn; a
    // refusal there is reported through the entry's change.
    m_entry->setPortKey(key);
    if (m_entry->portKey() != key)
        m_keyField->setText(currentKey());
}
