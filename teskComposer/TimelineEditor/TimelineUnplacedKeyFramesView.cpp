/*
 * Lists the key frames the canvas reports as unplaced and lets one be edited or deleted. refresh()
 * resolves the canvas's index pairs into rows of shared pointers, passes them to Model::take(),
 * which replaces only the run that differs, and then restores the selection by key frame. The
 * buttons go the other way: keyOf() looks up the row's present indices just before the canvas is
 * called, since other edits may have shifted them. No signal of the store is followed, so
 * refresh() has to be called after the curves change.
 */
#include "TimelineUnplacedKeyFramesView.h"

#include "CurveCanvas.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKNumberText.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The rows, their texts made on demand.
class TimelineUnplacedKeyFramesView::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const std::vector<Row>& rows() const { return m_rows; }

    // A valid parent is itself a row, and rows of a flat list have no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const Row& row = m_rows[size_t(index.row())];
        const TimeValue& anchor = *row.keyFrame->anchor();
        // The three texts go into one arg() call, which replaces all the markers in a single pass;
        // with chained calls a timeline named "%2" would have its own name filled in.
        return QStringLiteral("%1: T %2, V %3")
            .arg(row.timeline->outputPortDisplayName(), TKFormatFixed(anchor.time(), 4), TKFormatFixed(anchor.value(), 4));
    }

    // Takes the rows: those between the rows that stay at the start and at the end are removed
    // and inserted; the texts of the others are only shown again.
    void take(std::vector<Row>& rows)
    {
        // Example: from A B C D to A C D, head is 1 (A) and tail is 2 (C D), so row 1 is removed
        // and nothing is inserted.
        const size_t oldCount = m_rows.size(), newCount = rows.size();
        size_t head = 0;
        while (head < oldCount && head < newCount && m_rows[head] == rows[head])
            ++head;
        size_t tail = 0;
        // The tail is counted only in what the head left over, so no row belongs to both: from A A
        // to A, head is 1 and tail stays 0, and row 1 is removed.
        while (tail < oldCount - head && tail < newCount - head && m_rows[oldCount - 1 - tail] == rows[newCount - 1 - tail])
            ++tail;
        if (head + tail < oldCount) {
            // The last row is inclusive, hence the - 1. The begin and end calls must enclose the
            // change to m_rows, or the list view and its selection lose track of the rows.
            beginRemoveRows(QModelIndex(), int(head), int(oldCount - tail - 1));
            m_rows.erase(m_rows.begin() + std::ptrdiff_t(head), m_rows.begin() + std::ptrdiff_t(oldCount - tail));
            endRemoveRows();
        }
        if (head + tail < newCount) {
            beginInsertRows(QModelIndex(), int(head), int(newCount - tail - 1));
            // After the removal only the kept head and tail are left, so the new run belongs at
            // head. The rows are copied, and the caller's vector keeps its own.
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(head), rows.begin() + std::ptrdiff_t(head),
                          rows.begin() + std::ptrdiff_t(newCount - tail));
            endInsertRows();
        }
        // Times and values of kept rows may have changed (a NaN time given a new value).
        if (!m_rows.empty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {Qt::DisplayRole});
    }

private:
    std::vector<Row> m_rows;
};

