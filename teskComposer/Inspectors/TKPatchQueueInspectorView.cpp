/*
 * Ties one check box to the queue's continuous setting: a toggle goes to the patch through write,
 * and refresh brings the stored setting back to the box.
 */
#include "TKPatchQueueInspectorView.h"

#include <QCheckBox>
#include <QVBoxLayout>

TKPatchQueueInspectorView::TKPatchQueueInspectorView(const std::shared_ptr<TKPatchQueue>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_fillContinouslyToggle(new QCheckBox(tr("Fill Continously")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_fillContinouslyToggle);
    connect(m_fillContinouslyToggle, &QCheckBox::toggled, this,
            [this](bool on) { write([on](TKPatchQueue& queue) { queue.setContinously(on); }); });
    refreshControls();
}

void TKPatchQueueInspectorView::refresh(TKPatchQueue& patch)
{
    // setChecked emits toggled only on a change, so showing an equal setting writes nothing.
    m_fillContinouslyToggle->setChecked(patch.continously());
}
