/*
 * Paints the rows itself and lays a single text field over the selected row while it is edited.
 * Changes to entries copy the list, alter the copy and pass it to writeEntries(), which shows it
 * and calls the writer; setState() then sets selection and editing and places the field. That
 * order matters, because setState() checks the selection against the current entries. Mouse, keys
 * and drops all end in these two functions.
 */
#include "TKLabeledIndexListView.h"

#include "LabelView.h"
#include "Maker/ZRTextField.h"
#include "Maker/ZRViewModifiers.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringDecoder>

#include <algorithm>

namespace {

const QString kPlainTextType = QStringLiteral("text/plain");
constexpr int kIndexWidth = 28;
constexpr int kMargin = 4;

// The text of UTF-8 bytes; none when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // Stateless makes an incomplete sequence at the end an error instead of holding it for a next
    // call: a lone byte 0xC3 gives no text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

TKLabeledIndexListView::TKLabeledIndexListView(Writer writer, QWidget* parent)
    : QWidget(parent), m_writer(std::move(writer)), m_editor(new ZRTextField(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    m_editor->setSelectAllOnMouseDown(true);
    m_editor->setAllowSpaceKey(true);
    m_editor->setFrame(false);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Text, Qt::black);
    m_editor->setPalette(palette);
    m_editor->hide();
    connect(m_editor, &ZRTextField::textEdited, this, [this](const QString& text) {
        // An edit can only be stored while the selection names an existing row.
        if (!m_selection || *m_selection >= int64_t(m_entries.size()))
            return;
        std::vector<LabeledIndex> entries = m_entries;
        entries[size_t(*m_selection)].label = text;
        writeEntries(std::move(entries));
    });

    // Qt keys are translated to the codes of keyDown(), so real key presses and direct calls share
    // one path.
    ZRViewKit::onKeyDown(this, [this](const QKeyEvent& event) {
        switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            keyDown(kReturnKeyCode);
            return true;
        case Qt::Key_Down:
            keyDown(kDownArrowKeyCode);
            return true;
        case Qt::Key_Up:
            keyDown(kUpArrowKeyCode);
            return true;
        default:
            return false;
        }
    });
}

void TKLabeledIndexListView::setEntries(std::vector<LabeledIndex> entries)
{
    m_entries = std::move(entries);
    // Must come before placeEditor(), which puts the field on the selected row. A selection still
    // in range stays at its position, even if another entry is there now.
    if (m_selection && *m_selection >= int64_t(m_entries.size()))
        m_selection.reset();
    updateGeometry();
    placeEditor();
    update();
}

void TKLabeledIndexListView::writeEntries(std::vector<LabeledIndex> entries)
{
    // Shown at once; the host's refresh brings the renumbered entries.
    m_entries = entries;
    // m_entries is already set at this point, so if the writer leads straight to setEntries(), the
    // host's version is the one that stays.
    if (m_writer)
        m_writer(std::move(entries));
    updateGeometry();
    update();
}

void TKLabeledIndexListView::setState(std::optional<int64_t> selection, bool editing)
{
    // A row out of range becomes no selection rather than the nearest row.
    if (selection && (*selection < 0 || *selection >= int64_t(m_entries.size())))
        selection.reset();
    // Compared before the members are overwritten, so that stateChanged() is emitted only for a
    // real change, and after the field is in place.
    const bool changed = selection != m_selection || editing != m_editing;
    m_selection = selection;
    m_editing = editing;
    placeEditor();
    update();
    if (changed)
        Q_EMIT stateChanged();
}

