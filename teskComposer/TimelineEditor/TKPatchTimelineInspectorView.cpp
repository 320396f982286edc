#include "TKPatchTimelineInspectorView.h"

#include "App/AppDelegate.h"
#include "App/AuxiliaryWindow.h"
#include "App/DocumentController.h"
#include "CurveCanvas.h"
#include "CurveValuePopovers.h"
#include "Document/Document.h"
#include "Document/DocumentWrapper.h"
#include "Editor/EditorController.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "PopoverToWindowButton.h"
#include "TKComposition.h"
#include "TimelineAxes.h"
#include "TimelineCurveDeletion.h"
#include "TimelineListCell.h"
#include "TimelineUnplacedKeyFramesView.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// The space the canvas is given: it sizes the canvas to at least 350 x 250 and pans the view
// when a drag starts on the canvas background (presses the canvas does not take reach it).
class TKPatchTimelineInspectorView::CanvasHost : public QWidget {
public:
    explicit CanvasHost(TKPatchTimelineInspectorView* inspector) : QWidget(inspector), m_inspector(inspector)
    {
        setObjectName(QStringLiteral("timelineCanvasHost"));
        setAutoFillBackground(true);
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        setPalette(white);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    QSize sizeHint() const override { return {700, 300}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_inspector->canvasResized();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        m_pressPosition = event->position();
        m_pressed = true;
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressed)
            return;
        TimelineInspectorState& state = m_inspector->m_state;
        const QPointF position = event->position();
        if (!state.gridDragStart) {
            const QPointF moved = position - m_pressPosition;
            if (std::hypot(moved.x(), moved.y()) < TimelineInspectorState::kPanThreshold)
                return;
        }
        const QPointF from = state.gridDragStart.value_or(m_pressPosition);
        state.panStep(*m_inspector->m_store, from, position);
        m_inspector->m_canvas->update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        m_pressed = false;
        m_inspector->m_state.gridDragStart.reset();
    }

private:
    TKPatchTimelineInspectorView* m_inspector;
    QPointF m_pressPosition;
    bool m_pressed = false;
};

namespace {

QFrame* timelineInspectorDivider(QFrame::Shape shape)
{
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QSlider* timelineZoomSlider()
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(1, TKPatchTimelineInspectorView::kMaximumZoomSteps);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setFixedWidth(150);
    return slider;
}

int timelineZoomSliderPosition(double factor)
{
    if (!std::isfinite(factor))
        return TKPatchTimelineInspectorView::kMaximumZoomSteps;
    return int(std::lround(std::clamp(factor * 10.0, 1.0, double(TKPatchTimelineInspectorView::kMaximumZoomSteps))));
}

Document* documentShowingTree(TKPatch& patch)
{
    AppDelegate* delegate = AppDelegate::shared();
    if (!delegate)
        return nullptr;
    const TKPatchPtr tree = patch.rootPatch();
    const TKPatch* root = tree.get();
    for (Document* document : delegate->documentController().documents()) {
        const std::shared_ptr<TKComposition> composition = document->composition();
        if (composition && composition->rootPatch().get() == root)
            return document;
    }
    return nullptr;
}

} // namespace

QStringList TKPatchTimelineInspectorView::timeBaseStrings()
{
    return {QStringLiteral("parent"), QStringLiteral("external")};
}

QString TKPatchTimelineInspectorView::usageText()
{
    return tr("Double-Click: Edit a key frame or control point coordinates."
              "\n\t\t\t\t \n"
              "[Option]-Click: Add a new key frame to, or remove clicked key frame from, the selected timeline."
              "\n\n"
              "[Option]-[Shift]-Click: Add a new key frame onto the curve, preserving the curve's shape."
              "\n\n"
              "[Control]-Click: Collapse clicked control point, or both control points if a key frame is clicked."
              "\n\n"
              "[Control]-Drag: Expose control points for clicked key frame, or break and reset linear relationship between control "
              "points.");
}

