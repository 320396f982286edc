/*
 * Builds one panel for all kinds of splitter and shows only the parts that fit the current one.
 * User actions on the type, mode, limits and labeled indices are written to the patch through
 * write; refresh reads the patch back, fills every control and decides which boxes are visible and
 * whether the selectors are enabled. Limits pass through text both ways: limitText formats them
 * and writeLimit parses them, with "nan" standing for no limit in both.
 */
#include "TKSplitterInspectorView.h"

#include "Maker/ZRPicker.h"
#include "PortTypeSelectorView.h"
#include "TKCompositionConstants.h"
#include "TKLabeledIndexListView.h"
#include "TKNumberText.h"
#include "TKPort.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

using C = TKCompositionConstants;
using SubType = TKPatchSplitter::IndexSplitterSubType;

// The position of each text is its sub-type's numeric value, so the order here must follow the
// enumerators; the picker's values are cast straight to the enum.
const QStringList& TKSplitterInspectorView::indexInputSubTypes()
{
    static const QStringList texts = {QStringLiteral("Limited"), QStringLiteral("Unlimited"), QStringLiteral("Labeled Indices")};
    return texts;
}

// An absent limit becomes "nan", the exact text that writeLimit turns back into an absent limit,
// so the two must change together.
QString TKSplitterInspectorView::limitText(std::optional<double> limit)
{
    return limit ? TKShortestNumberText(*limit) : QStringLiteral("nan");
}