void TKLabeledIndexListView::placeEditor()
{
    const bool show = m_selection && *m_selection < int64_t(m_entries.size()) &&
                      LabelView::showsTextField(m_selection, *m_selection, m_editing);
    if (!show) {
        // The list takes the focus back before the field is hidden; otherwise Qt would pass it to
        // some other widget and the arrow keys would stop working here.
        if (m_editor->hasFocus())
            setFocus();
        m_editor->hide();
        return;
    }
    const QRect row = rowRect(*m_selection);
    // Covers the label area only: in a list 200 wide, row 2 gives x 28, y 52, width 168 and height
    // 21.
    m_editor->setGeometry(row.adjusted(kIndexWidth, 2, -kMargin, -2));
    // While the user types, the text is left alone, so the refresh that follows a keystroke does
    // not disturb the cursor.
    if (!m_editor->hasFocus())
        m_editor->setText(m_entries[size_t(*m_selection)].label);
    // Focus and select-all happen only when the field appears, not at each later call. isHidden()
    // tells this even while the panel itself is not on screen.
    if (m_editor->isHidden()) {
        m_editor->show();
        m_editor->setFocus();
        m_editor->selectAll();
    }
}

void TKLabeledIndexListView::addRow()
{
    const int64_t count = int64_t(m_entries.size());
    std::vector<LabeledIndex> entries = m_entries;
    // The old count is the new row's position: with three entries it adds "Label 3" and then
    // selects row 3.
    entries.push_back({count, QStringLiteral("Label ") + QString::number(count)});
    writeEntries(std::move(entries));
    setState(count, m_editing);
}

void TKLabeledIndexListView::removeSelectedRow()
{
    if (!canRemove() || *m_selection >= int64_t(m_entries.size()))
        return;
    // Kept in a local because the writer may cause setEntries(), which can drop the selection.
    const int64_t removed = *m_selection;
    std::vector<LabeledIndex> entries = m_entries;
    entries.erase(entries.begin() + removed);
    // Read before the list is moved away in the next call.
    const bool empty = entries.empty();
    writeEntries(std::move(entries));
    // The row above gets the selection: removing row 2 selects row 1. Removing row 0 selects the
    // new row 0, or nothing when the list is now empty.
    if (removed > 0)
        setState(removed - 1, m_editing);
    else
        setState(empty ? std::nullopt : std::optional<int64_t>(0), m_editing);
}

void TKLabeledIndexListView::keyDown(int keyCode)
{
    const int64_t count = int64_t(m_entries.size());
    switch (keyCode) {
    case kReturnKeyCode:
        if (m_selection)
            setState(m_selection, !m_editing);
        break;
    case kDownArrowKeyCode:
        if (count > 0)
            setState(m_selection && *m_selection + 1 < count ? *m_selection + 1 : 0, m_editing);
        break;
    case kUpArrowKeyCode:
        // Wraps at the top: with three rows, both row 0 and no selection go to row 2.
        if (count > 0)
            setState(m_selection && *m_selection > 0 ? *m_selection - 1 : count - 1, m_editing);
        break;
    default:
        break;
    }
}

void TKLabeledIndexListView::moveRowLabeled(const QString& text, int64_t row)
{
    if (row < 0 || row >= int64_t(m_entries.size()) || m_entries[size_t(row)].label == text)
        return;
    const auto labeled = [this](const QString& label) {
        return std::find_if(m_entries.begin(), m_entries.end(), [&label](const LabeledIndex& entry) { return entry.label == label; }) -
               m_entries.begin();
    };
    const int64_t from = labeled(text);
    // Both positions are taken before the erase. With A, B, C, dropping A on C erases 0 and
    // inserts at 2, giving B, C, A; dropping C on A gives C, A, B. After the erase, the target is
    // at most the end, so the insert stays valid.
    const int64_t to = labeled(m_entries[size_t(row)].label);
    if (from >= int64_t(m_entries.size()))
        return; // text from elsewhere
    std::vector<LabeledIndex> entries = m_entries;
    LabeledIndex moved = entries[size_t(from)];
    entries.erase(entries.begin() + from);
    entries.insert(entries.begin() + to, std::move(moved));
    writeEntries(std::move(entries));
    setState(to, m_editing);
}

