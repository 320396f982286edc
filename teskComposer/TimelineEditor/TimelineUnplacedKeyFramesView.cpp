#include "TimelineUnplacedKeyFramesView.h"

#include "CurveCanvas.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKNumberText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TimelineUnplacedKeyFramesView::TimelineUnplacedKeyFramesView(CurveCanvas* canvas, QWidget* parent)
    : QWidget(parent), m_canvas(canvas)
{
    setObjectName(QStringLiteral("unplacedKeyFrames"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    m_title = new QLabel(tr("Key frames without a finite time or value:"), this);
    layout->addWidget(m_title);
    auto* row = new QHBoxLayout;
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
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
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(m_edit, &QPushButton::clicked, this, &TimelineUnplacedKeyFramesView::editSelected);
    connect(m_delete, &QPushButton::clicked, this, &TimelineUnplacedKeyFramesView::deleteSelected);
    refresh();
}

void TimelineUnplacedKeyFramesView::refresh()
{
    const TimelinesPtr& store = m_canvas ? m_canvas->store() : nullptr;
    // The rows of the key frames the canvas could not place.
    std::vector<Row> rows;
    if (store) {
        for (const CurvePointKey& key : m_canvas->displayList().unplaced) {
            const TimelinePtr timeline = store->timelineAt(key.timelineIndex);
            const KeyFramePtr keyFrame = timeline ? timeline->getKeyFrameAt(key.keyFrameIndex) : nullptr;
            if (keyFrame)
                rows.push_back({timeline, keyFrame});
        }
    }
    const KeyFramePtr selected = selectedRow() >= 0 ? m_rows[size_t(selectedRow())].keyFrame : nullptr;
    m_rows = std::move(rows);
    QStringList texts;
    for (const Row& entry : m_rows) {
        const TimeValue& anchor = *entry.keyFrame->anchor();
        texts << QStringLiteral("%1: T %2, V %3")
                     .arg(entry.timeline->outputPortDisplayName(), TKFormatFixed(anchor.time(), 4), TKFormatFixed(anchor.value(), 4));
    }
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    m_list->addItems(texts);
    const auto kept = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& entry) { return entry.keyFrame == selected; });
    m_list->setCurrentRow(selected && kept != m_rows.end() ? int(kept - m_rows.begin()) : -1);
    setVisible(!m_rows.empty());
    updateButtons();
}

int TimelineUnplacedKeyFramesView::rowCount() const
{
    return int(m_rows.size());
}

QString TimelineUnplacedKeyFramesView::rowText(int row) const
{
    const QListWidgetItem* item = m_list->item(row);
    return item ? item->text() : QString();
}

void TimelineUnplacedKeyFramesView::selectRow(int row)
{
    m_list->setCurrentRow(row);
}

int TimelineUnplacedKeyFramesView::selectedRow() const
{
    const int row = m_list->currentRow();
    return row >= 0 && row < int(m_rows.size()) ? row : -1;
}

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
    if (row < 0 || !keyOf(m_rows[size_t(row)], timeline, keyFrame))
        return;
    m_canvas->openValueInput({timeline, keyFrame, CurvePointRole::anchor});
}

void TimelineUnplacedKeyFramesView::deleteSelected()
{
    const int row = selectedRow();
    int timeline = -1, keyFrame = -1;
    if (row < 0 || !keyOf(m_rows[size_t(row)], timeline, keyFrame))
        return;
    m_canvas->gestures().deleteKeyFrame({timeline, keyFrame, CurvePointRole::anchor});
    refresh();
}
