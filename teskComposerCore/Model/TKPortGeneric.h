#pragma once

#include "TKPort.h"

// Holds any value as it came. Every set is a change.
class TKPortGeneric : public TKPort {
    TK_PORT_CLASS(TKPortGeneric)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Generic"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;

private:
    TKValue m_value;
};
