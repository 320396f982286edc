#include "PopoverToWindowButton.h"

#include "App/AppDelegate.h"
#include "App/AuxiliaryWindow.h"
#include "App/DocumentController.h"
#include "App/EditorIcons.h"
#include "App/MainMenu.h"
#include "Document/Document.h"
#include "Document/DocumentWrapper.h"
#include "Document/PatchInspectorWindowController.h"
#include "Document/WindowManager.h"
#include "Editor/EditorController.h"
#include "TKMainQueue.h"
#include "TKPatch.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QStringList>

namespace {

// U+1F532 BLACK SQUARE BUTTON.
const QString kWindowButtonText = QString::fromUcs4(U"\U0001F532");

// Every button there is, so that opening a window hides every copy at once.
std::vector<PopoverToWindowButton*>& liveWindowButtons()
{
    static std::vector<PopoverToWindowButton*> buttons;
    return buttons;
}

std::vector<Document*> openDocumentsForWindowButton()
{
    if (AppDelegate* delegate = AppDelegate::shared())
        return delegate->documentController().documents();
    return {};
}

} // namespace

QString PopoverToWindowButton::windowOpeningTitle()
{
    return tr("Timelines Editor");
}

PopoverToWindowButton::PopoverToWindowButton(DocumentWrapper* documentWrapper, const std::shared_ptr<TKPatch>& patch,
                                             ParentViewMaker parentView, QWidget* parent)
    : QPushButton(parent), m_documentWrapper(documentWrapper), m_patch(patch), m_parentView(std::move(parentView))
{
    setObjectName(QStringLiteral("popoverToWindowButton"));
    setToolTip(tr("Open in a Window"));
    // The glyph where the font has it, else the bundled drawing of it.
    if (QFontMetrics(font()).inFontUcs4(U'\U0001F532')) {
        setText(kWindowButtonText);
    } else {
        setIcon(EditorIcons::bundledIcon(QStringLiteral("square.inset.filled")));
        setAccessibleName(kWindowButtonText);
    }
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    connect(this, &QPushButton::clicked, this, &PopoverToWindowButton::openOrRaise);
    if (documentWrapper) {
        connect(documentWrapper, &DocumentWrapper::objectWillChange, this, &PopoverToWindowButton::scheduleTitleRefresh);
        // A patch renamed in the graph editor announces itself through the document's controller.
        if (Document* document = documentWrapper->document(); document && document->editorController())
            connect(document->editorController().get(), &EditorController::objectWillChange, this,
                    &PopoverToWindowButton::scheduleTitleRefresh);
    }
    if (patch) {
        m_patchChanged = patch->changed().connect([alive = std::weak_ptr<bool>(m_alive), self = this](TKPatchProperty) {
            if (TKMainQueue::isMainThread()) {
                if (alive.lock())
                    self->scheduleTitleRefresh();
                return;
            }
            TKMainQueue::dispatch([alive, self] {
                if (alive.lock())
                    self->scheduleTitleRefresh();
            });
        });
    }
    liveWindowButtons().push_back(this);
    refreshState();
}

PopoverToWindowButton::~PopoverToWindowButton()
{
    m_patchChanged.disconnect();
    m_alive.reset();
    std::erase(liveWindowButtons(), this);
}

QString PopoverToWindowButton::treeString(const TKPatch& patch)
{
    QStringList components;
    TKPatchPtr level = patch.owner();
    if (!level)
        return QString();
    components.prepend(QLatin1Char('/') + patch.title());
    for (; level && level->owner(); level = level->owner())
        components.prepend(QLatin1Char('/') + level->title());
    return components.join(QString());
}

QString PopoverToWindowButton::windowTitle() const
{
    const Document* document = m_documentWrapper ? m_documentWrapper->document() : nullptr;
    const TKPatchPtr patch = m_patch.lock();
    if (!document || !patch)
        return QString();
    const QString name = document->displayName();
    if (name.isEmpty())
        return QString();
    return name + treeString(*patch);
}

PatchInspectorWindowController* PopoverToWindowButton::existingController(const TKPatch& patch)
{
    for (Document* document : openDocumentsForWindowButton()) {
        for (PatchInspectorWindowController* controller : WindowManager::shared().patchInspectorWindowControllers(document)) {
            if (controller->representedObject().get() == &patch)
                return controller;
        }
    }
    return nullptr;
}

QWidget* PopoverToWindowButton::existingWindow(const TKPatch& patch)
{
    for (Document* document : openDocumentsForWindowButton()) {
        for (PatchInspectorWindowController* controller : WindowManager::shared().patchInspectorWindowControllers(document)) {
            if (controller->representedObject().get() != &patch)
                continue;
            if (QWidget* window = controller->window())
                return window;
            break; // the first matching controller decides for its document
        }
    }
    return nullptr;
}

void PopoverToWindowButton::refreshState()
{
    const TKPatchPtr patch = m_patch.lock();
    const bool windowExists = patch && existingWindow(*patch);
    setEnabled(!windowExists);
    static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(windowExists ? 0.0 : 1.0);
}

void PopoverToWindowButton::openOrRaise()
{
    const TKPatchPtr patch = m_patch.lock();
    if (!patch)
        return;
    // A popover gives way to the window it brings forward or opens.
    QPointer<QWidget> popover = QPushButton::window()->windowFlags().testFlag(Qt::Popup) ? QPushButton::window() : nullptr;
    if (QWidget* window = existingWindow(*patch)) {
        bringWindowToFront(window);
        if (popover)
            popover->close();
        return;
    }
    QWidget* content = m_parentView ? m_parentView() : nullptr;
    if (!content)
        return;
    QWidget* window = openInWindow(content, windowOpeningTitle());
    const QString title = windowTitle();
    Document* document = m_documentWrapper ? m_documentWrapper->document() : nullptr;
    if (document && !document->isClosed()) {
        // The controller (and with it the window) goes with the document.
        auto* controller = new PatchInspectorWindowController(window, title, patch);
        controller->setParent(document);
        document->addWindowController(controller);
        // Save and close work from the window as from the document's own; undo does not (the
        // curves' edits have none, and the document's last step is not theirs).
        installAuxiliaryWindowMenu(window, document);
    } else {
        // Without a document nobody else holds the window: it goes when closed.
        window->setAttribute(Qt::WA_DeleteOnClose, true);
    }
    for (PopoverToWindowButton* button : std::vector(liveWindowButtons()))
        button->refreshState();
    if (popover)
        popover->close();
}

void PopoverToWindowButton::scheduleTitleRefresh()
{
    const TKPatchPtr patch = m_patch.lock();
    refreshState();
    if (!patch)
        return;
    QPointer<PatchInspectorWindowController> controller = existingController(*patch);
    if (!controller)
        return;
    TKMainQueue::dispatch([controller, self = QPointer(this)] {
        if (controller && self)
            controller->setCustomTitle(self->windowTitle());
    });
}
