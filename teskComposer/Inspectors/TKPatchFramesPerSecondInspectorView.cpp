/*
 * Offers the modes of a frame rate patch in a single picker. The constructor makes one item per
 * entry of allCases(), tagged with its position. A pick turns the tag back into a mode and writes
 * it to the patch, while refresh() looks up the position of the patch's mode to select it. The
 * items are built once, so the tags hold only while allCases() keeps its order.
 */
#include "TKPatchFramesPerSecondInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>

#include <algorithm>

using TKFPSMode = TKPatchFramesPerSecond::TKFPSMode;

TKPatchFramesPerSecondInspectorView::TKPatchFramesPerSecondInspectorView(const std::shared_ptr<TKPatchFramesPerSecond>& patch,
                                                                         QWidget* parent)
    : TKPatchInspector(patch, parent), m_fpsModePicker(new ZRPicker())
{
    std::vector<ZRMenuItemSpec> items;
    const std::vector<TKFPSMode>& modes = TKPatchFramesPerSecond::allCases();
    for (size_t index = 0; index < modes.size(); ++index)
        items.push_back(ZRMenuItemSpec::regular(TKPatchFramesPerSecond::rawValue(modes[index]), int64_t(index)));
    m_fpsModePicker->setItems(std::move(items));

    auto* layout = new QFormLayout(this);
    layout->addRow(tr("FPS Mode"), m_fpsModePicker);

    connect(m_fpsModePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        const std::vector<TKFPSMode>& modes = TKPatchFramesPerSecond::allCases();
        // A tag outside the list writes nothing and never reaches the index below.
        if (tag < 0 || size_t(tag) >= modes.size())
            return;
        write([mode = modes[size_t(tag)]](TKPatchFramesPerSecond& fps) { fps.setFpsMode(mode); });
    });
    refreshControls();
}

void TKPatchFramesPerSecondInspectorView::refresh(TKPatchFramesPerSecond& patch)
{
    const std::vector<TKFPSMode>& modes = TKPatchFramesPerSecond::allCases();
    const auto found = std::find(modes.begin(), modes.end(), patch.fpsMode());
    // The distance from the start is the tag: the third mode gives 2. A mode missing from the list
    // gives nullopt.
    m_fpsModePicker->setValue(found == modes.end() ? std::nullopt : std::optional<int64_t>(found - modes.begin()));
}
