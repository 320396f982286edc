#pragma once

// CurveCanvas: the curves of one Timeline patch's store, their handles and their gestures.
//   CurveCanvas(parent); setStore(store)       the store drawn and edited (none: empty canvas)
//   setInsets(horizontal, vertical)             canvas insets (30, 30 by default)
//   setUnderlay(painter function)               drawn first, under the curves (the axes)
//   setEditedCallback(function)                 called after each gesture that changed a curve
//   mapping()                                   the current mapping: the widget's size, the
//                                               insets and the store's zoomedRange()
//   displayList()                               the list as painted now
//   fillContextMenu(menu, point)                the commands of the context menu at a point
//                                               (off the curves: "Add Key Frame" for the selected
//                                               timeline)
// The shown ranges are the store's (xRange, yRange, zoom factors): set them there and call
// update(). A press that hits nothing is ignored, so it reaches the parent (the pan).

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
    // Rebuilt from the store (mapping, dragged point) and returned.
    const CurveDisplayList& displayList();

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
    std::unique_ptr<CurveGestureController> m_gestures;
    TimelinesObserver m_observer;
    CurveDragReadout* m_readout = nullptr;
    QPointer<CurveValueInput> m_valueInput;
};