TimelineUnplacedKeyFramesView::TimelineUnplacedKeyFramesView(CurveCanvas* canvas, QWidget* parent)
    : QWidget(parent), m_canvas(canvas)
{
    setObjectName(QStringLiteral("unplacedKeyFrames"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    m_title = new QLabel(tr("Key frames without a finite time or value:"), this);
    layout->addWidget(m_title);
    auto* row = new QHBoxLayout;
    m_model = new Model(this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    // Rows of one height: the list lays out only what it shows.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMaximumHeight(80);
    row->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    m_edit = new QPushButton(tr("Edit Values…"), this);
    m_delete = new QPushButton(tr("Delete Key Frame"), this);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row);
    // Follows the current row, which is also what selectedRow() reads; it moves on a click, by
    // keyboard, and when the current row is removed.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateButtons(); });
    connect(m_edit, &QPushButton::clicked, this, &TimelineUnplacedKeyFramesView::editSelected);
    connect(m_delete, &QPushButton::clicked, this, &TimelineUnplacedKeyFramesView::deleteSelected);
    // Comes last because it uses the model, the list and both buttons, and hides the widget if
    // there is nothing to show.
    refresh();
}

TimelineUnplacedKeyFramesView::~TimelineUnplacedKeyFramesView() = default;

QAbstractItemModel* TimelineUnplacedKeyFramesView::model() const
{
    return m_model;
}

void TimelineUnplacedKeyFramesView::refresh()
{
    const TimelinesPtr& store = m_canvas ? m_canvas->store() : nullptr;
    // The rows of the key frames the canvas could not place.
    std::vector<Row>& rows = m_scratch;
    // clear() keeps the vector's capacity, so repeated refreshes seldom allocate.
    rows.clear();
    if (store) {
        const std::vector<CurvePointKey>& unplaced = m_canvas->displayList().unplaced;
        rows.reserve(unplaced.size());
        for (const CurvePointKey& key : unplaced) {
            const TimelinePtr timeline = store->timelineAt(key.timelineIndex);
            KeyFramePtr keyFrame = timeline ? timeline->getKeyFrameAt(key.keyFrameIndex) : nullptr;
            // An index pair that leads to no key frame gets no row, so the rows can be used
            // without a null check on keyFrame.
            if (keyFrame)
                rows.push_back({timeline, std::move(keyFrame)});
        }
    }
    const int before = selectedRow();
    // Taken before take() changes the rows, and held as a shared pointer, so it can still be
    // compared after its row has been removed.
    const KeyFramePtr selected = before >= 0 ? m_model->rows()[size_t(before)].keyFrame : nullptr;
    m_model->take(rows);
    // The selected key frame stays selected wherever its row went.
    const int now = selectedRow();
    // When the selected row falls in the replaced run, Qt moves the current index to a neighbour
    // or clears it, so the key frame is looked up again. If it has no row any more, selectRow(-1)
    // clears the selection instead of leaving the neighbour chosen.
    if (selected && (now < 0 || m_model->rows()[size_t(now)].keyFrame != selected)) {
        const std::vector<Row>& kept = m_model->rows();
        const auto found = std::find_if(kept.begin(), kept.end(), [&](const Row& entry) { return entry.keyFrame == selected; });
        selectRow(found != kept.end() ? int(found - kept.begin()) : -1);
    }
    setVisible(!m_model->rows().empty());
    updateButtons();
}

int TimelineUnplacedKeyFramesView::rowCount() const
{
    return int(m_model->rows().size());
}

QString TimelineUnplacedKeyFramesView::rowText(int row) const
{
    // A row out of range gives an invalid index, for which data() returns an empty variant and
    // this an empty string.
    return m_model->data(m_model->index(row), Qt::DisplayRole).toString();
}

void TimelineUnplacedKeyFramesView::selectRow(int row)
{
    // The model gives an invalid index for -1 or a row past the end, and either one clears the
    // selection.
    const QModelIndex index = m_model->index(row);
    if (index.isValid())
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    updateButtons();
}

int TimelineUnplacedKeyFramesView::selectedRow() const
{
    const QModelIndex current = m_list->selectionModel()->currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    return row >= 0 && row < int(m_model->rows().size()) ? row : -1;
}

// Finds where a row's key frame is now: the timeline by pointer in the store, then the key frame
// within that timeline. False means that one of them is gone or there is no store; the two outputs
// are written only on success.
bool TimelineUnplacedKeyFramesView::keyOf(const Row& row, int& timelineIndex, int& keyFrameIndex) const
{
    const TimelinesPtr& store = m_canvas ? m_canvas->store() : nullptr;
    if (!store)
        return false;
    const std::vector<TimelinePtr>& timelines = store->timelinesArray();
    const auto curve = std::find(timelines.begin(), timelines.end(), row.timeline);
    if (curve == timelines.end())
        return false;
    const int64_t index = row.timeline->indexOfKeyFrame(*row.keyFrame);
    if (index < 0)
        return false;
    timelineIndex = int(curve - timelines.begin());
    keyFrameIndex = int(index);
    return true;
}

void TimelineUnplacedKeyFramesView::updateButtons()
{
    const bool selected = selectedRow() >= 0;
    m_edit->setEnabled(selected);
    m_delete->setEnabled(selected);
}

void TimelineUnplacedKeyFramesView::editSelected()
{
    const int row = selectedRow();
    int timeline = -1, keyFrame = -1;
    // The row is tested first, because -1 must not be used to index the rows.
    if (row < 0 || !keyOf(m_model->rows()[size_t(row)], timeline, keyFrame))
        return;
    // m_canvas needs no test here: keyOf() succeeds only with a canvas that has a store.
    m_canvas->openValueInput({timeline, keyFrame, CurvePointRole::anchor});
}

void TimelineUnplacedKeyFramesView::deleteSelected()
{
    const int row = selectedRow();
    int timeline = -1, keyFrame = -1;
    if (row < 0 || !keyOf(m_model->rows()[size_t(row)], timeline, keyFrame))
        return;
    // The indices are used at once and not kept, since deleting a key frame can shift those after
    // it.
    m_canvas->gestures().deleteKeyFrame({timeline, keyFrame, CurvePointRole::anchor});
    // Reads the canvas's list again right away, so the rows and buttons do not wait for the
    // owner's next refresh.
    refresh();
}
