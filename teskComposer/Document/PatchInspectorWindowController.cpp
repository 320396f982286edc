/*
 * Ties a window to a patch and a fixed title. The patch is held weakly, so an open inspector does
 * not keep it alive.
 */
#include "PatchInspectorWindowController.h"

PatchInspectorWindowController::PatchInspectorWindowController(QWidget* window, const QString& title,
                                                               const std::shared_ptr<TKPatch>& patch)
    : m_window(window), m_customTitle(title), m_representedObject(patch)
{
    if (window)
        window->setWindowTitle(title);
}

PatchInspectorWindowController::~PatchInspectorWindowController()
{
    // The QPointer is null if the window was destroyed earlier, and deleting null does nothing.
    delete m_window.data();
}

void PatchInspectorWindowController::setCustomTitle(const QString& title)
{
    m_customTitle = title;
    if (m_window)
        m_window->setWindowTitle(title);
}

QString PatchInspectorWindowController::windowTitleForDocumentDisplayName(const QString&) const
{
    return m_customTitle;
}

void PatchInspectorWindowController::close()
{
    if (m_window)
        m_window->close();
}
