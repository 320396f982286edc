#pragma once

#include "PortInspectors/GenericInspectorView.h"

#include "TKValue.h"

// A structure port's structure as it was when the inspector was made: "Structure" over its count
// ("1 Items"; no structure counts 0).
class TKPortStructureInspectorView : public GenericInspectorView {
    Q_OBJECT

public:
    explicit TKPortStructureInspectorView(TKStructurePtr structure, QWidget* parent = nullptr);

    const TKStructurePtr& structure() const { return m_structure; }

private:
    TKStructurePtr m_structure;
};
