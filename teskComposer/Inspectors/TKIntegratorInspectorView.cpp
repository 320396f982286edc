/*
 * Edits the patch's time base with a picker whose tags are the time base values. The texts and the
 * code that builds the labelled picker are static, so another panel can use them without an
 * instance.
 */
#include "TKIntegratorInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QFormLayout>

const QStringList& TKIntegratorInspectorView::timeBaseStrings()
{
    static const QStringList strings = {QStringLiteral("local"), QStringLiteral("external")};
    return strings;
}

ZRPicker* TKIntegratorInspectorView::addTimeBasePicker(QWidget* panel)
{
    auto* picker = new ZRPicker();
    std::vector<ZRMenuItemSpec> items;
    // The position in the list is the tag: 0 is "local" and 1 is "external". Reordering the texts
    // would change the value a pick writes.
    for (int64_t value = 0; value < timeBaseStrings().size(); ++value)
        items.push_back(ZRMenuItemSpec::regular(timeBaseStrings()[value], value));
    picker->setItems(std::move(items));
    // Installs the layout on the panel, so the panel must not have one yet; the layout makes it
    // the picker's owner.
    auto* layout = new QFormLayout(panel);
    layout->addRow(tr("Timebase"), picker);
    return picker;
}

TKIntegratorInspectorView::TKIntegratorInspectorView(const std::shared_ptr<TKPatchIntegrator>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_timeBasePicker(addTimeBasePicker(this))
{
    connect(m_timeBasePicker, &ZRPicker::valuePicked, this,
            [this](qint64 value) { write([value](TKPatchIntegrator& integrator) { integrator.setTimeBase(value); }); });
    refreshControls();
}

void TKIntegratorInspectorView::refresh(TKPatchIntegrator& patch)
{
    m_timeBasePicker->setValue(patch.timeBase());
}