TKSplitterInspectorView::TKSplitterInspectorView(const std::shared_ptr<TKPatchSplitter>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_typeSelector(new PortTypeSelectorView()), m_modeRow(new QWidget()),
      m_modePicker(new ZRPicker()), m_limitsBox(new QWidget()), m_minimumField(new QLineEdit()),
      m_maximumField(new QLineEdit()), m_labeledIndexBox(new QWidget()),
      m_list(new TKLabeledIndexListView([this](std::vector<TKPatchSplitter::LabeledIndex> entries) {
          // Captured by reference so that the entries can really be moved; a by-value capture
          // would be const in this lambda and the move would copy.
          write([&entries](TKPatchSplitter& splitter) { splitter.setLabeledIndicesArray(std::move(entries)); });
      })),
      m_addButton(new QPushButton(QStringLiteral("+"))), m_removeButton(new QPushButton(QStringLiteral("-")))
{
    std::vector<ZRMenuItemSpec> modes;
    // Gives the items the values 0, 1 and 2, which come back through valuePicked.
    for (int64_t value = 0; value < indexInputSubTypes().size(); ++value)
        modes.push_back(ZRMenuItemSpec::regular(indexInputSubTypes()[value], value));
    m_modePicker->setItems(std::move(modes));
    auto* modeLayout = new QFormLayout(m_modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->addRow(tr("Mode"), m_modePicker);

    auto* limitsLayout = new QFormLayout(m_limitsBox);
    limitsLayout->setContentsMargins(0, 0, 0, 0);
    limitsLayout->addRow(tr("Minimum Value"), m_minimumField);
    limitsLayout->addRow(tr("Maximum Value"), m_maximumField);

    auto* scroll = new QScrollArea();
    scroll->setWidget(m_list);
    // Lets the list grow to the width and height of the viewport when it has few rows.
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(120);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_addButton->setFixedSize(30, 30);
    m_removeButton->setFixedSize(30, 30);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addStretch();
    auto* boxLayout = new QVBoxLayout(m_labeledIndexBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(scroll, 0, Qt::AlignHCenter);
    boxLayout->addLayout(buttons);
    m_labeledIndexBox->setFixedSize(200, 250);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_typeSelector);
    layout->addWidget(m_modeRow);
    layout->addWidget(m_limitsBox);
    layout->addWidget(m_labeledIndexBox);

    connect(m_typeSelector, &PortTypeSelectorView::portTypeChosen, this,
            [this](const QString& type) { write([&type](TKPatchSplitter& splitter) { splitter.setSplitterType(type); }); });
    connect(m_modePicker, &ZRPicker::valuePicked, this, [this](qint64 value) {
        // Drops values without an enumerator before the cast below. The check relies on labeled
        // being the last sub-type.
        if (value < 0 || value > int64_t(SubType::labeled))
            return;
        write([value](TKPatchSplitter& splitter) { splitter.setIndexSplitterSubType(SubType(value)); });
    });
    connect(m_minimumField, &QLineEdit::textEdited, this, [this](const QString& text) { writeLimit(text, true); });
    connect(m_maximumField, &QLineEdit::textEdited, this, [this](const QString& text) { writeLimit(text, false); });
    // Once editing ends the field shows the limit as the patch holds it.
    connect(m_minimumField, &QLineEdit::editingFinished, this, &TKSplitterInspectorView::refreshControls);
    connect(m_maximumField, &QLineEdit::editingFinished, this, &TKSplitterInspectorView::refreshControls);
    connect(m_addButton, &QPushButton::clicked, m_list, &TKLabeledIndexListView::addRow);
    connect(m_removeButton, &QPushButton::clicked, m_list, &TKLabeledIndexListView::removeSelectedRow);
    // Whether a row can be removed depends on the list's state, so the button follows the list's
    // signal and not the clicks on the two buttons.
    connect(m_list, &TKLabeledIndexListView::stateChanged, this, &TKSplitterInspectorView::updateRemoveButton);
    refreshControls();
}

// Answers true also when the patch is gone or has no such input port; only an existing, published
// port locks the selectors.
bool TKSplitterInspectorView::displaySplitterTypeAndSubtypeSelectors() const
{
    const std::shared_ptr<TKPatchSplitter> splitter = patch();
    const TKPortPtr input = splitter ? splitter->getPortForInputKey(TKPatchSplitter::InputPortKey) : nullptr;
    return !input || !input->portIsPublished();
}

// Handles the special words itself and leaves ordinary numbers to TKLeadingDouble. Only the start
// of the text is compared, ignoring case, so "-Infinity" gives minus infinity.
double TKSplitterInspectorView::leadingNumber(const QString& text)
{
    // As a C string-to-double conversion reads: also "inf", "infinity" and "nan" after the sign.
    QStringView rest = QStringView(text).trimmed();
    const bool negative = rest.startsWith(QLatin1Char('-'));
    if (negative || rest.startsWith(QLatin1Char('+')))
        rest = rest.mid(1);
    if (rest.startsWith(QLatin1String("inf"), Qt::CaseInsensitive))
        return negative ? -INFINITY : INFINITY;
    if (rest.startsWith(QLatin1String("nan"), Qt::CaseInsensitive))
        return NAN;
    // Passes the whole text, not rest, because rest has already lost its sign.
    return TKLeadingDouble(text);
}

// Only the exact text "nan" removes the limit. "NaN" or "inf" parses to a value that is not finite
// and is ignored, and an empty field writes 0. Typing "nan" letter by letter therefore sets 0 at
// "n" and "na", then removes the limit at the third letter.
void TKSplitterInspectorView::writeLimit(const QString& text, bool isMin)
{
    std::optional<double> value;
    if (text != QLatin1String("nan")) {
        value = leadingNumber(text);
        if (!std::isfinite(*value))
            return;
    }
    write([value, isMin](TKPatchSplitter& splitter) {
        if (isMin)
            splitter.setInputMin(value);
        else
            splitter.setInputMax(value);
    });
}

void TKSplitterInspectorView::updateRemoveButton()
{
    m_removeButton->setEnabled(m_list->canRemove());
}

// Sets values and visibility together, so the panel is right after a change of type or mode from
// any source. An index splitter in the unlimited mode, for example, shows the mode row but neither
// box below it.
void TKSplitterInspectorView::refresh(TKPatchSplitter& patch)
{
    const QString type = patch.splitterType();
    const bool selectorsEnabled = displaySplitterTypeAndSubtypeSelectors();
    m_typeSelector->setPortType(type);
    m_typeSelector->setEnabled(selectorsEnabled);

    const bool isIndex = type == C::TKPortTypeIndex;
    const std::optional<SubType> subType = patch.indexSplitterSubType();
    m_modeRow->setVisible(isIndex);
    m_modePicker->setEnabled(selectorsEnabled);
    // Without a sub-type the picker falls back to its first item, value 0.
    m_modePicker->setValue(subType ? int64_t(*subType) : 0);
    // A number splitter shows the limits whatever its sub-type. For an index splitter without a
    // sub-type the comparison is false, so the box stays hidden.
    m_limitsBox->setVisible(type == C::TKPortTypeNumber || (isIndex && subType == SubType::limited));
    m_labeledIndexBox->setVisible(isIndex && subType == SubType::labeled);

    setText(m_minimumField, limitText(patch.inputMin()));
    setText(m_maximumField, limitText(patch.inputMax()));
    m_list->setEntries(patch.labeledIndicesArray());
    // Must follow setEntries, since canRemove is asked of the list as just filled.
    updateRemoveButton();
}
