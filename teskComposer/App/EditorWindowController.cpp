/*
 * Drives the editor window from one table of descriptions, which becomes the window's actions and
 * supplies the toolbar. A triggered action goes to perform(), which checks the rule in
 * EditorWindowCommands against live state, calls the editor controller and ends in
 * validateActions(). Changes made elsewhere reach validateActions() through the controller's
 * objectWillChange signal. The toolbar is a list of identifiers, rebuilt as a whole after a change
 * and stored in QSettings. A close by the user is redirected to the document.
 */
#include "EditorWindowController.h"

#include "App/EditorIcons.h"
#include "Document/Document.h"
#include "Editor/EditorController.h"

#include <QAction>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QSizePolicy>
#include <QStatusBar>
#include <QToolBar>
#include <QWidget>

namespace {

using Commands = EditorWindowCommands;

// One row for each command. An empty symbol means no icon; the field must not be null because
// makeActions() reads its first character. An empty shortcut leaves the action without a key.
struct ActionDescription {
    EditorWindowCommands::Command command;
    const char* text;
    const char* toolTip;
    const char* symbol;
    QKeySequence shortcut;
};

const std::vector<ActionDescription>& actionDescriptions()
{
    using C = EditorWindowCommands::Command;
    static const std::vector<ActionDescription> descriptions = {
        {C::zoomIn, "Zoom In", "Increase zoom level", "plus.magnifyingglass", QKeySequence::ZoomIn},
        {C::zoomOut, "Zoom Out", "Decrease zoom level", "minus.magnifyingglass", QKeySequence::ZoomOut},
        {C::zoomActualSize, "Zoom 100%", "Set Zoom to 100%", "arrow.up.left.and.down.right.magnifyingglass", QKeySequence(Qt::CTRL | Qt::Key_0)},
        {C::togglePausePlay, "Pause", "Pause execution of composition", "playpause.circle.fill", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {C::stepCommand, "Step", "Advance one step", "forward.end.circle", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)},
        {C::toggleDebugMode, "Debug", "Toggle Debug Mode", "ant.circle", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {C::showViewerWindow, "Viewer", "Show Viewer Window", "eye.circle", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {C::cut, "Cu&t", "", "", QKeySequence::Cut},
        {C::copy, "&Copy", "", "", QKeySequence::Copy},
        {C::paste, "&Paste", "", "", QKeySequence::Paste},
        {C::deleteSelection, "De&lete", "", "", QKeySequence::Delete},
        {C::selectAll, "Select &All", "", "", QKeySequence::SelectAll},
        {C::toggleMeshDrawingMode, "Mesh Drawing", "", "", {}},
        {C::toggleAntialiasedMode, "Antialiasing", "", "", {}},
        {C::toggleFPSDisplay, "Frame Rate Display", "", "", {}},
    };
    return descriptions;
}

// The command behind a toolbar item identifier.
std::optional<EditorWindowCommands::Command> commandOfItem(const QString& identifier)
{
    using C = EditorWindowCommands::Command;
    // Identifiers without a command, such as toggleSidebar and flexibleSpace, are left out and
    // give nullopt. rebuildToolbar() relies on this to skip an unknown identifier read from the
    // settings.
    static const QHash<QString, C> commands = {
        {Commands::zoomIn, C::zoomIn},           {Commands::zoomOut, C::zoomOut},
        {Commands::zoomToActualSize, C::zoomActualSize}, {Commands::togglePause, C::togglePausePlay},
        {Commands::stepCommand, C::stepCommand}, {Commands::toggleDebug, C::toggleDebugMode},
        {Commands::showViewerWindow, C::showViewerWindow},
    };
    const auto it = commands.constFind(identifier);
    return it == commands.cend() ? std::nullopt : std::optional<C>(it.value());
}

} // namespace

EditorWindowController::EditorWindowController(QMainWindow* window) : QObject(window), m_window(window)
{
    // With delete-on-close off, the window and this controller, its child, survive a close and can
    // be shown again.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->installEventFilter(this);
    // The order matters: the toolbar is filled from the actions, and validation touches
    // m_stepToolbarAction, which makeActions() creates last.
    makeActions();
    setUpToolbar();
    validateActions();
}

EditorWindowController::~EditorWindowController() = default;

void EditorWindowController::makeActions()
{
    for (const ActionDescription& description : actionDescriptions()) {
        auto* action = new QAction(QString::fromUtf8(description.text), this);
        action->setToolTip(QString::fromUtf8(description.toolTip));
        if (*description.symbol)
            action->setIcon(EditorIcons::icon(QString::fromUtf8(description.symbol)));
        action->setShortcut(description.shortcut);
        // Shortcuts act within the editor window; a focused text field keeps its editing keys.
        action->setShortcutContext(Qt::WindowShortcut);
        const Command command = description.command;
        // An empty state is enough here: the render-mode toggles return a value for checked, even
        // if it is false, and the other commands return none.
        action->setCheckable(EditorWindowCommands::validate(command, {}).checked.has_value());
        // triggered() is emitted on user activation but not by setChecked(), so the check marks
        // set in validateActions() do not run the command again.
        connect(action, &QAction::triggered, this, [this, command] { perform(command); });
        // A shortcut works only once its action belongs to a widget, so commands absent from the
        // toolbar need this too.
        m_window->addAction(action);
        m_actions.insert(command, action);
    }
    // The step item of the toolbar is disabled while playing; the menu item never is.
    QAction* step = action(Command::stepCommand);
    // A second action is needed because an action has one enabled state. It carries no shortcut,
    // so the key stays with the first action and is not ambiguous.
    m_stepToolbarAction = new QAction(step->icon(), step->text(), this);
    m_stepToolbarAction->setToolTip(step->toolTip());
    connect(m_stepToolbarAction, &QAction::triggered, this, [this] { perform(Command::stepCommand); });
}

Document* EditorWindowController::document() const
{
    return m_document.data();
}

void EditorWindowController::setDocument(Document* document)
{
    m_document = document;
}

QString EditorWindowController::windowTitleForDocumentDisplayName(const QString& displayName) const
{
    return displayName + QStringLiteral(" - Editor");
}

void EditorWindowController::setSidebarToggleAction(QAction* action)
{
    // The toolbar was first built in the constructor, without this action, so the rebuild is what
    // puts the toggle in its place.
    m_sidebarToggleAction = action;
    rebuildToolbar();
}

void EditorWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void EditorWindowController::close()
{
    // Tells eventFilter() that this close comes from the program. QWidget::close() delivers the
    // close event before it returns, so the flag covers that event and the filter lets it through.
    m_closing = true;
    m_window->close();
    m_closing = false;
}

bool EditorWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Without a document, or once it has closed, the window closes at once; otherwise a close that
    // did not come from close() is redirected.
    if (watched == m_window && event->type() == QEvent::Close && !m_closing && m_document && !m_document->isClosed()) {
        // The document closes (after asking to save); its close closes this window.
        event->ignore();
        // Queued, so the document's closing, which may close this very window, starts after the
        // present event has been handled.
        QMetaObject::invokeMethod(m_document.data(), &Document::closeRequested, Qt::QueuedConnection);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void EditorWindowController::setEditorController(std::shared_ptr<EditorController> controller)
{
    // The old controller may live on through other shared pointers, so its signals are cut off
    // before the pointer is replaced. Disconnecting a connection that was never made does nothing.
    disconnect(m_controllerConnection);
    disconnect(m_statusConnection);
    m_editorController = std::move(controller);
    if (m_editorController) {
        m_statusConnection = connect(m_editorController.get(), &EditorController::statusMessageChanged, this, [this](const QString& message) {
            if (message.isEmpty())
                m_window->statusBar()->clearMessage();
            else
                m_window->statusBar()->showMessage(message);
        });
        // Announced before each change: validate once the changes of this turn are made.
        m_controllerConnection = connect(m_editorController.get(), &EditorController::objectWillChange, this, [this] {
            // Several announcements in one turn share one queued call: the first sets the flag, a
            // second returns here, and validateActions() clears the flag.
            if (m_validationPending)
                return;
            m_validationPending = true;
            QMetaObject::invokeMethod(this, [this] { validateActions(); }, Qt::QueuedConnection);
        });
    }
    validateActions();
}

void EditorWindowController::perform(Command command)
{
    // Read afresh because validation after a change is queued, so an action can still look enabled
    // when its command no longer applies. The place defaults to the menu, so a step is accepted
    // while rendering; the toolbar item is held back by its own disabled action.
    const EditorWindowCommands::State state = EditorWindowCommands::State::of(m_editorController.get());
    if (!EditorWindowCommands::validate(command, state).enabled)
        return;
    // May be null here: paste, select all and others are valid without a controller, so the cases
    // test it before use.
    EditorController* editor = m_editorController.get();
    switch (command) {
    case Command::showViewerWindow:
        if (m_document)
            m_document->showViewerWindow();
        break;
    case Command::zoomIn:
        if (editor)
            editor->setZoomFactor(EditorWindowCommands::zoomedIn(editor->zoomFactor()));
        break;
    case Command::zoomOut:
        if (editor)
            editor->setZoomFactor(EditorWindowCommands::zoomedOut(editor->zoomFactor()));
        break;
    case Command::zoomActualSize:
        if (editor)
            editor->setZoomFactor(1.0);
        break;
    case Command::togglePausePlay:
        if (editor) {
            if (editor->isRendering())
                editor->stopRendering();
            else
                editor->startRendering();
        }
        break;
    case Command::stepCommand:
        if (editor)
            editor->performSingleStep();
        break;
    case Command::toggleDebugMode:
        if (editor)
            editor->setDebugMode(!editor->debugMode());
        break;
    case Command::cut:
        if (editor) {
            // The copy has to come first, while the selection still exists.
            editor->copySelection();
            editor->deleteSelection();
        }
        break;
    case Command::copy:
        if (editor)
            editor->copySelection();
        break;
    case Command::paste:
        if (editor)
            editor->pasteFromCopyBoard();
        break;
    case Command::deleteSelection:
        if (editor)
            editor->deleteSelection();
        break;
    case Command::selectAll:
        if (editor)
            editor->undoable_selectAll();
        break;
    case Command::toggleMeshDrawingMode:
        if (editor)
            editor->setMeshRenderMode(!editor->meshRenderMode());
        break;
    case Command::toggleAntialiasedMode:
        if (editor)
            editor->setAntiAliasedRenderMode(!editor->antiAliasedRenderMode());
        break;
    case Command::toggleFPSDisplay:
        if (editor)
            editor->setFpsDisplayMode(!editor->fpsDisplayMode());
        break;
    }
    // A checkable action flips its own mark when clicked; this sets the mark from the controller's
    // real mode at once, without waiting for a queued validation.
    validateActions();
}

void EditorWindowController::validateActions()
{
    m_validationPending = false;
    const EditorWindowCommands::State state = EditorWindowCommands::State::of(m_editorController.get());
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        const EditorWindowCommands::Validation validation = EditorWindowCommands::validate(it.key(), state);
        it.value()->setEnabled(validation.enabled);
        // No value means the action is not checkable, so its mark is left alone.
        if (validation.checked)
            it.value()->setChecked(*validation.checked);
    }
    m_stepToolbarAction->setEnabled(
        EditorWindowCommands::validate(Command::stepCommand, state, EditorWindowCommands::Place::toolbar).enabled);
    const EditorWindowCommands::PlayPauseAppearance playPause = EditorWindowCommands::playPauseAppearance(state);
    QAction* playPauseAction = action(Command::togglePausePlay);
    playPauseAction->setText(playPause.label);
    playPauseAction->setToolTip(playPause.toolTip);
    // Icons change only with their symbols.
    if (playPause.symbol != m_playPauseSymbol) {
        m_playPauseSymbol = playPause.symbol;
        playPauseAction->setIcon(EditorIcons::icon(playPause.symbol));
    }
    const QString debugSymbol = EditorWindowCommands::debugSymbol(state);
    if (debugSymbol != m_debugSymbol) {
        m_debugSymbol = debugSymbol;
        action(Command::toggleDebugMode)->setIcon(EditorIcons::icon(debugSymbol));
    }
}

// ---- Toolbar

void EditorWindowController::setUpToolbar()
{
    m_toolbar = new QToolBar(QStringLiteral("Toolbar"), m_window);
    // QMainWindow::saveState() tells toolbars apart by object name. The same string is the
    // settings key of the item list.
    m_toolbar->setObjectName(EditorWindowCommands::toolbarIdentifier);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setMovable(false);
    m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_toolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // Built anew on each request, so titles and check marks match the present toolbar. exec()
        // blocks until the menu closes, so a local object lives long enough.
        QMenu menu;
        fillToolbarMenu(&menu);
        menu.exec(m_toolbar->mapToGlobal(position));
    });
    m_window->addToolBar(m_toolbar);
    const QVariant stored = QSettings().value(EditorWindowCommands::toolbarIdentifier);
    m_toolbarItems = stored.isValid() ? stored.toStringList() : EditorWindowCommands::defaultToolbarItems();
    rebuildToolbar();
}

