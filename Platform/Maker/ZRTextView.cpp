/*
 * Shows highlighted text by laying formats over the block layouts and reports user edits as plain
 * text. setAttributedText() replaces the document only when the text differs, then has
 * applyRanges() work out the formats of each block. A flag shared with the textChanged handler
 * tells the view's own changes from the user's.
 */
#include "ZRTextView.h"

#include <QScrollBar>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <unordered_map>

ZRTextView::ZRTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            Q_EMIT textEdited(toPlainText());
    });
}

void ZRTextView::setAttributedText(const ZRAttributedText& attributedText)
{
    // Raised until the function returns, so the textChanged that setPlainText() emits at once is
    // not passed on as an edit.
    QScopedValueRollback settingText(m_settingText, true);
    if (attributedText.text != toPlainText()) {
        const int anchor = textCursor().anchor();
        const int position = textCursor().position();
        const int vertical = verticalScrollBar()->value();
        const int horizontal = horizontalScrollBar()->value();
        setPlainText(attributedText.text);
        // characterCount() includes the closing paragraph mark, so the last valid cursor position
        // is one less.
        const int end = static_cast<int>(document()->characterCount()) - 1;
        QTextCursor cursor(document());
        // Anchor first, then position with KeepAnchor: this order rebuilds the selection with its
        // direction.
        cursor.setPosition(std::min(anchor, end));
        cursor.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        verticalScrollBar()->setValue(vertical);
        horizontalScrollBar()->setValue(horizontal);
    }
    applyRanges(attributedText.ranges);
}

void ZRTextView::applyRanges(const std::vector<ZRTextRange>& ranges)
{
    QTextDocument* doc = document();
    const qsizetype textLength = doc->characterCount() - 1; // without the closing paragraph mark

    // Each run split over the blocks it covers, as formats of the blocks' layouts: the document's
    // own character formats stay untouched.
    std::unordered_map<int, QList<QTextLayout::FormatRange>> formatsByBlock;
    for (const ZRTextRange& range : ranges) {
        const qsizetype start = std::clamp<qsizetype>(range.location, 0, textLength);
        // A negative length ends up empty, and a run reaching past the text is cut at its end.
        const qsizetype end = std::clamp<qsizetype>(range.location + std::max<qsizetype>(range.length, 0), start, textLength);
        if (start == end)
            continue;
        QTextCharFormat format;
        if (range.color.isValid())
            format.setForeground(range.color);
        if (range.font)
            format.setFont(*range.font);
        for (QTextBlock block = doc->findBlock(static_cast<int>(start)); block.isValid() && block.position() < end;
             block = block.next()) {
            const int blockStart = block.position();
            const int from = static_cast<int>(std::max<qsizetype>(start, blockStart));
            // The block's length counts its separator, which is left out. In "ab\ncd" a run at 1
            // of length 3 becomes {1, 1} in block 0 and {0, 1} in block 1.
            const int to = static_cast<int>(std::min<qsizetype>(end, blockStart + block.length() - 1));
            if (to > from)
                formatsByBlock[block.blockNumber()].append({from - blockStart, to - from, format});
        }
    }

    bool changed = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const auto found = formatsByBlock.find(block.blockNumber());
        const QList<QTextLayout::FormatRange> formats = found == formatsByBlock.end() ? QList<QTextLayout::FormatRange>() : found->second;
        // Blocks without runs compare against an empty list, which clears colours left from an
        // earlier call.
        if (block.layout()->formats() != formats) {
            block.layout()->setFormats(formats);
            changed = true;
        }
    }
    if (changed)
        doc->markContentsDirty(0, doc->characterCount());
}
