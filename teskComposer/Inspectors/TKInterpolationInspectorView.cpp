/*
 * Edits the patch's time base with the picker built by the Integrator's panel, so both offer the
 * same texts and tags. Picks go out through write() and refresh() shows the patch's value.
 */
#include "TKInterpolationInspectorView.h"

#include "Maker/ZRPicker.h"
#include "TKIntegratorInspectorView.h"

TKInterpolationInspectorView::TKInterpolationInspectorView(const std::shared_ptr<TKPatchInterpolation>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_timeBasePicker(TKIntegratorInspectorView::addTimeBasePicker(this))
{
    connect(m_timeBasePicker, &ZRPicker::valuePicked, this,
            [this](qint64 value) { write([value](TKPatchInterpolation& interpolation) { interpolation.setTimeBase(value); }); });
    refreshControls();
}

void TKInterpolationInspectorView::refresh(TKPatchInterpolation& patch)
{
    m_timeBasePicker->setValue(patch.timeBase());
}
