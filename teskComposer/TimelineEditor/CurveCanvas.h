#pragma once

// CurveCanvas: the curves of one Timeline patch's store, their handles and their gestures.
//   CurveCanvas(parent); setStore(store)       the store drawn and edited (none: empty canvas)
//   setInsets(horizontal, vertical)             canvas insets (30, 30 by default)
//   setUnderlay(painter function)               drawn first, under the curves (the axes)
//   setEditedCallback(function)                 called after each gesture that changed a curve
//   mapping()                                   the current mapping: the widget's size, the
//                                               insets and the store's zoomedRange()
//   displayList()                               the list as painted now: built again only when
//                                               a curve, the mapping or the dragged point
//                                               changed, so a press hit-tests the painted list
//   fillContextMenu(menu, point)                the commands of the context menu at a point
//                                               (off the curves: "Add Key Frame" for the selected
//                                               timeline)
// The shown ranges are the store's (xRange, yRange, zoom factors): set them there and call
// update(). A press that hits nothing is ignored, so it reaches the parent (the pan). A gesture
// in progress ends, kept, when the canvas is hidden (its popover or window closing) or its
// window loses the focus.

#include "CurveGeometry.h"
#include "CurveGestureController.h"
#include "CurveValuePopovers.h"
#include "TimelinesObserver.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CurveDragReadout;
class CurveGestureController;
class QMenu;

class CurveCanvas : public QWidget {
    Q_OBJECT
public:
    using UnderlayPainter = std::function<void(QPainter&, const CurveMapping&)>;
    using EditedCallback = std::function<void()>;

    explicit CurveCanvas(QWidget* parent = nullptr);
    ~CurveCanvas() override;

    void setStore(TimelinesPtr store);
    const TimelinesPtr& store() const { return m_store; }

    void setInsets(double horizontal, double vertical);
    double horizontalInset() const { return m_horizontalInset; }
    double verticalInset() const { return m_verticalInset; }

    void setUnderlay(UnderlayPainter painter);
    void setEditedCallback(EditedCallback callback);

    CurveMapping mapping() const;
    // The list for the store as it is now (see above).
    const CurveDisplayList& displayList();
    // How many times the list was built, for the tests.
    int64_t displayListBuilds() const { return m_displayListBuilds; }

    // The commands at a canvas point (add, delete, collapse, edit values); false without a store.
    bool fillContextMenu(QMenu& menu, QPointF canvasPoint);

    // The gesture state (dragged point, read-out), for the inspector and tests.
    CurveGestureController& gestures() { return *m_gestures; }
    CurveDragReadout* readout() const { return m_readout; }
    // The open value input, or none.
    CurveValueInput* valueInput() const;
    void openValueInput(const CurvePointKey& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The store or a curve changed: the open value input and the canvas show it.
    void modelChanged();
    void gestureStateChanged();
    // What lies under a canvas point, for the gestures.
    CurveGestureController::Hit hitAt(QPointF canvasPoint);

    TimelinesPtr m_store;
    double m_horizontalInset = 30.0;
    double m_verticalInset = 30.0;
    UnderlayPainter m_underlay;
    EditedCallback m_edited;
    CurveDisplayList m_list;
    // What m_list was built from: the store, the mapping, the dragged point and each curve with
    // its edit stamp (held, so that a new curve never passes for a gone one).
    struct ListSource {
        Timelines* store = nullptr;
        CurveMapping mapping;
        CurvePointKey dragged;
        std::vector<std::pair<TimelinePtr, uint64_t>> curves;
    };
    ListSource m_listSource;
    bool m_listBuilt = false;
    int64_t m_displayListBuilds = 0;
    std::unique_ptr<CurveGestureController> m_gestures;
    TimelinesObserver m_observer;
    CurveDragReadout* m_readout = nullptr;
    QPointer<CurveValueInput> m_valueInput;
};
