/*
 * Keeps a check box and the sprite's edge setting in step: toggling writes the new state to the
 * patch, and refresh reads it back.
 */
#include "TKPatchSpriteInspectorView.h"

#include <QCheckBox>
#include <QVBoxLayout>

TKPatchSpriteInspectorView::TKPatchSpriteInspectorView(const std::shared_ptr<TKPatchSprite>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_antialiasedEdges(new QCheckBox(tr("Antialiased Edges")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_antialiasedEdges);

    connect(m_antialiasedEdges, &QCheckBox::toggled, this,
            [this](bool on) { write([on](TKPatchSprite& sprite) { sprite.setAntialiasedEdges(on); }); });
    // Runs last because refresh needs the check box, and its override cannot be reached from the
    // base constructor.
    refreshControls();
}

void TKPatchSpriteInspectorView::refresh(TKPatchSprite& patch)
{
    m_antialiasedEdges->setChecked(patch.antialiasedEdges());
}