std::optional<int64_t> TKLabeledIndexListView::rowAt(QPoint point) const
{
    // Negative y needs its own test, since integer division rounds towards zero and -10 / 25 would
    // give row 0.
    if (point.y() < 0 || point.x() < 0 || point.x() >= width())
        return std::nullopt;
    const int64_t row = point.y() / kRowHeight;
    return row < int64_t(m_entries.size()) ? std::optional<int64_t>(row) : std::nullopt;
}

QRect TKLabeledIndexListView::rowRect(int64_t row) const
{
    return QRect(0, int(row) * kRowHeight, width(), kRowHeight);
}

QMimeData* TKLabeledIndexListView::mimeDataForLabel(const QString& label)
{
    auto* data = new QMimeData();
    data->setData(kPlainTextType, label.toUtf8());
    return data;
}

QSize TKLabeledIndexListView::sizeHint() const
{
    // An empty list still asks for the height of one row; four entries ask for 100.
    return QSize(120, std::max<int>(kRowHeight, int(m_entries.size()) * kRowHeight));
}

void TKLabeledIndexListView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    // A font sized in pixels reports -1 here and keeps its size.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    const QColor text = palette().color(QPalette::WindowText);
    for (int64_t row = 0; row < int64_t(m_entries.size()); ++row) {
        const LabeledIndex& entry = m_entries[size_t(row)];
        const QRect rect = rowRect(row);
        QColor faded = text;
        faded.setAlphaF(0.33f);
        painter.setPen(faded);
        // The intersection leaves the index 24 pixels, ending where the label starts.
        painter.drawText(rect.adjusted(kMargin, 0, 0, 0).intersected(QRect(rect.x(), rect.y(), kIndexWidth, rect.height())),
                         Qt::AlignVCenter | Qt::AlignLeft, entry.index ? QString::number(*entry.index) : QStringLiteral(" "));
        // The label is left out under the inline field, which shows it instead.
        if (!LabelView::showsTextField(m_selection, row, m_editing)) {
            painter.setPen(text);
            painter.drawText(rect.adjusted(kIndexWidth, 0, -kMargin, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                             entry.label);
        }
        if (m_selection == row) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 2, 2);
        }
    }
}

void TKLabeledIndexListView::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    m_pressedRow = rowAt(event->position().toPoint());
    m_pressPosition = event->position().toPoint();
    // A press outside the rows clears the selection, and any press ends editing.
    setState(m_pressedRow, false);
}

void TKLabeledIndexListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press of the double click has already ended editing, so this toggle normally
    // starts it.
    if (const std::optional<int64_t> row = rowAt(event->position().toPoint()))
        setState(row, !m_editing);
}

void TKLabeledIndexListView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_pressedRow ||
        (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    const int64_t row = *m_pressedRow;
    // Cleared so that one press starts at most one drag.
    m_pressedRow.reset();
    if (row >= int64_t(m_entries.size()))
        return;
    setState(row, false);
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeDataForLabel(m_entries[size_t(row)].label));
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void TKLabeledIndexListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(kPlainTextType))
        event->acceptProposedAction();
}

void TKLabeledIndexListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(kPlainTextType) && rowAt(event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TKLabeledIndexListView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const std::optional<int64_t> row = rowAt(event->position().toPoint());
    if (!data || data->formats().isEmpty() || !row) {
        event->ignore();
        return;
    }
    // Accepted before the content is checked: data without plain text, or with invalid UTF-8,
    // counts as dropped but moves nothing.
    event->acceptProposedAction();
    const std::optional<QString> text = utf8Text(data->data(kPlainTextType));
    if (!text || !data->hasFormat(kPlainTextType))
        return;
    // The move runs after the drop has finished, as a delivered item's would.
    QMetaObject::invokeMethod(
        this, [this, label = *text, target = *row] { moveRowLabeled(label, target); }, Qt::QueuedConnection);
}
