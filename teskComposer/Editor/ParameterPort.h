#pragma once

#include <QObject>
#include <QString>

#include <memory>

class EditorController;

// One published input port of the macro being edited, as an entry of a parameter group or of the
// editor controller's list of assignable ports. Entries are matched to ports by portKey; portID
// names the port for its translations and for renaming it through the entry.
//
// Owned through std::shared_ptr by the controller's lists; holds its controller weakly. Main
// thread.
class ParameterPort : public QObject, public std::enable_shared_from_this<ParameterPort> {
    Q_OBJECT

public:
    ParameterPort(std::weak_ptr<EditorController> editorController, QString id, QString displayName, QString displayShortName,
                  QString portID, QString portKey);

    std::shared_ptr<EditorController> editorController() const { return m_editorController.lock(); }
    const QString& id() const { return m_id; }
    // The port's display name when the entry was made.
    const QString& displayName() const { return m_displayName; }
    const QString& displayShortName() const { return m_displayShortName; }
    void setDisplayShortName(const QString& name);
    const QString& portID() const { return m_portID; }

    const QString& portKey() const { return m_portKey; }
    // A new key renames the entry's port on the next turn of the event loop, when the controller
    // still has it among the inputs of the macro being edited. A key the port cannot take (empty,
    // "Enable", "Time", or the key of another input) is refused: entry and port stay as they are.
    void setPortKey(const QString& key);

Q_SIGNALS:
    // Sent before a published property (the key, the short name) changes, and when a new key is
    // refused, so that an editor showing it reads the key again.
    void objectWillChange();

private:
    friend class EditorController; // takes the port's key back when a rename fails
    void storePortKey(const QString& key);

    std::weak_ptr<EditorController> m_editorController;
    QString m_id;
    QString m_displayName;
    QString m_displayShortName;
    QString m_portID;
    QString m_portKey;
};
