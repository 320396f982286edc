/*
 * Edits three settings of the patch with a type selector, a count picker and a checkbox. Each
 * control's signal writes one setting through write(), and refresh() reads all three back from the
 * patch. The count items and their range come from the Multiplexer's panel, so a change there
 * changes this panel too.
 */
#include "TKDemultiplexerInspectorView.h"

#include "Maker/ZRPicker.h"
#include "PortTypeSelectorView.h"
#include "TKMultiplexerInspectorView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QVBoxLayout>

TKDemultiplexerInspectorView::TKDemultiplexerInspectorView(const std::shared_ptr<TKPatchDemultiplexer>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_typeSelector(new PortTypeSelectorView()), m_outputCountPicker(new ZRPicker()),
      m_resetOutputsToggle(new QCheckBox(tr("Reset Outputs")))
{
    m_outputCountPicker->setItems(TKMultiplexerInspectorView::countItems());
    m_outputCountPicker->setMaxVisibleItems(20);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_typeSelector);
    auto* form = new QFormLayout();
    form->addRow(tr("Output Count"), m_outputCountPicker);
    layout->addLayout(form);
    layout->addWidget(m_resetOutputsToggle);

    connect(m_typeSelector, &PortTypeSelectorView::portTypeChosen, this, [this](const QString& type) {
        // The lambda refers to the signal's argument instead of copying it, so it must run before
        // write() returns.
        write([&type](TKPatchDemultiplexer& demultiplexer) { demultiplexer.setDemultiplexerPortType(type); });
    });
    connect(m_outputCountPicker, &ZRPicker::valuePicked, this,
            [this](qint64 count) { write([count](TKPatchDemultiplexer& demultiplexer) { demultiplexer.setOutputCount(count); }); });
    connect(m_resetOutputsToggle, &QCheckBox::toggled, this,
            [this](bool on) { write([on](TKPatchDemultiplexer& demultiplexer) { demultiplexer.setResetOutputs(on); }); });
    refreshControls();
}

void TKDemultiplexerInspectorView::refresh(TKPatchDemultiplexer& patch)
{
    m_typeSelector->setPortType(patch.demultiplexerPortType());
    // The count passes through the same class that supplied the items, so the value shown and the
    // tags offered follow one rule.
    m_outputCountPicker->setValue(TKMultiplexerInspectorView::offeredCount(patch.outputCount()));
    m_resetOutputsToggle->setChecked(patch.resetOutputs());
}
