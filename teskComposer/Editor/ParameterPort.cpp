/*
 * Guards changes of an entry's key: the controller is asked first, and only an accepted key, or
 * one set with no controller left, is stored.
 */
#include "ParameterPort.h"

#include "Editor/EditorController.h"

ParameterPort::ParameterPort(std::weak_ptr<EditorController> editorController, QString id, QString displayName,
                             QString displayShortName, QString portID, QString portKey)
    : m_editorController(std::move(editorController)), m_id(std::move(id)), m_displayName(std::move(displayName)),
      m_displayShortName(std::move(displayShortName)), m_portID(std::move(portID)), m_portKey(std::move(portKey))
{
}

void ParameterPort::setDisplayShortName(const QString& name)
{
    Q_EMIT objectWillChange();
    m_displayShortName = name;
}

void ParameterPort::setPortKey(const QString& key)
{
    if (key == m_portKey)
        return;
    if (const std::shared_ptr<EditorController> controller = m_editorController.lock()) {
        if (!controller->parameterPortKeyWillChange(*this, key)) {
            Q_EMIT objectWillChange();
            return;
        }
    }
    storePortKey(key);
}

// Stores without asking the controller, so that the controller can put the old key back without
// starting another rename.
void ParameterPort::storePortKey(const QString& key)
{
    Q_EMIT objectWillChange();
    m_portKey = key;
}
