#pragma once

#include "TKSignal.h"

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

class Document;
class DocumentWrapper;
class PatchInspectorWindowController;
class TKPatch;

// The button that moves a patch's editor into a window of its own: a click opens a copy of the
// editor (made by the parent view maker) in a window titled "Timelines Editor", attaches it to
// the document through a PatchInspectorWindowController titled "<document>/<macro>/.../<patch>",
// and from then on every copy of the button is hidden and disabled; a click on a copy still
// shown brings the window forward instead. The window has the application's File menu (save the
// document, close the window) and no Undo or Redo. It belongs to the patch: it closes and goes
// when the patch leaves the graph (see EditorController::PatchInspectorCloser). The controller's
// title follows the document's name and the patch's title, one main-queue turn after the
// document, the patch or the document's editor controller (which renames patches) announces a
// change. Main thread.
class PopoverToWindowButton : public QPushButton {
    Q_OBJECT

public:
    using ParentViewMaker = std::function<QWidget*()>;

    // The window's title before a document takes it.
    static QString windowOpeningTitle();

    PopoverToWindowButton(DocumentWrapper* documentWrapper, const std::shared_ptr<TKPatch>& patch, ParentViewMaker parentView,
                          QWidget* parent = nullptr);
    ~PopoverToWindowButton() override;

    // "/Macro/Patch": the patch's path below the root, each level its title; empty for a root.
    static QString treeString(const TKPatch& patch);
    // The document's display name followed by the tree string; empty without a document.
    QString windowTitle() const;

    // The window of the patch's editor among the open documents' patch inspectors, if any.
    static QWidget* existingWindow(const TKPatch& patch);
    // The first patch inspector controller of the patch among the open documents, window or not.
    static PatchInspectorWindowController* existingController(const TKPatch& patch);

    // Shown and enabled unless the patch's window exists.
    void refreshState();
    // What a click does: brings the patch's window forward, or opens it.
    void openOrRaise();

private:
    void scheduleTitleRefresh();

    QPointer<DocumentWrapper> m_documentWrapper;
    std::weak_ptr<TKPatch> m_patch;
    ParentViewMaker m_parentView;
    TKSignalConnection m_patchChanged;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
