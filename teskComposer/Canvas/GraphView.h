#pragma once

#include "Editor/TKUIState.h"
#include "Editor/WeakKeyMap.h"
#include "GraphCanvasViewport.h"
#include "TKSignal.h"

#include <QGraphicsView>
#include <QLineF>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CanvasDropHandler;
class ConnectionView;
class EditorController;
class GraphCanvasInteraction;
class GraphNodeItem;
class QGraphicsScene;
class TKConnection;
class TKPatch;
class TKPreferences;

// The graph canvas (the middle of GraphEditorView): a view over a scene in graph coordinates (the scene rectangle is the graph
// bounds, the view's scale the zoom factor, aligned top-left), with the grid painted in the
// background, one item per sub-patch and per connection of the macro being edited, the canvas
// context menu and drops. Items write their node frames into the controller; the bounds grow
// around those frames.
class GraphView : public QGraphicsView {
    Q_OBJECT

public:
    // Stacking of the layers; items of one layer stack in sub-patch order.
    static constexpr double noteLayer = -1000;
    static constexpr double connectionLayer = -999;
    static constexpr double rubberBandLayer = -998;
    static constexpr double nodeLayer = 0;

    // The grid follows the preferences' switch and cell size, which must outlive the canvas.
    GraphView(std::shared_ptr<EditorController> controller, TKPreferences& preferences,
                    QWidget* parent = nullptr);
    ~GraphView() override;

    bool gridShown() const { return m_gridShown; }
    double gridSpacing() const { return m_gridSpacing; }

    // Adds "Paste" to the context menu, which calls `paste` (none removes it).
    void setPasteAction(std::function<void()> paste);

    // How far the content's top-left corner is scrolled up and left of the visible area's.
    QSizeF contentOffset() const;
    QRectF graphDimensions() const { return m_viewport.bounds(); }
    // The graph point under a point of the visible area.
    QPointF convertScreenToGraph(const QPointF& canvasPoint) const;
    // The item drawing a sub-patch of the macro being edited, or none.
    QGraphicsItem* itemForPatch(const TKPatch* patch) const;
    // The item drawing a connection of the macro being edited, or none.
    ConnectionView* itemForConnection(const TKConnection* connection) const;
    // The drags on the canvas and its elements.
    GraphCanvasInteraction* interaction() const { return m_interaction; }
    const std::shared_ptr<EditorController>& editorController() const { return m_controller; }

    // Queues the bounds update (grow around the reported node frames) on the event loop.
    void updateGraphDimensionsInNextRunLoopCycle();
    // Grows the bounds around the reported node frames now.
    void updateGraphDimensions();

    // The canvas context menu's actions, in menu order (dividers included).
    QList<QAction*> contextMenuActions() const { return m_menuActions; }

    // Brings the items in line with the macro being edited: the scene is built whole when the
    // macro changed, else items are added, removed and moved one by one.
    void syncItems();

Q_SIGNALS:
    void contentOffsetChanged(QSizeF offset);

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Drops of patch types and files, handled by m_drops.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A panel opening or closing beside the canvas moves its left edge: the content keeps its
    // place on screen.
    void moveEvent(QMoveEvent* event) override;

private:
    void applyPendingShift();
    void buildMenu();
    void addPatchAtVisibleCentre(const std::shared_ptr<TKPatch>& patch);
    void controllerChanged();
    void queueSync();
    // Brings the items in line with what changed since the last turn: the whole scene when the
    // macro, its sub-patches or connections changed or the controller changed in a way not
    // told apart here; else only the nodes (and their lines) concerned.
    void applyChanges();
    // From any thread: a change of the shown macro (`patch` none) or of one of its sub-patches
    // syncs the items on the next turn of the main thread.
    struct ChangeRelay;
    static void relayGraphChange(const std::shared_ptr<ChangeRelay>& relay, const TKPatch* patch);
    // What of the controller the items draw.
    struct DrawnState {
        std::unordered_set<const TKPatch*> selection; // keys only
        bool debugMode = false;
        TKUIState uiState = TKUIState::idle;
        QSizeF draggingOffset;
        std::weak_ptr<TKPatch> resizing;
        QSizeF resizingOffset;
        std::vector<std::pair<QPointF, QPointF>> highlightedLines;
    };
    DrawnState drawnState() const;
    void refreshPatchItem(const TKPatch* patch);
    void preferencesChanged();
    void syncConnectionItems(const TKPatch& macro);
    // The frames of the sub-patches with finite positions, in sub-patch order.
    std::vector<QRectF> reportedFrames() const;
    void applyViewport();
    void reportOffset();

    std::shared_ptr<EditorController> m_controller;
    TKPreferences& m_preferences;
    TKSignalConnection m_preferencesConnection;
    QGraphicsScene* m_scene = nullptr;
    GraphCanvasViewport m_viewport;
    std::weak_ptr<TKPatch> m_shownMacro;
    // The scroll offset each macro was left at, restored when it is shown again.
    WeakKeyMap<TKPatch, QSizeF> m_macroOffsets;
    TKSignalConnection m_macroConnection;
    std::unordered_map<const TKPatch*, TKSignalConnection> m_patchConnections;
    std::shared_ptr<ChangeRelay> m_changeRelay;
    std::unordered_map<const TKPatch*, GraphNodeItem*> m_items;
    std::unordered_map<const TKConnection*, ConnectionView*> m_connectionItems;
    GraphCanvasInteraction* m_interaction = nullptr;
    std::unique_ptr<CanvasDropHandler> m_drops;
    QList<QAction*> m_menuActions;
    QAction* m_pasteDivider = nullptr;
    QAction* m_pasteAction = nullptr;
    std::function<void()> m_paste;
    bool m_gridShown = false;
    double m_gridSpacing = 200;
    bool m_boundsUpdateQueued = false;
    bool m_syncQueued = false;
    bool m_controllerChanged = false;
    DrawnState m_drawnState;
    bool m_applying = false;
    QSizeF m_reportedOffset{0, 0};
    // How far the canvas moved right since its content was last shifted to match.
    int m_pendingShift = 0;
};
