#include "DocumentWindowSet.h"

#include "App/AppDelegate.h"
#include "App/AuxiliaryWindow.h"
#include "App/DocumentController.h"
#include "App/EditorWindowContent.h"
#include "App/EditorWindowController.h"
#include "App/MainMenu.h"
#include "App/RenderWindowController.h"
#include "App/SingleContentViewController.h"
#include "App/StatisticsView.h"
#include "App/TKFileAttributesView.h"
#include "App/TKPreferences.h"
#include "App/TKViewContainer.h"
#include "Canvas/PublishedPortAndParameterGroupView.h"
#include "Definitions/QCImporter.h"
#include "Document/Document.h"
#include "Document/ImportErrorList.h"
#include "Document/ImportErrorView.h"
#include "Document/WindowManager.h"
#include "Editor/EditorController.h"
#include "TKView.h"

#include <QGuiApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

// The layout over the main screen's visible frame (none without a screen).
DocumentWindowLayout mainScreenWindowLayout()
{
    std::optional<QRectF> visibleFrame;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        visibleFrame = QRectF(screen->availableGeometry());
    return documentWindowLayout(visibleFrame);
}

// The published ports and parameter groups editor, with the editor controller's localization.
QWidget* makeUIEditorContent(const std::shared_ptr<EditorController>& controller)
{
    const std::weak_ptr<EditorController> weakController = controller;
    EditorBinding<int> localization{
        [weakController] {
            const std::shared_ptr<EditorController> controller = weakController.lock();
            return controller ? static_cast<int>(controller->selectedLocalization()) : 0;
        },
        [weakController](int index) {
            if (const std::shared_ptr<EditorController> controller = weakController.lock())
                controller->setSelectedLocalization(index);
        }};
    auto* view = new PublishedPortAndParameterGroupView(controller, std::move(localization));
    view->setFixedSize(400, 500);
    auto* content = new SingleContentViewController();
    // The default inset around the fixed-size view.
    content->setContentsMargins(16, 16, 16, 16);
    content->addContent(view);
    return content;
}

// The access notice's text: the sentence with the path, whose folders give way in their middle
// ("…") when the width is short, so that the file's name at its end stays whole; the path whole
// in the tool tip. Recomputed at every resize; it takes the width its layout gives it, at least
// that of the name after an ellipsis.
class FileAccessNoticeLabel : public QLabel {
public:
    FileAccessNoticeLabel(QString path) : m_path(std::move(path))
    {
        setTextFormat(Qt::PlainText);
        setToolTip(m_path);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Never narrower than the file's name after an ellipsis: the viewer keeps room for it.
        const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
        const QString shortest = QString(QChar(0x2026)) + (slash < 0 ? m_path : m_path.mid(slash));
        const QMargins margins = contentsMargins();
        setMinimumWidth(fontMetrics().horizontalAdvance(shortest) + margins.left() + margins.right() + 2 * margin());
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        const QString prefix = QStringLiteral("This composition wants to read ");
        const QString whole = prefix + m_path;
        const QFontMetrics metrics(font());
        const int width = contentsRect().width();
        QString shown = whole;
        if (metrics.horizontalAdvance(whole) > width) {
            // The file's name, with the slash before it, stays; the rest gives way in its middle.
            const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
            const QString name = slash < 0 ? m_path : m_path.mid(slash);
            const QString head = prefix + (slash < 0 ? QString() : m_path.left(slash));
            const int room = width - metrics.horizontalAdvance(name);
            const QString ellipsis(QChar(0x2026));
            // head + name did not fit, so head does not fit its room: it comes back shortened, or
            // empty when not even the ellipsis fits.
            QString elided = metrics.elidedText(head, Qt::ElideMiddle, std::max(room, 0));
            if (elided.isEmpty())
                elided = ellipsis;
            shown = elided + name;
        }
        if (text() != shown)
            setText(shown);
    }

    const QString m_path;
};

} // namespace

