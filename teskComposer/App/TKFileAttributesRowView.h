#pragma once

#include "App/TKFileAttributesView.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ZRTextField;

// One entry of the attributes editor: its key, the editor of its value (a text field, a number
// field, a toggle, or the byte count with "Load..." and "Save..."; nothing for a dictionary,
// whose nested editor follows the row), the kind menu and the remove button. The key is renamed
// when its field's editing ends; values are stored as they are typed. Main thread.
class TKFileAttributesRowView : public QWidget {
public:
    using RowKind = TKFileAttributesView::RowKind;

    TKFileAttributesRowView(TKFileAttributesView* owner, const QString& key, RowKind kind, QWidget* parent = nullptr);

    const QString& key() const { return m_key; }
    RowKind kind() const { return m_kind; }
    // Shows the entry's current value; a field that has the keyboard focus keeps its text.
    void showValue();

    // The parts (tests).
    ZRTextField* keyField() const { return m_keyField; }
    QLineEdit* textField() const { return m_textField; }
    QCheckBox* toggle() const { return m_toggle; }
    QLabel* byteCount() const { return m_byteCount; }
    QPushButton* loadButton() const { return m_loadButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QComboBox* kindMenu() const { return m_kindMenu; }
    QPushButton* removeButton() const { return m_removeButton; }

    // The number text of a 32-bit float: up to 4 fraction digits, "." as separator.
    static QString numberText(float value);

private:
    void commitKey();
    void commitText(const QString& text);
    TKValue currentValue() const;

    TKFileAttributesView* m_owner;
    QString m_key;
    RowKind m_kind;
    ZRTextField* m_keyField = nullptr;
    QLineEdit* m_textField = nullptr;
    QCheckBox* m_toggle = nullptr;
    QLabel* m_byteCount = nullptr;
    QPushButton* m_loadButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QComboBox* m_kindMenu = nullptr;
    QPushButton* m_removeButton = nullptr;
};
