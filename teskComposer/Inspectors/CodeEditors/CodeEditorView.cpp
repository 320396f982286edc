/*
 * Puts a column of line numbers beside a plain text editor. The column paints its numbers from the
 * editor's own block positions, so they stay level with the lines as the editor scrolls, and it
 * repaints when the editor reports an update. The same labels are also available as plain text
 * through codeRowsString(), independently of the painting.
 */
#include "CodeEditorView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace {

const QString kErrorRowMarker = QStringLiteral("🔴");
constexpr int kRowColumnMinimumWidth = 50;
constexpr int kRowColumnPadding = 4;

QString rowLabel(int64_t row, std::optional<int64_t> errorRow)
{
    // An empty errorRow equals no row, so then each label starts with a space.
    return (errorRow == row ? kErrorRowMarker : QStringLiteral(" ")) + QString::number(row);
}

} // namespace

QString codeRowsString(int64_t first, int64_t count, std::optional<int64_t> errorRow, bool leadingEmptyLine)
{
    QString rows;
    // The maximum keeps a negative count from giving a negative size; the loop then adds no rows.
    // Rows 3 and 4 with the error on 4 give " 3" and "🔴4", each ended by a line break, the last
    // included.
    rows.reserve(static_cast<qsizetype>(std::max<int64_t>(count, 0)) * 8 + 1);
    if (leadingEmptyLine)
        rows += QLatin1Char('\n');
    for (int64_t row = first; row < first + count; ++row) {
        rows += rowLabel(row, errorRow);
        rows += QLatin1Char('\n');
    }
    return rows;
}

int64_t codeLineCount(const QString& text)
{
    return text.count(QLatin1Char('\n')) + 1;
}

CodeRowColumn::CodeRowColumn(QPlainTextEdit* editor, QWidget* parent) : QWidget(parent), m_editor(editor)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Copied once, so the editor needs its final font before the column is made.
    setFont(editor->font());
    connect(editor, &QPlainTextEdit::updateRequest, this, [this] { update(); });
    connect(editor, &QPlainTextEdit::blockCountChanged, this, [this] { updateWidth(); });
    updateWidth();
}

void CodeRowColumn::setRows(int64_t first, int64_t count, std::optional<int64_t> errorRow, bool leadingEmptyLine)
{
    // Stored ahead of the early return, since rowsText() and the paint loop read the count even
    // when nothing else changed.
    m_count = count;
    if (first == m_first && errorRow == m_errorRow && leadingEmptyLine == m_leadingEmptyLine)
        return;
    m_first = first;
    m_errorRow = errorRow;
    m_leadingEmptyLine = leadingEmptyLine;
    updateWidth();
    update();
}

QString CodeRowColumn::rowsText() const
{
    return codeRowsString(m_first, m_count, m_errorRow, m_leadingEmptyLine);
}

QSize CodeRowColumn::sizeHint() const
{
    return {minimumWidth(), 0};
}

void CodeRowColumn::updateWidth()
{
    // The last number comes from the editor's blocks: starting at 10 with 5 lines, it is 14.
    const int64_t last = m_first + std::max(m_editor->blockCount(), 1) - 1;
    // The marker is measured even without an error, so the column keeps its width when one
    // appears.
    const int digits = fontMetrics().horizontalAdvance(kErrorRowMarker + QString::number(last));
    setFixedWidth(std::max(kRowColumnMinimumWidth, digits + 2 * kRowColumnPadding));
}

void CodeRowColumn::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QWidget* viewport = m_editor->viewport();
    // From the editor's viewport to this column: the lines' tops are the viewport's.
    const int offset = viewport->mapTo(window(), QPoint()).y() - mapTo(window(), QPoint()).y();
    const int height = viewport->height();
    // Starts at the block at the top of the viewport, so the work depends on the lines in sight,
    // not on the length of the text.
    for (QTextBlock block = m_editor->cursorForPosition(QPoint(0, 0)).block(); block.isValid(); block = block.next()) {
        const QRect cursor = m_editor->cursorRect(QTextCursor(block));
        // Blocks run downwards, so the first one below the viewport ends the loop; lines beyond
        // the count get no number.
        if (cursor.top() > height || block.blockNumber() >= m_count)
            break;
        if (!block.isVisible())
            continue;
        const QRect line(0, offset + cursor.top(), width() - kRowColumnPadding, cursor.height());
        if (line.bottom() < event->rect().top() || line.top() > event->rect().bottom())
            continue;
        painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, rowLabel(m_first + block.blockNumber(), m_errorRow));
    }
}

CodeEditorView::CodeEditorView(QPlainTextEdit* editor, QWidget* parent) : QWidget(parent), m_editor(editor)
{
    // Set before the column is created, which copies this font and measures its width with it.
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Without wrapping, a block is one line on screen and matches one number.
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_rows = new CodeRowColumn(m_editor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_rows);
    layout->addWidget(m_editor, 1);
}
