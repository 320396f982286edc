/*
 * Binds two checkboxes to two flags of the patch: a toggle goes through write() to the matching
 * setter, and refresh() sets both boxes from the patch.
 */
#include "TKClearInspectorView.h"

#include <QCheckBox>
#include <QVBoxLayout>

TKClearInspectorView::TKClearInspectorView(const std::shared_ptr<TKPatchClear>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_clearColorBuffer(new QCheckBox(tr("Clear Color Buffer"))),
      m_clearDepthBuffer(new QCheckBox(tr("Clear Depth Buffer")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_clearColorBuffer);
    layout->addWidget(m_clearDepthBuffer);

    connect(m_clearColorBuffer, &QCheckBox::toggled, this,
            [this](bool on) { write([on](TKPatchClear& clear) { clear.setClearColorBuffer(on); }); });
    connect(m_clearDepthBuffer, &QCheckBox::toggled, this,
            [this](bool on) { write([on](TKPatchClear& clear) { clear.setClearDepthBuffer(on); }); });
    refreshControls();
}

void TKClearInspectorView::refresh(TKPatchClear& patch)
{
    // setChecked() emits toggled() only when the state changes, so refreshing with values already
    // shown does not run the write lambdas.
    m_clearColorBuffer->setChecked(patch.clearColorBuffer());
    m_clearDepthBuffer->setChecked(patch.clearDepthBuffer());
}