void EditorWindowController::rebuildToolbar()
{
    // Takes the actions out without deleting them; they belong to this controller or to whoever
    // supplied the sidebar toggle, and are added again below.
    m_toolbar->clear();
    for (const QString& identifier : m_toolbarItems) {
        if (identifier == EditorWindowCommands::flexibleSpace) {
            auto* space = new QWidget(m_toolbar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolbar->addWidget(space);
        } else if (identifier == EditorWindowCommands::toggleSidebar) {
            // The sidebar toggle arrives with the window's content (the library sidebar).
            if (m_sidebarToggleAction)
                m_toolbar->addAction(m_sidebarToggleAction);
        } else if (const std::optional<Command> command = commandOfItem(identifier)) {
            m_toolbar->addAction(*command == Command::stepCommand ? m_stepToolbarAction : action(*command));
        }
    }
}

void EditorWindowController::fillToolbarMenu(QMenu* menu)
{
    for (const QString& identifier : EditorWindowCommands::allowedToolbarItems()) {
        if (identifier == EditorWindowCommands::flexibleSpace)
            continue;
        const std::optional<Command> command = commandOfItem(identifier);
        // Without a command the item is the sidebar toggle, as spaces were skipped above. The
        // play/pause title follows its action, so it reads "Play" while paused.
        const QString title = command ? action(*command)->text() : QStringLiteral("Patch Library");
        QAction* item = menu->addAction(title);
        item->setData(identifier);
        item->setCheckable(true);
        // Set before the connection below, so filling the menu does not change the toolbar.
        item->setChecked(m_toolbarItems.contains(identifier));
        connect(item, &QAction::toggled, this, [this, identifier](bool visible) { setToolbarItemVisible(identifier, visible); });
    }
}

QStringList EditorWindowController::visibleToolbarItems() const
{
    return m_toolbarItems;
}

void EditorWindowController::setToolbarItemVisible(const QString& identifier, bool visible)
{
    // Keeps an identifier from being inserted twice and avoids a needless rebuild and save.
    if (visible == m_toolbarItems.contains(identifier))
        return;
    if (visible) {
        // In its place in the default order: before the first shown item that follows it there.
        const QStringList order = EditorWindowCommands::defaultToolbarItems();
        const qsizetype rank = order.indexOf(identifier);
        qsizetype at = m_toolbarItems.size();
        for (qsizetype i = 0; i < m_toolbarItems.size(); ++i) {
            // Spaces are passed over because indexOf() gives each of them the place of the first,
            // 1. If zoomOut (rank 3) is missing from the default list, the list begins
            // toggleSidebar, space, zoomIn, zoomToActualSize; the last has rank 4, so zoomOut goes
            // in at index 3, before it. When nothing shown ranks higher, as for showViewerWindow
            // (rank 11), the item goes to the end.
            if (m_toolbarItems[i] != EditorWindowCommands::flexibleSpace && order.indexOf(m_toolbarItems[i]) > rank) {
                at = i;
                break;
            }
        }
        m_toolbarItems.insert(at, identifier);
    } else {
        m_toolbarItems.removeAll(identifier);
    }
    rebuildToolbar();
    saveToolbarLayout();
}

void EditorWindowController::saveToolbarLayout() const
{
    // Stores the order as well as the choice of items; setUpToolbar() reads the list back when a
    // window is next made.
    QSettings().setValue(EditorWindowCommands::toolbarIdentifier, m_toolbarItems);
}
