/*
 * Edits a shape's two counts as text. Each keystroke is parsed by integerValue and written to the
 * shape, whose setters have the last word on the range, so the text and the stored count can
 * differ while typing. Refresh and the Return key bring the stored counts back into the fields.
 */
#include "TKPrimitiveInspectorView.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>

namespace {

QLineEdit* countField()
{
    auto* field = new QLineEdit();
    field->setAlignment(Qt::AlignRight);
    return field;
}

} // namespace

TKPrimitiveInspectorView::TKPrimitiveInspectorView(const std::shared_ptr<TKPatchPrimitive>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_numberOfSlices(countField()), m_numberOfStacks(countField())
{
    auto* layout = new QFormLayout(this);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addRow(tr("Number Of Slices"), m_numberOfSlices);
    layout->addRow(tr("Number Of Stacks"), m_numberOfStacks);

    // The shape's setters clamp to its ranges.
    connect(m_numberOfSlices, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int64_t count = integerValue(text);
        write([count](TKPatchPrimitive& shape) { shape.setNumberOfSlices(count); });
    });
    connect(m_numberOfStacks, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int64_t count = integerValue(text);
        write([count](TKPatchPrimitive& shape) { shape.setNumberOfStacks(count); });
    });
    // Return ends the editing with the focus still in the field: show the stored count. (Losing the
    // focus refreshes the field by itself.)
    for (QLineEdit* field : {m_numberOfSlices, m_numberOfStacks})
        connect(field, &QLineEdit::returnPressed, this, [this, field] {
            // The patch may be gone by now, in which case the typed text stays. Otherwise a typed
            // 1 for the slices, stored as 3, turns into 3 here.
            if (const auto shape = this->patch()) {
                // Holds back the textChanged that setText emits; the writing handlers listen to
                // textEdited, which setText does not emit.
                const QSignalBlocker blocker(field);
                field->setText(QString::number(field == m_numberOfSlices ? shape->numberOfSlices() : shape->numberOfStacks()));
            }
        });
    refreshControls();
}

// Parses by hand in one pass and stops at the first character that does not fit: " -12a" gives
// -12, and "abc" or a lone sign gives 0.
int32_t TKPrimitiveInspectorView::integerValue(const QString& text)
{
    qsizetype at = 0;
    const qsizetype length = text.size();
    while (at < length && text[at].isSpace())
        ++at;
    bool negative = false;
    if (at < length && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    // One above the largest int32_t, 2147483648, because the negative limit has that magnitude.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    // Capping after every digit keeps the 64-bit product from overflowing, however many digits
    // follow.
    for (; at < length && text[at] >= u'0' && text[at] <= u'9'; ++at)
        magnitude = std::min(kLimit, magnitude * 10 + (text[at].unicode() - u'0'));
    const int64_t value = negative ? -magnitude : magnitude;
    // Only the positive side can still be out of range: "3000000000" is capped to 2147483648 and
    // becomes 2147483647, while "-3000000000" gives exactly -2147483648.
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void TKPrimitiveInspectorView::refresh(TKPatchPrimitive& patch)
{
    setText(m_numberOfSlices, QString::number(patch.numberOfSlices()));
    setText(m_numberOfStacks, QString::number(patch.numberOfStacks()));
}
