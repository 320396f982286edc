/*
 * Builds the viewer window's toolbar once and then steers the window through an event filter
 * installed on it. A close the user starts reaches the filter first: while m_closesDocument is set
 * and the document is open, it becomes a queued close request to the document and the window stays
 * up. close() is the way past that check, as it raises m_closing around the window's own close.
 * The toolbar's one action depends on the document's editor window, so setDocument() and each
 * activation of the window validate it again.
 */
#include "RenderWindowController.h"

#include "App/EditorIcons.h"
#include "App/UserDefaults.h"
#include "Document/Document.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QMainWindow>
#include <QSizePolicy>
#include <QToolBar>

RenderWindowController::RenderWindowController(QMainWindow* window) : m_window(window)
{
    // The window has to survive its own close: m_window is a plain pointer that showWindow() and
    // the destructor use later.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->installEventFilter(this);
    setUpToolbar();
}

RenderWindowController::~RenderWindowController()
{
    if (m_window) {
        // Taken off first, so that events sent while the window is destroyed do not reach
        // eventFilter(), which uses the toolbar that dies with it.
        m_window->removeEventFilter(this);
        delete m_window;
    }
}

void RenderWindowController::setUpToolbar()
{
    m_toolbar = new QToolBar(m_window);
    // saveState() and restoreState() recognise a toolbar by its object name; the same string is
    // also the key of the saved state.
    m_toolbar->setObjectName(toolbarIdentifier);
    m_toolbar->setWindowTitle(QStringLiteral("Toolbar"));
    // The toolbar cannot be customised.
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // QMainWindow's default context menu could hide the toolbar, so both it and the toolbar's own
    // are turned off.
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // The empty expanding widget takes the spare width and pushes the action to the far end.
    auto* flexibleSpace = new QWidget(m_toolbar);
    flexibleSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(flexibleSpace);

    m_showEditorWindowAction = new QAction(QStringLiteral("Editor"), m_toolbar);
    m_showEditorWindowAction->setObjectName(showEditorWindowItemIdentifier);
    m_showEditorWindowAction->setToolTip(QStringLiteral("Show Editor Window"));
    m_showEditorWindowAction->setIcon(EditorIcons::icon(QStringLiteral("hammer.circle")));
    connect(m_showEditorWindowAction, &QAction::triggered, this, &RenderWindowController::showEditorWindow);
    m_toolbar->addAction(m_showEditorWindowAction);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);

    // Runs after addToolBar(), because restoreState() can only place toolbars the window already
    // has. With no byte array stored, the default layout stays.
    const QVariant state = UserDefaults::standard().value(toolbarIdentifier);
    if (state.typeId() == QMetaType::QByteArray)
        m_window->restoreState(state.toByteArray());
    validateToolbarItems();
}

void RenderWindowController::setDocument(Document* document)
{
    m_document = document;
    validateToolbarItems();
}

QString RenderWindowController::windowTitleForDocumentDisplayName(const QString& displayName) const
{
    return displayName + QStringLiteral(" - Viewer");
}

void RenderWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void RenderWindowController::close()
{
    // QWidget::close() delivers its Close event before it returns, so the flag is up exactly while
    // eventFilter() sees that event.
    m_closing = true;
    UserDefaults::standard().setValue(toolbarIdentifier, m_window->saveState());
    m_window->close();
    m_closing = false;
}

void RenderWindowController::validateToolbarItems()
{
    m_showEditorWindowAction->setEnabled(m_document && m_document->editorWindow());
}

void RenderWindowController::showEditorWindow()
{
    if (m_document)
        m_document->showEditorWindow();
}

bool RenderWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Close:
            // The event passes, and the window merely hides, when close() started it, when the
            // document has another window to live in, or when the document is gone or already
            // closed.
            if (!m_closing && m_closesDocument && m_document && !m_document->isClosed()) {
                // The document closes (after asking to save); its close hides this window.
                event->ignore();
                // Queued, so the document starts closing only after this event has been dealt
                // with; returning true keeps the event from the window.
                QMetaObject::invokeMethod(m_document.data(), &Document::closeRequested, Qt::QueuedConnection);
                return true;
            }
            break;
        case QEvent::WindowStateChange:
            // No toolbar in full screen.
            m_toolbar->setVisible(!m_window->isFullScreen());
            break;
        case QEvent::WindowActivate:
            validateToolbarItems();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
