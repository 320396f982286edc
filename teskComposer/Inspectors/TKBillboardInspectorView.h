#pragma once

#include "Patches/Render/TKPatchBillboard.h"
#include "TKPatchInspectorView.h"

#include <QStringList>

class ZRPicker;

// The panel of the Billboard: how its size is found. Choosing a mode rebuilds the patch's ports
// (Width and Height come and go with it).
class TKBillboardInspectorView : public TKPatchInspector<TKPatchBillboard> {
    Q_OBJECT

public:
    explicit TKBillboardInspectorView(const std::shared_ptr<TKPatchBillboard>& patch, QWidget* parent = nullptr);

    // The picker's texts, index = the size mode's raw value: "Real Size", "Custom", "Auto Width",
    // "Auto Height".
    const QStringList& sizeModeOptions() const { return m_sizeModeOptions; }
    // Its items are tagged with the raw values.
    ZRPicker* sizeModePicker() const { return m_sizeModePicker; }

protected:
    void refresh(TKPatchBillboard& patch) override;

private:
    QStringList m_sizeModeOptions;
    ZRPicker* m_sizeModePicker;
};
