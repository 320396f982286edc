#pragma once

#include "Patches/Geometry/TKPatchPrimitive.h"
#include "TKPatchInspectorView.h"

class QLineEdit;

// The panel of a mesh shape with counts (sphere, cylinder, cone, capsule, hemisphere): its
// numbers of slices and stacks, as right-aligned text fields. Every change of a field's text
// stores its integer value, clamped to the range (slices 3 to 256; stacks from the shape's own
// minimum, 1 for the cone and 2 for the others, to 256). The shape rebuilds its mesh on the
// composition thread; the field being typed into keeps its text, and shows the stored count once
// editing ends.
class TKPrimitiveInspectorView : public TKPatchInspector<TKPatchPrimitive> {
    Q_OBJECT

public:
    explicit TKPrimitiveInspectorView(const std::shared_ptr<TKPatchPrimitive>& patch, QWidget* parent = nullptr);

    QLineEdit* numberOfSlicesField() const { return m_numberOfSlices; }
    QLineEdit* numberOfStacksField() const { return m_numberOfStacks; }

    // The value of a text read as a 32-bit integer: leading blanks skipped, an optional sign and
    // the ASCII digits after it, the rest ignored; 0 when no number starts the text; saturated at
    // the 32-bit limits.
    static int32_t integerValue(const QString& text);

protected:
    void refresh(TKPatchPrimitive& patch) override;

private:
    QLineEdit* m_numberOfSlices;
    QLineEdit* m_numberOfStacks;
};

// The panels of the five shapes are the one panel; each record's factory tests its own class.
using TKSphereInspectorView = TKPrimitiveInspectorView;
using TKCylinderInspectorView = TKPrimitiveInspectorView;
using TKConeInspectorView = TKPrimitiveInspectorView;
using TKCapsuleInspectorView = TKPrimitiveInspectorView;
using TKHemisphereInspectorView = TKPrimitiveInspectorView;
