#pragma once

#include <QWidget>

#include <memory>

class EditorController;
class ParameterPort;
class PortValueView;
class QLabel;
class QLineEdit;
class TKPatch;

// One entry of the published input ports panel: the entry's key in a field (the input image's
// name as plain text instead) and, when the patch being edited has the entry's port, its inline
// value editor.
//
// The key is written when the field is committed (Return or leaving it), and only a key the
// container can take (see acceptsKey); anything else puts the port's key back in the field.
class PublishedInputPortRow : public QWidget {
    Q_OBJECT

public:
    PublishedInputPortRow(std::shared_ptr<EditorController> controller, std::shared_ptr<ParameterPort> entry,
                          QWidget* parent = nullptr);

    // Whether a published input of the container may be renamed to the key: not empty, not a
    // key another input port of the container holds, and neither "_Input_Image" nor
    // "_Output_Image".
    static bool acceptsKey(const TKPatch& container, const QString& portID, const QString& key);

    const std::shared_ptr<ParameterPort>& entry() const { return m_entry; }
    // The key field, or none for the input image's row.
    QLineEdit* keyField() const { return m_keyField; }
    // The input image's name, or none.
    QLabel* nameLabel() const { return m_nameLabel; }
    // None when the container has no input port with the entry's port id.
    PortValueView* valueView() const { return m_valueView; }

    // Takes the field's text as the new key, or puts the current key back.
    void commitKey();

private:
    QString currentKey() const;

    std::shared_ptr<EditorController> m_controller;
    std::shared_ptr<ParameterPort> m_entry;
    QLineEdit* m_keyField = nullptr;
    QLabel* m_nameLabel = nullptr;
    PortValueView* m_valueView = nullptr;
};
