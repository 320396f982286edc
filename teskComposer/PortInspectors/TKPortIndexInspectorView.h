#pragma once

#include "PortInspectors/GenericInspectorView.h"

#include <cstdint>

// An index port's value as it was when the inspector was made: "Index" over the integer.
class TKPortIndexInspectorView : public GenericInspectorView {
    Q_OBJECT

public:
    explicit TKPortIndexInspectorView(int64_t intValue, QWidget* parent = nullptr);

    int64_t intValue() const { return m_intValue; }

private:
    int64_t m_intValue;
};
