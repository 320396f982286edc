/*
 * Lets the user pick the number of colours from a fixed range. A pick is written to the patch only
 * when it differs from the current count, and refresh() shows the patch's count.
 */
#include "TKGradientInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>

TKGradientInspectorView::TKGradientInspectorView(const std::shared_ptr<TKPatchGradient>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_colorCountPicker(new ZRPicker())
{
    std::vector<ZRMenuItemSpec> items;
    // Both ends are included: 2 to 126 gives 125 items, each tagged with its own count, so a
    // picked tag needs no conversion.
    for (int64_t count = kFirstOfferedCount; count <= kLastOfferedCount; ++count)
        items.push_back(ZRMenuItemSpec::regular(QString::number(count), count));
    m_colorCountPicker->setItems(std::move(items));
    m_colorCountPicker->setMaxVisibleItems(20);

    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Color Count"), m_colorCountPicker);

    connect(m_colorCountPicker, &ZRPicker::valuePicked, this, [this](qint64 count) {
        write([count](TKPatchGradient& gradient) {
            // The ports are built again only for another count.
            if (gradient.colorCount() != count)
                gradient.setColorCount(count);
        });
    });
    refreshControls();
}

void TKGradientInspectorView::refresh(TKPatchGradient& patch)
{
    m_colorCountPicker->setValue(patch.colorCount());
}
