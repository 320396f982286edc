#include "TKPatchInspectorView.h"

#include "Editor/EditorController.h"
#include "Maker/ZRTextView.h"
#include "TKMainQueue.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextEdit>

#include <atomic>
#include <vector>

// Carries the patch's change signal, from whatever thread sends it, to one queued refresh of the
// panel. Shared with the signal's slot and the queued work, it outlives the panel; view is set and
// cleared by the panel and read by the queued work, all on the main thread.
struct TKPatchInspectorView::RefreshRelay {
    TKPatchInspectorView* view = nullptr;
    std::atomic<bool> queued{false};

    static void post(const std::shared_ptr<RefreshRelay>& relay)
    {
        if (relay->queued.exchange(true))
            return; // one refresh catches up with every change before it runs
        TKMainQueue::dispatch([relay] {
            relay->queued = false;
            if (relay->view)
                relay->view->refreshControls();
        });
    }
};

namespace {

bool isControl(const QWidget* widget)
{
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget)
        || qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget)
        || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QTextEdit*>(widget);
}

// The controls of the panel, without the widgets a control is made of (a spin box's line edit, a
// combo box's list): those keep talking to their control.
std::vector<QWidget*> controlsOf(const QWidget* panel)
{
    std::vector<QWidget*> controls;
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        if (!isControl(widget))
            continue;
        bool inner = false;
        for (const QWidget* above = widget->parentWidget(); above && above != panel; above = above->parentWidget())
            inner = inner || isControl(above);
        if (!inner)
            controls.push_back(widget);
    }
    return controls;
}

} // namespace

TKPatchInspectorView::TKPatchInspectorView(const TKPatchPtr& patch, QWidget* parent)
    : QWidget(parent), m_patch(patch), m_relay(std::make_shared<RefreshRelay>())
{
    m_relay->view = this;
    if (patch) {
        m_patchChanged = patch->changed().connect([relay = m_relay](TKPatchProperty) { RefreshRelay::post(relay); });
    }
}

TKPatchInspectorView::~TKPatchInspectorView()
{
    m_patchChanged.disconnect();
    m_relay->view = nullptr;
}

void TKPatchInspectorView::refreshControls()
{
    const TKPatchPtr patch = m_patch.lock();
    if (!patch)
        return;
    // Blocked as QSignalBlocker would, but a control the refresh deletes is not touched again.
    std::vector<std::pair<QPointer<QWidget>, bool>> blocked;
    for (QWidget* control : controlsOf(this))
        blocked.emplace_back(control, control->blockSignals(true));
    {
        const QScopedValueRollback refreshing(m_refreshing, true);
        refreshPatch(*patch);
    }
    for (const auto& [control, wasBlocked] : blocked) {
        if (control)
            control->blockSignals(wasBlocked);
    }
}

bool TKPatchInspectorView::writePatch(const std::function<void(TKPatch&)>& edit)
{
    if (m_refreshing)
        return false;
    const TKPatchPtr patch = m_patch.lock();
    if (!patch)
        return false;
    const TKPatchPtr root = patch->rootPatch();
    {
        std::lock_guard lock(root->graphLock());
        edit(*patch);
    }
    // The document counts the edit as unsaved (autosave, the question on close).
    EditorController::noteEditOfTree(*root);
    return true;
}

bool TKPatchInspectorView::isBeingEdited(QWidget* editor)
{
    QWidget* focus = editor->window()->focusWidget();
    if (!focus || (focus != editor && !editor->isAncestorOf(focus)))
        return false;
    focus->installEventFilter(this); // catches up when the focus leaves (installing twice keeps one)
    return true;
}

void TKPatchInspectorView::setText(QLineEdit* editor, const QString& text)
{
    if (editor->text() != text && !isBeingEdited(editor))
        editor->setText(text);
}

void TKPatchInspectorView::setText(QPlainTextEdit* editor, const QString& text)
{
    if (editor->toPlainText() != text && !isBeingEdited(editor))
        editor->setPlainText(text);
}

void TKPatchInspectorView::setAttributedText(ZRTextView* editor, const ZRAttributedText& text)
{
    if (editor->text() == text.text || !isBeingEdited(editor))
        editor->setAttributedText(text);
}

bool TKPatchInspectorView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        watched->removeEventFilter(this);
        RefreshRelay::post(m_relay);
    }
    return QWidget::eventFilter(watched, event);
}
