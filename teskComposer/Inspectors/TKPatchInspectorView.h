#pragma once

#include "TKPatch.h"
#include "TKSignal.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QPlainTextEdit;
class ZRTextView;
struct ZRAttributedText;

// Base of every inspector panel. The panel edits its patch's settings directly (no apply step, no
// undo) and follows changes made elsewhere:
// - it holds the patch weakly: a panel never keeps a deleted patch alive, and does nothing once
//   the patch is gone;
// - each change the patch announces (changed(), on any thread) queues one refresh on the main
//   thread; refresh() re-reads every control with the controls' signals blocked, so setting a
//   control never writes back;
// - a refresh never replaces the text of the editor that has the focus: setText() and
//   setAttributedText() leave it alone and refresh again when the focus leaves it;
// - write() runs an edit under the graph lock of the patch's tree, so a playing composition never
//   sees a half-written setting, and counts it as an unsaved edit of the document showing the tree.
// Panels are made on the main thread, usually by a record's factory (patchViewFactory()).
//
// A panel with one toggle:
//
//   class TKClearInspectorView : public TKPatchInspector<TKPatchClear> {
//       Q_OBJECT
//   public:
//       explicit TKClearInspectorView(const std::shared_ptr<TKPatchClear>& patch, QWidget* parent = nullptr)
//           : TKPatchInspector(patch, parent)
//       {
//           auto* layout = new QVBoxLayout(this);
//           layout->addWidget(m_colorBuffer = new QCheckBox(tr("Clear Color Buffer")));
//           connect(m_colorBuffer, &QCheckBox::toggled, this, [this](bool on) {
//               write([on](TKPatchClear& clear) { clear.setClearColorBuffer(on); });
//           });
//           refreshControls();
//       }
//
//   protected:
//       void refresh(TKPatchClear& clear) override { m_colorBuffer->setChecked(clear.clearColorBuffer()); }
//
//   private:
//       QCheckBox* m_colorBuffer = nullptr;
//   };
//
// Labels go through tr(); texts from data (names, keys, stored strings, picker items built from
// strings) are shown as they stand, as plain text.
class TKPatchInspectorView : public QWidget {
    Q_OBJECT

public:
    ~TKPatchInspectorView() override;

    // The patch, or none once it is gone.
    TKPatchPtr patch() const { return m_patch.lock(); }

    // Re-reads every control from the patch now (nothing when the patch is gone). A panel calls it
    // at the end of its constructor; changes of the patch call it later by themselves.
    void refreshControls();

protected:
    TKPatchInspectorView(const TKPatchPtr& patch, QWidget* parent);

    // Sets the controls from the patch's current values.
    virtual void refreshPatch(TKPatch& patch) = 0;

    // Runs edit on the patch holding its graph lock, then tells the editor controller of the
    // patch's tree of the edit; false when the patch is gone, or when called from within a
    // refresh (a refresh never writes).
    bool writePatch(const std::function<void(TKPatch&)>& edit);

    // Whether the editor (or a widget inside it) is the focus of its window. An editor found
    // being edited gets a refresh when it loses the focus.
    bool isBeingEdited(QWidget* editor);
    // Set the editor's text unless it is being edited.
    void setText(QLineEdit* editor, const QString& text);
    void setText(QPlainTextEdit* editor, const QString& text);
    // While the view is being edited only the colours of the same text are taken.
    void setAttributedText(ZRTextView* editor, const ZRAttributedText& text);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct RefreshRelay;

    std::weak_ptr<TKPatch> m_patch;
    std::shared_ptr<RefreshRelay> m_relay;
    TKSignalConnection m_patchChanged;
    bool m_refreshing = false;
};

// The base for a panel of one patch class: the patch typed, and edits of that type.
template <typename PatchClass>
class TKPatchInspector : public TKPatchInspectorView {
public:
    std::shared_ptr<PatchClass> patch() const { return std::static_pointer_cast<PatchClass>(TKPatchInspectorView::patch()); }

protected:
    TKPatchInspector(const std::shared_ptr<PatchClass>& patch, QWidget* parent) : TKPatchInspectorView(patch, parent) {}

    virtual void refresh(PatchClass& patch) = 0;
    void refreshPatch(TKPatch& patch) final { refresh(static_cast<PatchClass&>(patch)); }

    // Runs edit(PatchClass&) under the graph lock; see writePatch().
    template <typename Edit>
    bool write(Edit&& edit)
    {
        return writePatch([&edit](TKPatch& patch) { edit(static_cast<PatchClass&>(patch)); });
    }
};
