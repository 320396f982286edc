#pragma once

#include "PortInspectors/GenericInspectorView.h"

// A boolean port's value as it was when the inspector was made: "Bool" over "true" or "false".
class TKPortBooleanInspectorView : public GenericInspectorView {
    Q_OBJECT

public:
    explicit TKPortBooleanInspectorView(bool boolValue, QWidget* parent = nullptr);

    bool boolValue() const { return m_boolValue; }

private:
    bool m_boolValue;
};
