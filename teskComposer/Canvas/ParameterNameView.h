#pragma once

#include "Editor/Views/EditorBinding.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

// A group's or a port's name in the groups editor: plain black text, or, while its kind is being
// edited and this row is the selected one, a field with a black border that writes every change
// at once (there is no commit or cancel step).
class ParameterNameView : public QWidget {
    Q_OBJECT

public:
    ParameterNameView(EditorBinding<bool> isEditable, EditorBinding<QString> text, QString id,
                      std::optional<QString> selectedID, QWidget* parent = nullptr);

    const QString& id() const { return m_id; }
    // Whether the field is shown.
    bool isEditing() const;
    QLabel* label() const { return m_label; }
    QLineEdit* field() const { return m_field; }

    // Takes the editing flag, the selected id and the text again.
    void refresh(std::optional<QString> selectedID);

private:
    EditorBinding<bool> m_isEditable;
    EditorBinding<QString> m_text;
    QString m_id;
    std::optional<QString> m_selectedID;
    QLabel* m_label = nullptr;
    QLineEdit* m_field = nullptr;
};
