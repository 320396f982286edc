#pragma once

#include "PortInspectors/GenericInspectorView.h"

// A number port's value as it was when the inspector was made: "Number" over the shortest text
// that reads back as the same double ("2.0", "0.1").
class TKPortNumberInspectorView : public GenericInspectorView {
    Q_OBJECT

public:
    explicit TKPortNumberInspectorView(double numberValue, QWidget* parent = nullptr);

    double numberValue() const { return m_numberValue; }

private:
    double m_numberValue;
};