DocumentWindowSet::DocumentWindowSet(Document& document) : m_document(document), m_layout(mainScreenWindowLayout())
{
    m_connections[0] = QObject::connect(&document, &Document::documentEditedChanged, [this](bool edited) { setEdited(edited); });
    m_connections[1] = QObject::connect(&document, &Document::autosaveNoticeChanged,
                                        [this](const QString& notice) { showAutosaveNotice(notice); });
    m_connections[2] = QObject::connect(&document, &Document::fileAccessRequestChanged,
                                        [this](const QString& path) { showFileAccessRequest(path); });
}

DocumentWindowSet::~DocumentWindowSet()
{
    for (const QMetaObject::Connection& connection : m_connections)
        QObject::disconnect(connection);
    // The editor window's views hold the editor controller.
    delete m_editorWindow.data();
    // The viewer window holds the view, whose destruction waits for the frames in flight.
    m_renderWindowController.reset();
}

TKView* DocumentWindowSet::makeViewerWindow()
{
    auto* view = new TKView();
    view->setAutostartsRendering(false);
    auto* window = new QMainWindow();
    window->setCentralWidget(new TKViewContainer(view, window));
    m_renderWindowController = std::make_unique<RenderWindowController>(window);
    m_renderWindowController->setDocument(&m_document);
    // Until the editor window exists, the viewer is the window whose closing closes the document.
    m_renderWindowController->setClosesDocument(true);
    placeWindow(window, m_layout.viewerFrame);
    m_renderWindowController->showWindow();
    return view;
}

void DocumentWindowSet::makeEditorWindow()
{
    const std::shared_ptr<EditorController>& controller = m_document.editorController();
    // A patch leaving the graph takes its popped-out inspector along, in whichever document
    // shows it.
    controller->setPatchInspectorCloser([](const TKPatch& patch) {
        if (AppDelegate* app = AppDelegate::shared())
            WindowManager::shared().releasePatchInspectors(app->documentController().documents(), patch);
    });

    auto* window = new QMainWindow();
    m_editorWindowController = new EditorWindowController(window);
    m_editorWindowController->setDocument(&m_document);
    m_editorWindowController->setEditorController(controller);
    m_editorWindowContent = new EditorWindowContent(controller, TKPreferences::shared(), &m_document);
    window->setCentralWidget(m_editorWindowContent);
    m_editorWindowController->setSidebarToggleAction(m_editorWindowContent->toggleSidebarAction());
    m_editorWindow = window;
    installMainMenu(window, &m_document, m_editorWindowController);
    installMainMenu(m_renderWindowController->window(), &m_document, m_editorWindowController);
    placeWindow(window, m_layout.editorFrame);
    m_editorWindowController->showWindow();
    // From now on the editor window is the one whose closing closes the document.
    m_renderWindowController->setClosesDocument(false);
    m_renderWindowController->validateToolbarItems();
}

QWidget* DocumentWindowSet::openAuxiliaryWindow(Auxiliary window)
{
    switch (window) {
    case Auxiliary::attributes: {
        // Edits of nested dictionaries change shared objects the working copy does not see.
        Document* document = &m_document;
        auto* view = new TKFileAttributesView(&document->editableUserInfo(), [document] { document->updateChangeCount(); });
        view->setMinimumSize(650, 400);
        view->setMaximumSize(850, 650);
        return openInWindow(view, QStringLiteral("Document Attributes"));
    }
    case Auxiliary::statistics:
        return openInWindow(new StatisticsView(m_document.editorController()), QStringLiteral("Statistics (ms)"));
    case Auxiliary::importErrors: {
        const ImportErrorList list(*m_document.importErrorsImporter());
        return openInWindow(new ImportErrorView(list.humanReadableErrorDictionary()), QStringLiteral("Conversion Errors"));
    }
    case Auxiliary::uiEditor:
        return openInWindow(makeUIEditorContent(m_document.editorController()), QStringLiteral("teskLive UI Editor"));
    }
    return nullptr;
}

void DocumentWindowSet::bringToFront(QWidget* window)
{
    bringWindowToFront(window);
}

QWidget* DocumentWindowSet::viewerWindow() const
{
    return m_renderWindowController ? m_renderWindowController->window() : nullptr;
}

