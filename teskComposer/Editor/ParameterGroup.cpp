/*
 * Holds a group's name, ports and fold state; its setters send objectWillChange before storing, so
 * a listener reading during the signal still gets the old value.
 */
#include "ParameterGroup.h"

#include "Editor/EditorController.h"
#include "Editor/ParameterPort.h"

ParameterGroup::ParameterGroup(std::weak_ptr<EditorController> editorController, QString id, QString displayName)
    : m_editorController(std::move(editorController)), m_id(std::move(id)), m_displayName(std::move(displayName))
{
}

void ParameterGroup::setDisplayName(const QString& name)
{
    if (name == m_displayName)
        return;
    Q_EMIT objectWillChange();
    m_displayName = name;
    // Only a rename is reported to the controller. Once the controller is gone, the name still
    // changes.
    if (const std::shared_ptr<EditorController> controller = m_editorController.lock())
        controller->noteEditWithoutUndo();
}

void ParameterGroup::setPorts(Ports ports)
{
    Q_EMIT objectWillChange();
    m_ports = std::move(ports);
}

void ParameterGroup::setPortsVisible(bool visible)
{
    if (visible == m_portsVisible)
        return;
    Q_EMIT objectWillChange();
    m_portsVisible = visible;
}