TKPatchTimelineInspectorView::TKPatchTimelineInspectorView(const std::shared_ptr<TKPatchTimeline>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_store(patch ? patch->timelinesTestStore() : Timelines::make()),
      m_observer([this] { refreshControls(); })
{
    setObjectName(QStringLiteral("timelineInspector"));
    if (patch)
        m_document = documentShowingTree(*patch);
    m_documentWrapper = new DocumentWrapper(m_document, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Header: window button, space, time base picker.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    m_windowButton = new PopoverToWindowButton(m_documentWrapper, patch, [patch] { return new TKPatchTimelineInspectorView(patch); }, this);
    header->addWidget(m_windowButton);
    header->addStretch(1);
    header->addWidget(new QLabel(tr("Timebase"), this));
    m_timeBase = new QComboBox(this);
    m_timeBase->setObjectName(QStringLiteral("timeBasePicker"));
    m_timeBase->addItems(timeBaseStrings());
    m_timeBase->setFixedWidth(100);
    header->addWidget(m_timeBase);
    layout->addLayout(header);
    layout->addWidget(timelineInspectorDivider(QFrame::HLine));

    // Canvas: the curves over the axes.
    m_canvasHost = new CanvasHost(this);
    m_canvas = new CurveCanvas(m_canvasHost);
    m_canvas->setStore(m_store);
    m_canvas->setInsets(m_state.horizontalInset, m_state.verticalInset);
    m_canvas->setUnderlay([this](QPainter& painter, const CurveMapping& mapping) { paintAxes(painter, mapping.size); });
    m_canvas->setEditedCallback([this] { markEdited(); });
    m_canvas->resize(int(m_state.width), int(m_state.height));
    layout->addWidget(m_canvasHost, 1);
    // The key frames the canvas cannot place, listed under it.
    m_unplaced = new TimelineUnplacedKeyFramesView(m_canvas, this);
    layout->addWidget(m_unplaced);

    // Fit buttons and zoom sliders.
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(10, 10, 0, 0);
    controls->addWidget(m_fitSelection = new QPushButton(tr("Fit Selection"), this));
    controls->addWidget(m_fitAll = new QPushButton(tr("Fit All"), this));
    controls->addWidget(timelineInspectorDivider(QFrame::VLine));
    controls->addSpacing(10);
    controls->addWidget(new QLabel(tr("X-Zoom"), this));
    controls->addWidget(m_xZoom = timelineZoomSlider());
    controls->addWidget(timelineInspectorDivider(QFrame::VLine));
    controls->addWidget(new QLabel(tr("Y-Zoom"), this));
    controls->addWidget(m_yZoom = timelineZoomSlider());
    controls->addStretch(1);
    m_xZoom->setObjectName(QStringLiteral("xZoomSlider"));
    m_yZoom->setObjectName(QStringLiteral("yZoomSlider"));
    layout->addLayout(controls);
    layout->addWidget(timelineInspectorDivider(QFrame::HLine));

    // The timeline list.
    m_cellsLayout = new QHBoxLayout;
    m_cellsLayout->setContentsMargins(10, 4, 10, 4);
    m_cellsLayout->addStretch(1);
    m_add = new QPushButton(QStringLiteral("+"), this);
    m_add->setObjectName(QStringLiteral("addTimelineButton"));
    m_cellsLayout->addWidget(m_add);
    layout->addLayout(m_cellsLayout);

    // Usage information.
    auto* usageRow = new QHBoxLayout;
    usageRow->setContentsMargins(10, 0, 10, 0);
    auto* disclosure = new QToolButton(this);
    disclosure->setObjectName(QStringLiteral("usageDisclosure"));
    disclosure->setAutoRaise(true);
    disclosure->setArrowType(Qt::RightArrow);
    m_usageDisclosure = disclosure;
    usageRow->addWidget(disclosure);
    usageRow->addWidget(new QLabel(tr("Usage Information"), this));
    usageRow->addStretch(1);
    layout->addLayout(usageRow);
    auto* usage = new QLabel(usageText(), this);
    usage->setObjectName(QStringLiteral("usageInformation"));
    usage->setTextFormat(Qt::PlainText);
    usage->setWordWrap(true);
    usage->setAutoFillBackground(true);
    usage->setFrameShape(QFrame::Box);
    QPalette usagePalette = usage->palette();
    usagePalette.setColor(QPalette::Window, Qt::white);
    usagePalette.setColor(QPalette::WindowText, Qt::black);
    usage->setPalette(usagePalette);
    usage->hide();
    m_usagePanel = usage;
    layout->addWidget(usage);

    connect(m_timeBase, &QComboBox::activated, this, [this](int index) { setTimeBase(index); });
    connect(m_fitSelection, &QPushButton::clicked, this, &TKPatchTimelineInspectorView::fitSelection);
    connect(m_fitAll, &QPushButton::clicked, this, &TKPatchTimelineInspectorView::fitAll);
    connect(m_xZoom, &QSlider::valueChanged, this, [this](int x) { setZoom(double(x) / 10.0, m_store->y_zoom_factor()); });
    connect(m_yZoom, &QSlider::valueChanged, this, [this](int y) { setZoom(m_store->x_zoom_factor(), double(y) / 10.0); });
    connect(m_add, &QPushButton::clicked, this, &TKPatchTimelineInspectorView::addTimeline);
    connect(disclosure, &QToolButton::clicked, this, &TKPatchTimelineInspectorView::toggleUsageInformation);

    m_observer.setStore(m_store);
    refreshControls();
}

TKPatchTimelineInspectorView::~TKPatchTimelineInspectorView()
{
    m_observer.setStore(nullptr);
}

QWidget* TKPatchTimelineInspectorView::canvasHost() const
{
    return m_canvasHost;
}

TimelineListCell* TKPatchTimelineInspectorView::cell(int index) const
{
    return index >= 0 && index < cellCount() ? m_cells[size_t(index)] : nullptr;
}

Document* TKPatchTimelineInspectorView::document() const
{
    return m_document;
}

void TKPatchTimelineInspectorView::markEdited()
{
    if (m_document && m_document->editorController()) {
        m_document->editorController()->noteEditWithoutUndo();
        return;
    }
    // A tree edited outside a document (a controller of its own) still counts the edit.
    if (const std::shared_ptr<TKPatchTimeline> patch = this->patch())
        EditorController::noteEditOfTree(*patch->rootPatch());
}

void TKPatchTimelineInspectorView::edit(const std::function<void()>& change)
{
    {
        const Timelines::EditScope scope = m_store->editScope();
        change();
    }
    markEdited();
}

void TKPatchTimelineInspectorView::refresh(TKPatchTimeline& patch)
{
    m_observer.followCurves();
    const int64_t timeBase = patch.timeBase();
    m_timeBase->setCurrentIndex(timeBase == 0 || timeBase == 1 ? int(timeBase) : -1);
    m_xZoom->setValue(timelineZoomSliderPosition(m_store->x_zoom_factor()));
    m_yZoom->setValue(timelineZoomSliderPosition(m_store->y_zoom_factor()));
    m_fitSelection->setEnabled(m_store->getSelectedTimeline() != nullptr);
    refreshCells();
    m_unplaced->refresh();
    m_windowButton->refreshState();
    m_canvas->update();
}

void TKPatchTimelineInspectorView::refreshCells()
{
    const std::vector<TimelinePtr>& timelines = m_store->timelinesArray();
    while (m_cells.size() > timelines.size()) {
        delete m_cells.back();
        m_cells.pop_back();
    }
    while (m_cells.size() < timelines.size()) {
        const int index = int(m_cells.size());
        TimelineListCell::Commands commands;
        commands.toggleSelection = [this, index] {
            if (const TimelinePtr timeline = m_store->timelineAt(index))
                timeline->toggleSelection();
        };
        commands.remove = [this, index] { deleteTimeline(m_store->timelineAt(index)); };
        commands.canAddKeyFrame = [this, index] { return canAddKeyFrame(m_store->timelineAt(index)); };
        commands.addKeyFrame = [this, index] { addKeyFrame(m_store->timelineAt(index)); };
        auto* cell = new TimelineListCell([this](const std::function<void()>& change) { edit(change); }, std::move(commands), this);
        m_cellsLayout->insertWidget(index, cell);
        m_cells.push_back(cell);
    }
    for (size_t index = 0; index < timelines.size(); ++index) {
        m_cells[index]->labelView()->setTimeline(timelines[index]);
        m_cells[index]->refresh();
    }
}

void TKPatchTimelineInspectorView::canvasResized()
{
    if (m_state.trackSize(QSizeF(m_canvasHost->size()))) {
        m_canvas->resize(int(std::ceil(m_state.width)), int(std::ceil(m_state.height)));
        // The labels need their room at the new size.
        m_state.relayout(*m_store);
        gridChanged();
        m_store->update();
    }
}

void TKPatchTimelineInspectorView::gridChanged()
{
    m_canvas->setInsets(m_state.horizontalInset, m_state.verticalInset);
    m_canvas->update();
}

void TKPatchTimelineInspectorView::paintAxes(QPainter& painter, QSizeF size)
{
    TimelineAxes::Geometry geometry;
    geometry.width = size.width();
    geometry.height = size.height();
    geometry.horizontalInset = m_state.horizontalInset;
    geometry.verticalInset = m_state.verticalInset;
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    TimelineAxes::build(geometry, m_store->zoomedRange(), m_state.xValues, m_state.yValues, m_state.labelFormat).paint(painter);
}

void TKPatchTimelineInspectorView::showEvent(QShowEvent* event)
{
    TKPatchInspector::showEvent(event);
    m_state.appear(*m_store);
    gridChanged();
    // The patch's editor window, where one is open, comes forward instead of a second editor.
    const std::shared_ptr<TKPatchTimeline> patch = this->patch();
    QWidget* existing = patch ? PopoverToWindowButton::existingWindow(*patch) : nullptr;
    if (existing && existing != window()) {
        // Once this editor is on screen: a popover gives way to the window.
        QTimer::singleShot(0, this, [target = QPointer<QWidget>(existing), shownIn = QPointer<QWidget>(window())] {
            if (shownIn && shownIn->windowFlags().testFlag(Qt::Popup))
                shownIn->close();
            bringWindowToFront(target);
        });
    }
}

void TKPatchTimelineInspectorView::setZoom(double x, double y)
{
    m_state.setZoom(*m_store, x, y);
    gridChanged();
}

void TKPatchTimelineInspectorView::fitSelection()
{
    if (const TimelinePtr selected = m_store->getSelectedTimeline()) {
        m_state.fit(*m_store, {selected});
        gridChanged();
    }
}

void TKPatchTimelineInspectorView::fitAll()
{
    m_state.fit(*m_store, m_store->timelinesArray());
    gridChanged();
}

void TKPatchTimelineInspectorView::addTimeline()
{
    const QPointF at = m_state.addPosition(*m_store);
    edit([&] { m_store->addTimelineWithAnchor(at.x(), at.y()); });
}

bool TKPatchTimelineInspectorView::canAddKeyFrame(const TimelinePtr& timeline) const
{
    if (!timeline)
        return false;
    const double time = m_state.addPosition(*m_store).x();
    const std::vector<KeyFramePtr>& keyFrames = timeline->keyFramesArray();
    return std::none_of(keyFrames.begin(), keyFrames.end(), [time](const KeyFramePtr& keyFrame) { return keyFrame->anchor()->time() == time; });
}

void TKPatchTimelineInspectorView::addKeyFrame(const TimelinePtr& timeline)
{
    if (!canAddKeyFrame(timeline))
        return;
    const QPointF at = m_state.addPosition(*m_store);
    edit([&] { m_store->addAnchorToTimeline(timeline, at.x(), at.y()); });
}

void TKPatchTimelineInspectorView::deleteTimeline(const TimelinePtr& timeline)
{
    if (!timeline)
        return;
    // With an editor controller of the patch's tree (its document's) the deletion is a step of
    // its undo.
    const std::shared_ptr<TKPatchTimeline> patch = this->patch();
    std::shared_ptr<EditorController> controller =
        m_document && m_document->editorController() ? m_document->editorController() : nullptr;
    if (!controller && patch)
        controller = EditorController::controllerOfTree(*patch->rootPatch());
    if (patch && controller && controller->undoManager()) {
        TimelineCurveDeletion::deleteCurve(*controller, patch, timeline);
        return;
    }
    edit([&] { m_store->deleteTimeline(timeline); });
}

void TKPatchTimelineInspectorView::setTimeBase(int timeBase)
{
    const std::shared_ptr<TKPatchTimeline> patch = this->patch();
    if (!patch || timeBase < 0)
        return;
    edit([&] { patch->setTimeBase(timeBase); });
}

void TKPatchTimelineInspectorView::toggleUsageInformation()
{
    const bool show = m_usagePanel->isHidden();
    m_usagePanel->setVisible(show);
    static_cast<QToolButton*>(m_usageDisclosure)->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
}
