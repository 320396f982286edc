/*
 * Shows the patch's pixel render mode in a picker whose tags are positions in the option list, and
 * writes a picked mode back through the graph lock.
 */
#include "TKPatchLineInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>

TKPatchLineInspectorView::TKPatchLineInspectorView(const std::shared_ptr<TKPatchLine>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_pixelRenderModePicker(new ZRPicker())
{
    // The order matters: the refresh selects by the mode's raw value and the slot reads tag 1 as
    // fixed, so swapping these two would show and write the opposite mode.
    for (const PixelRenderMode mode : {PixelRenderMode::dynamic, PixelRenderMode::fixed})
        m_pixelRenderModeOptions << stringRepresentation(mode);
    std::vector<ZRMenuItemSpec> items;
    for (qsizetype index = 0; index < m_pixelRenderModeOptions.size(); ++index)
        items.push_back(ZRMenuItemSpec::regular(m_pixelRenderModeOptions[index], index));
    m_pixelRenderModePicker->setItems(std::move(items));

    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Pixel Render Mode"), m_pixelRenderModePicker);

    connect(m_pixelRenderModePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        // A tag other than 1 counts as dynamic.
        const PixelRenderMode mode = tag == 1 ? PixelRenderMode::fixed : PixelRenderMode::dynamic;
        write([mode](TKPatchLine& line) { line.setPixelRenderMode(mode); });
        refreshControls();
    });
    refreshControls();
}

void TKPatchLineInspectorView::refresh(TKPatchLine& patch)
{
    m_pixelRenderModePicker->setValue(static_cast<int64_t>(patch.pixelRenderMode()));
}
