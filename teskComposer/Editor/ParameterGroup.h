#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class EditorController;
class ParameterPort;

// A named group of published input ports, for a control panel: one of the editor controller's
// parameter groups, stored in the composition file.
//
// Owned through std::shared_ptr by the controller's list; holds its controller weakly (a rename
// counts as an edit of its document). Main thread.
class ParameterGroup : public QObject {
    Q_OBJECT

public:
    using Ports = std::vector<std::shared_ptr<ParameterPort>>;

    ParameterGroup(std::weak_ptr<EditorController> editorController, QString id, QString displayName);

    const QString& id() const { return m_id; }
    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& name);
    // The member entries in display order.
    const Ports& ports() const { return m_ports; }
    void setPorts(Ports ports);
    // Whether the editor shows the ports unfolded (not stored).
    bool portsVisible() const { return m_portsVisible; }
    void setPortsVisible(bool visible);

Q_SIGNALS:
    // Sent before a property changes.
    void objectWillChange();

private:
    std::weak_ptr<EditorController> m_editorController;
    QString m_id;
    QString m_displayName;
    Ports m_ports;
    bool m_portsVisible = false;
};
