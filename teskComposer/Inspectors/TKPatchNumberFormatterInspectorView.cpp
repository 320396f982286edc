/*
 * Edits a number formatter's style and pattern, above a reference list of pattern symbols. Picking
 * a style also replaces the pattern with that style's own and decides whether the field can be
 * edited; typing in the field changes the pattern alone. Both go through the graph lock, and a
 * refresh brings picker and field back to what the patch holds.
 */
#include "TKPatchNumberFormatterInspectorView.h"

#include "Maker/ZRPicker.h"
#include "Maker/ZRViewModifiers.h"

#include <QFormLayout>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using NumberFormatType = TKPatchNumberFormatter::NumberFormatType;

// The rows are made on the first call and shared by all panels, so a row keeps its id while the
// program runs; the next run creates new ids.
const std::vector<TKPatchNumberFormatterInspectorView::NumberFormatPattern>& TKPatchNumberFormatterInspectorView::patternInformation()
{
    static const std::vector<NumberFormatPattern> rows = [] {
        const std::pair<const char16_t*, const char*> texts[] = {
            {u"0", "Digit"},
            {u"1-9", "Indicates rounding"},
            {u"@", "Significant digit"},
            {u"#", "Digit, zero shows as absent"},
            {u".", "Decimal (or monetary decimal) separator"},
            {u"-", "Minus sign"},
            {u",", "Grouping separator"},
            {u"E", "Separates mantissa and exponent"},
            {u"+", "Prefix exponents with localized plus sign"},
            {u";", "Separates positive and negative subpatterns"},
            {u"%", "Multiply by 100 and show as percentage"},
            {u"\u2030", "Multiply by 1000 and show as per mille"},
            {u"\u00A4", "Currency sign, replaced by currency symbol"},
            {u"\u00A4\u00A4", "Replaced by international currency symbol"},
            {u"'", "Used to guote special characters"},
            {u"*", "Pad escape, precedes pad character"},
        };
        std::vector<NumberFormatPattern> made;
        // The symbols are UTF-16 because some, such as the per mille and currency signs, lie
        // outside ASCII.
        for (const auto& [pattern, description] : texts)
            made.push_back({QUuid::createUuid(), QString::fromUtf16(pattern), QString::fromUtf8(description)});
        return made;
    }();
    return rows;
}

TKPatchNumberFormatterInspectorView::TKPatchNumberFormatterInspectorView(const std::shared_ptr<TKPatchNumberFormatter>& patch,
                                                                         QWidget* parent)
    : TKPatchInspector(patch, parent), m_canEditFormat(patch && patch->canEditFormat()), m_stylePicker(new ZRPicker()),
      m_patternField(new QLineEdit()), m_referenceList(new QTreeWidget())
{
    std::vector<ZRMenuItemSpec> items;
    // The tag is the style's position in allCases, not its raw value; the slot and the refresh
    // both convert by that position.
    for (size_t index = 0; index < TKPatchNumberFormatter::allCases.size(); ++index)
        items.push_back(ZRMenuItemSpec::regular(TKPatchNumberFormatter::description(TKPatchNumberFormatter::allCases[index]), int64_t(index)));
    m_stylePicker->setItems(std::move(items));

    QFont small;
    small.setPointSize(11);
    m_referenceList->setColumnCount(2);
    m_referenceList->setHeaderHidden(true);
    m_referenceList->setRootIsDecorated(false);
    m_referenceList->setSelectionMode(QAbstractItemView::NoSelection);
    m_referenceList->setFont(small);
    m_referenceList->header()->resizeSection(0, 50);
    for (const NumberFormatPattern& row : patternInformation()) {
        // Giving the list as parent both appends the row and hands its ownership to the list.
        auto* item = new QTreeWidgetItem(m_referenceList, {row.pattern, row.description});
        item->setData(0, Qt::UserRole, row.id);
    }

    auto* title = new QLabel(tr("Format Pattern"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(small);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    auto* styleRow = new QFormLayout();
    styleRow->setHorizontalSpacing(8);
    styleRow->addRow(tr("Formatting Style"), m_stylePicker);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(styleRow);
    layout->addWidget(divider);
    layout->addWidget(title);
    layout->addWidget(m_patternField);
    layout->addWidget(m_referenceList);
    setFixedSize(300, 250);

    connect(m_stylePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        // A tag that is no position in allCases is dropped before it is used as an index.
        if (tag < 0 || size_t(tag) >= TKPatchNumberFormatter::allCases.size())
            return;
        const NumberFormatType type = TKPatchNumberFormatter::allCases[size_t(tag)];
        bool canEdit = m_canEditFormat;
        // The type is set first, since the pattern is looked up from the type the formatter then
        // holds, and editability is read last, for the new style. All three steps run under one
        // lock, so a playing composition cannot see the new style with the old pattern. The edit
        // runs before write returns, which is why it may fill a local by reference.
        const bool written = write([type, &canEdit](TKPatchNumberFormatter& formatter) {
            formatter.setNumberFormatType(type);
            formatter.setFormatString(TKPatchNumberFormatter::format(formatter.numberFormatType()));
            canEdit = formatter.canEditFormat();
        });
        // When nothing was written, because the patch is gone or a refresh is running, the field
        // keeps its state.
        if (written)
            setCanEditFormat(canEdit);
    });
    // textEdited is sent for the user's typing but not for setText, so text set by the program is
    // not written back. Each keystroke is written at once, unfinished patterns included.
    connect(m_patternField, &QLineEdit::textEdited, this, [this](const QString& format) {
        write([&format](TKPatchNumberFormatter& formatter) { formatter.setFormatString(format); });
    });
    setCanEditFormat(m_canEditFormat);
    refreshControls();
}

// Keeps the stored flag and the field's enabled state in step; changing either alone would let
// them disagree.
void TKPatchNumberFormatterInspectorView::setCanEditFormat(bool canEdit)
{
    m_canEditFormat = canEdit;
    ZRViewKit::enabled(m_patternField, canEdit);
}

void TKPatchNumberFormatterInspectorView::refresh(TKPatchNumberFormatter& patch)
{
    const auto found = std::find(TKPatchNumberFormatter::allCases.begin(), TKPatchNumberFormatter::allCases.end(), patch.numberFormatType());
    // The distance from the start is the tag given in the constructor: the third style gives 2. A
    // type not listed would give the size of allCases, a tag no item has.
    m_stylePicker->setValue(found - TKPatchNumberFormatter::allCases.begin());
    // A field that cannot be edited holds no focus, so it always follows the patch.
    setText(m_patternField, patch.formatString());
}
