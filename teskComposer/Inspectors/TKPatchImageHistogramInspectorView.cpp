/*
 * Presents the normalisation type of a histogram patch as a row of toggle buttons.
 * normalizationTypes() fixes the order, and a type's position there is both its segment's place in
 * the row and its id in the button group. A click leads from the id to the type and on to
 * setNormalizationTypeBinding(), which writes it to the patch; refresh() goes from the patch's
 * type to its segment and checks it.
 */
#include "TKPatchImageHistogramInspectorView.h"

#include <QButtonGroup>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

TKPatchImageHistogramInspectorView::TKPatchImageHistogramInspectorView(
    const std::shared_ptr<TKPatchImageHistogram>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_normalizationTypePicker(new QButtonGroup(this))
{
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->setAlignment(Qt::AlignVCenter);
    row->addWidget(new QLabel(tr("Normalization Type")));
    // Segments: exclusive toggles side by side.
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    // In an exclusive group, checking one segment unchecks the other, so refresh() needs only a
    // single setChecked().
    m_normalizationTypePicker->setExclusive(true);
    const std::vector<TKNormalizationType>& types = normalizationTypes();
    for (size_t index = 0; index < types.size(); ++index) {
        auto* segment = new QToolButton();
        segment->setText(TKPatchImageHistogram::rawValue(types[index]));
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The ids are given explicitly, 0 for normalized and 1 for none. Ids that QButtonGroup
        // assigns by itself are negative and couldn't index the list.
        m_normalizationTypePicker->addButton(segment, int(index));
        segments->addWidget(segment);
    }
    row->addLayout(segments);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    // idClicked follows a click and not setChecked(), so a refresh doesn't write the type back to
    // the patch.
    connect(m_normalizationTypePicker, &QButtonGroup::idClicked, this, [this](int index) {
        if (index >= 0 && size_t(index) < normalizationTypes().size())
            setNormalizationTypeBinding(normalizationTypes()[size_t(index)]);
    });
    refreshControls();
}

const std::vector<TKPatchImageHistogramInspectorView::TKNormalizationType>&
TKPatchImageHistogramInspectorView::normalizationTypes()
{
    static const std::vector<TKNormalizationType> types = {TKNormalizationType::normalized, TKNormalizationType::none};
    return types;
}

// Looks up the type's position and asks the group for the button with that id: none is at position
// 1, so it gives button 1. A type that isn't in the list gives null, which callers must test for
// as refresh() does.
QAbstractButton* TKPatchImageHistogramInspectorView::normalizationTypeSegment(TKNormalizationType type) const
{
    const auto& types = normalizationTypes();
    const auto found = std::find(types.begin(), types.end(), type);
    return found == types.end() ? nullptr : m_normalizationTypePicker->button(int(found - types.begin()));
}

TKPatchImageHistogramInspectorView::TKNormalizationType TKPatchImageHistogramInspectorView::normalizationTypeBinding() const
{
    const auto current = patch();
    // Without a patch to read, the answer is normalized, the first segment's type.
    return current ? current->normalizationType() : TKNormalizationType::normalized;
}

void TKPatchImageHistogramInspectorView::setNormalizationTypeBinding(TKNormalizationType type)
{
    write([type](TKPatchImageHistogram& histogram) { histogram.setNormalizationType(type); });
}

void TKPatchImageHistogramInspectorView::refresh(TKPatchImageHistogram& patch)
{
    if (QAbstractButton* segment = normalizationTypeSegment(patch.normalizationType()))
        segment->setChecked(true);
}
