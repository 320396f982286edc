#pragma once

#include "Patches/Geometry/TKPatchLine.h"
#include "TKPatchInspectorView.h"

#include <QStringList>

class ZRPicker;

// The panel of the Line: how its thickness is measured. The mode announces no change, so the
// picker reads it when built and after each of its own writes.
class TKPatchLineInspectorView : public TKPatchInspector<TKPatchLine> {
    Q_OBJECT

public:
    explicit TKPatchLineInspectorView(const std::shared_ptr<TKPatchLine>& patch, QWidget* parent = nullptr);

    // The picker's texts, index = the mode's raw value: "Dynamic", "Fixed".
    const QStringList& pixelRenderModeOptions() const { return m_pixelRenderModeOptions; }
    // Its items are tagged with the raw values.
    ZRPicker* pixelRenderModePicker() const { return m_pixelRenderModePicker; }

protected:
    void refresh(TKPatchLine& patch) override;

private:
    QStringList m_pixelRenderModeOptions;
    ZRPicker* m_pixelRenderModePicker;
};
