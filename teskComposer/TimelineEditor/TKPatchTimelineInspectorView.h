#pragma once

#include "Inspectors/TKPatchInspectorView.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "TimelineInspectorState.h"
#include "TimelinesObserver.h"

#include <QPointer>

#include <memory>
#include <vector>

class CurveCanvas;
class Document;
class DocumentWrapper;
class PopoverToWindowButton;
class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class TimelineListCell;
class TimelineUnplacedKeyFramesView;

// The curve editor of a Timeline patch: a header (the button that moves the editor into a window,
// the time base picker), the canvas (axes under the curves; dragging its background pans), the
// list of key frames the canvas cannot place (no finite time or value), the fit buttons and zoom
// sliders, the list of timelines with "+" and "-", and the usage text behind a disclosure. The popover and the window each hold one over the same patch; edits reach the
// other through the store's and the curves' change signals.
//
// Deleting a timeline ("-") is a step of the document's undo (TimelineCurveDeletion); adding,
// renaming, recolouring or hiding a timeline and changing the time base mark the patch's
// document edited, as the canvas's gestures do (no undo); zoom, fit and pan change the view
// only. Main thread.
class TKPatchTimelineInspectorView : public TKPatchInspector<TKPatchTimeline> {
    Q_OBJECT

public:
    static constexpr int kMaximumZoomSteps = 20; // 0.1 ... 2.0 in steps of 0.1

    explicit TKPatchTimelineInspectorView(const std::shared_ptr<TKPatchTimeline>& patch, QWidget* parent = nullptr);
    ~TKPatchTimelineInspectorView() override;

    // The picker's entries: the entry at i stands for time base i.
    static QStringList timeBaseStrings();
    // The text behind "Usage Information".
    static QString usageText();

    // The document showing the patch's tree, if one is open.
    Document* document() const;
    DocumentWrapper* documentWrapper() const { return m_documentWrapper; }
    TimelineInspectorState& state() { return m_state; }
    const TimelinesPtr& store() const { return m_store; }

    // ---- Parts, for the tests
    CurveCanvas* canvas() const { return m_canvas; }
    QWidget* canvasHost() const;
    PopoverToWindowButton* windowButton() const { return m_windowButton; }
    QComboBox* timeBasePicker() const { return m_timeBase; }
    QPushButton* fitSelectionButton() const { return m_fitSelection; }
    QPushButton* fitAllButton() const { return m_fitAll; }
    QSlider* xZoomSlider() const { return m_xZoom; }
    QSlider* yZoomSlider() const { return m_yZoom; }
    QPushButton* addButton() const { return m_add; }
    int cellCount() const { return int(m_cells.size()); }
    TimelineListCell* cell(int index) const;
    QAbstractButton* usageDisclosure() const { return m_usageDisclosure; }
    TimelineUnplacedKeyFramesView* unplacedKeyFrames() const { return m_unplaced; }
    QWidget* usagePanel() const { return m_usagePanel; }

    // ---- Actions (the buttons' and sliders')
    void setZoom(double x, double y);
    void fitSelection();
    void fitAll();
    void addTimeline();
    // A key frame of the timeline at the visible middle (its row's "Add Key Frame"), unless a key
    // frame has that time.
    bool canAddKeyFrame(const TimelinePtr& timeline) const;
    void addKeyFrame(const TimelinePtr& timeline);
    void deleteTimeline(const TimelinePtr& timeline);
    void setTimeBase(int timeBase);
    void toggleUsageInformation();

protected:
    void refresh(TKPatchTimeline& patch) override;
    void showEvent(QShowEvent* event) override;

private:
    class CanvasHost;
    friend class CanvasHost;

    // Runs a change of the model under the store's edit lock and marks the document edited.
    void edit(const std::function<void()>& change);
    void markEdited();
    void refreshCells();
    void canvasResized();
    // The state's grid changed: the canvas takes its insets and repaints.
    void gridChanged();
    void paintAxes(QPainter& painter, QSizeF size);

    TimelinesPtr m_store;
    TimelineInspectorState m_state;
    QPointer<Document> m_document;
    DocumentWrapper* m_documentWrapper = nullptr;

    PopoverToWindowButton* m_windowButton = nullptr;
    QComboBox* m_timeBase = nullptr;
    CanvasHost* m_canvasHost = nullptr;
    CurveCanvas* m_canvas = nullptr;
    TimelineUnplacedKeyFramesView* m_unplaced = nullptr;
    QPushButton* m_fitSelection = nullptr;
    QPushButton* m_fitAll = nullptr;
    QSlider* m_xZoom = nullptr;
    QSlider* m_yZoom = nullptr;
    QHBoxLayout* m_cellsLayout = nullptr;
    std::vector<TimelineListCell*> m_cells;
    QPushButton* m_add = nullptr;
    QAbstractButton* m_usageDisclosure = nullptr;
    QWidget* m_usagePanel = nullptr;

    // The store and its curves: their changes refresh the controls.
    TimelinesObserver m_observer;
};
