/*
 * Declares a panel whose constructor builds one check box and whose refresh override fills it from
 * the sprite.
 */
#pragma once

#include "Patches/Geometry/TKPatchSprite.h"
#include "TKPatchInspectorView.h"

class QCheckBox;

// The panel of the Sprite: its antialiased edges setting.
class TKPatchSpriteInspectorView : public TKPatchInspector<TKPatchSprite> {
    Q_OBJECT

public:
    explicit TKPatchSpriteInspectorView(const std::shared_ptr<TKPatchSprite>& patch, QWidget* parent = nullptr);

    QCheckBox* antialiasedEdgesToggle() const { return m_antialiasedEdges; }

protected:
    void refresh(TKPatchSprite& patch) override;

private:
    // Owned by the panel through Qt's parent link once the layout takes it.
    QCheckBox* m_antialiasedEdges;
};
