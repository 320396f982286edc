/*
 * Offers the light counts in a picker, writes a picked count to the patch under its graph lock,
 * and shows the patch's own count again on every refresh.
 */
#include "TKPatchLightingInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>

TKPatchLightingInspectorView::TKPatchLightingInspectorView(const std::shared_ptr<TKPatchLighting>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_numberOfLightsPicker(new ZRPicker())
{
    std::vector<ZRMenuItemSpec> items;
    items.reserve(kMaximumNumberOfLights);
    // The number is both text and tag, so a picked value goes to the patch, and the patch's count
    // to the picker, without a lookup.
    for (int64_t count = 1; count <= kMaximumNumberOfLights; ++count)
        items.push_back(ZRMenuItemSpec::regular(QString::number(count), count));
    m_numberOfLightsPicker->setItems(std::move(items));

    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Number of Lights"), m_numberOfLightsPicker);

    connect(m_numberOfLightsPicker, &ZRPicker::valuePicked, this, [this](qint64 count) {
        write([count](TKPatchLighting& lighting) { lighting.setNumberOfLights(count); });
    });
    refreshControls();
}

void TKPatchLightingInspectorView::refresh(TKPatchLighting& patch)
{
    m_numberOfLightsPicker->setValue(patch.numberOfLights());
}
