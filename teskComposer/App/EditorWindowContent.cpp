/*
 * Builds a two-pane splitter and keeps the sidebar's visibility and its toggle action in step.
 * Either the action or setSidebarVisible() can start a change, and both agree afterwards. The
 * sidebar gets its ideal width at construction, again on the first show that is wide enough, and
 * whenever it reappears after being hidden.
 */
#include "EditorWindowContent.h"

#include "App/EditorIcons.h"
#include "Canvas/GraphEditorView.h"
#include "Document/DocumentWrapper.h"
#include "Library/PatchDescriptionPopover.h"
#include "Library/PatchLibraryListView.h"
#include "TKComposerCore.h"

#include <QAction>

EditorWindowContent::EditorWindowContent(std::shared_ptr<EditorController> controller, TKPreferences& preferences,
                                         Document* document, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), m_documentWrapper(new DocumentWrapper(document, this))
{
    setObjectName(QStringLiteral("EditorWindowContent"));
    setChildrenCollapsible(false);
    m_sidebar = new PatchLibraryListView(TKComposerCore::shared(), libraryCellHeight, QString());
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_graphEditorView = new GraphEditorView(std::move(controller), preferences);
    addWidget(m_sidebar);
    addWidget(m_graphEditorView);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({sidebarIdealWidth, qMax(width() - sidebarIdealWidth, 1)});

    m_toggleSidebarAction = new QAction(QStringLiteral("Patch Library"), this);
    m_toggleSidebarAction->setToolTip(QStringLiteral("Show or hide the patch library"));
    m_toggleSidebarAction->setIcon(EditorIcons::icon(QStringLiteral("sidebar.left")));
    m_toggleSidebarAction->setCheckable(true);
    m_toggleSidebarAction->setChecked(true);
    connect(m_toggleSidebarAction, &QAction::toggled, this, [this](bool visible) { setSidebarVisible(visible); });
}

bool EditorWindowContent::isSidebarVisible() const
{
    // isHidden() reports an explicit hide; isVisible() would be false for a sidebar whose window
    // has not been shown yet.
    return !m_sidebar->isHidden();
}

void EditorWindowContent::setSidebarVisible(bool visible)
{
    if (visible == isSidebarVisible())
        return;
    m_sidebar->setVisible(visible);
    if (visible)
        setSizes({sidebarIdealWidth, qMax(width() - sidebarIdealWidth, 1)});
    // Updates the action when the call did not come from it. Its toggled() signal then re-enters
    // this method, where the early return above ends the loop.
    m_toggleSidebarAction->setChecked(visible);
}

void EditorWindowContent::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    // The first layout gives the sidebar its ideal width and the canvas the rest.
    if (!m_sized && width() > sidebarIdealWidth) {
        // Set only here, so a show at a width of 250 or less leaves the sizing to a later one. At
        // 1000 the panes get 250 and 750; later shows keep the sizes the user has dragged.
        m_sized = true;
        setSizes({sidebarIdealWidth, width() - sidebarIdealWidth});
    }
}