QWidget* DocumentWindowSet::editorWindow() const
{
    return m_editorWindow.data();
}

EditorWindowController* DocumentWindowSet::editorWindowController() const
{
    return m_editorWindowController.data();
}

EditorWindowContent* DocumentWindowSet::editorWindowContent() const
{
    return m_editorWindowContent.data();
}

void DocumentWindowSet::showViewerWindow()
{
    if (m_renderWindowController)
        m_renderWindowController->showWindow();
}

void DocumentWindowSet::showEditorWindow()
{
    if (QWidget* window = m_editorWindow.data()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void DocumentWindowSet::updateTitles(const QString& displayName)
{
    // "[*]" shows unsaved changes (the window's modified flag).
    const QString name = displayName + QStringLiteral("[*]");
    if (QWidget* viewer = viewerWindow())
        viewer->setWindowTitle(m_renderWindowController->windowTitleForDocumentDisplayName(name));
    if (QWidget* editor = editorWindow(); editor && m_editorWindowController)
        editor->setWindowTitle(m_editorWindowController->windowTitleForDocumentDisplayName(name));
    setEdited(m_document.isDocumentEdited());
}

void DocumentWindowSet::setEdited(bool edited)
{
    for (QWidget* window : {viewerWindow(), editorWindow()}) {
        if (window)
            window->setWindowModified(edited);
    }
}

void DocumentWindowSet::showAutosaveNotice(const QString& notice)
{
    auto* viewer = qobject_cast<QMainWindow*>(viewerWindow());
    if (!viewer)
        return;
    if (!notice.isEmpty())
        viewer->statusBar()->showMessage(notice);
    else if (viewer->findChild<QStatusBar*>())
        viewer->statusBar()->clearMessage();
}

void DocumentWindowSet::showFileAccessRequest(const QString& path)
{
    auto* viewer = qobject_cast<QMainWindow*>(viewerWindow());
    // The notice shown before goes at once: its button can no longer be reached.
    if (QWidget* shown = m_fileAccessNotice.data()) {
        if (viewer && viewer->findChild<QStatusBar*>())
            viewer->statusBar()->removeWidget(shown);
        shown->setParent(nullptr);
        shown->deleteLater();
    }
    if (path.isEmpty() || !viewer)
        return;
    auto* notice = new QWidget();
    notice->setObjectName(QStringLiteral("fileAccessNotice"));
    auto* layout = new QHBoxLayout(notice);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new FileAccessNoticeLabel(path);
    text->setObjectName(QStringLiteral("fileAccessText"));
    auto* allow = new QPushButton(QObject::tr("Allow"));
    allow->setObjectName(QStringLiteral("fileAccessAllow"));
    layout->addWidget(text);
    layout->addWidget(allow);
    Document* document = &m_document;
    // The path this notice shows, whatever a request makes of the document's meanwhile.
    QObject::connect(allow, &QPushButton::clicked, document, [document, path] { document->allowFileAccess(path); });
    allow->setEnabled(false);
    QTimer::singleShot(fileAccessAllowDelay(), allow, [allow] { allow->setEnabled(true); });
    viewer->statusBar()->addWidget(notice, 1);
    m_fileAccessNotice = notice;
}

namespace {
std::atomic<int> documentFileAccessAllowDelay{DocumentWindowSet::kDefaultFileAccessAllowDelay};
} // namespace

void DocumentWindowSet::setFileAccessAllowDelay(int milliseconds)
{
    documentFileAccessAllowDelay.store(milliseconds);
}

int DocumentWindowSet::fileAccessAllowDelay()
{
    return documentFileAccessAllowDelay.load();
}

QString DocumentWindowSet::savedFrame(const QWidget* window) const
{
    return savedFrameString(window);
}

void DocumentWindowSet::restoreFrame(QWidget* window, const QString& frame)
{
    setFrameFromString(window, frame);
}

void DocumentWindowSet::closeWindows()
{
    if (m_editorWindowController)
        m_editorWindowController->close();
    if (m_renderWindowController)
        m_renderWindowController->close();
}
