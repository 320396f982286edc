/*
 * Offers the billboard's size modes in one picker and keeps it in step with the patch. A pick
 * travels through write() into the patch, and refresh() brings the patch's mode back; in both
 * directions the item tag is the mode's raw value.
 */
#include "TKBillboardInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>

TKBillboardInspectorView::TKBillboardInspectorView(const std::shared_ptr<TKPatchBillboard>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_sizeModePicker(new ZRPicker())
{
    // Probes raw values from 0 until one names no mode, so the raw values must run without gaps: a
    // mode behind a gap would not be offered.
    for (int64_t raw = 0; const std::optional<TKBillboardSizeMode> mode = TKBillboardSizeModeFromRawValue(raw); ++raw)
        m_sizeModeOptions << stringRepresentation(*mode);
    std::vector<ZRMenuItemSpec> items;
    for (qsizetype index = 0; index < m_sizeModeOptions.size(); ++index)
        items.push_back(ZRMenuItemSpec::regular(m_sizeModeOptions[index], index));
    m_sizeModePicker->setItems(std::move(items));

    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Size Mode"), m_sizeModePicker);

    connect(m_sizeModePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        // A tag that names no mode is taken as customSize.
        const TKBillboardSizeMode mode = TKBillboardSizeModeFromRawValue(tag).value_or(TKBillboardSizeMode::customSize);
        write([mode](TKPatchBillboard& billboard) {
            // The ports are built again only for another mode.
            if (billboard.sizeMode() != mode)
                billboard.setSizeMode(mode);
        });
    });
    refreshControls();
}

void TKBillboardInspectorView::refresh(TKPatchBillboard& patch)
{
    m_sizeModePicker->setValue(static_cast<int64_t>(patch.sizeMode()));
}
