/*
 * Lists the patch's dimension types in a picker under their raw values. A picked value is turned
 * back into a type before it is written, and a refresh selects the value of the type the patch
 * holds.
 */
#include "TKPatchNoiseInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>
#include <QVBoxLayout>

using TKDimensionType = TKPatchNoise::TKDimensionType;

TKPatchNoiseInspectorView::TKPatchNoiseInspectorView(const std::shared_ptr<TKPatchNoise>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_dimensionsPicker(new ZRPicker())
{
    std::vector<ZRMenuItemSpec> items;
    for (TKDimensionType dimensions : TKPatchNoise::allDimensionTypes)
        items.push_back(ZRMenuItemSpec::regular(QString::number(int64_t(dimensions)), int64_t(dimensions)));
    m_dimensionsPicker->setItems(std::move(items));

    auto* row = new QWidget();
    // The fixed size is the row's, not the panel's: the form stays 150 x 50 in the top left corner
    // when the panel is given more room.
    row->setFixedSize(150, 50);
    auto* form = new QFormLayout(row);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(tr("Dimensions"), m_dimensionsPicker);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(row);

    connect(m_dimensionsPicker, &ZRPicker::valuePicked, this, [this](qint64 value) {
        // The conversion yields nothing for a number that is no dimension type, and the patch is
        // then left as it was.
        if (const std::optional<TKDimensionType> dimensions = TKPatchNoise::dimensionTypeFromRawValue(value))
            write([dimensions](TKPatchNoise& noise) { noise.setNumberOfDimensions(*dimensions); });
    });
    refreshControls();
}

void TKPatchNoiseInspectorView::refresh(TKPatchNoise& patch)
{
    m_dimensionsPicker->setValue(int64_t(patch.numberOfDimensions()));
}
