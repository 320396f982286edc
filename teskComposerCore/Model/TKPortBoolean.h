#pragma once

#include "TKPort.h"

class TKPortBoolean : public TKPort {
    TK_PORT_CLASS(TKPortBoolean)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Boolean"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;

    bool getBoolValue() const;
    TKValue getBoolNumberValue() const { return TKValue(getBoolValue()); }

private:
    bool m_boolean = false;
};
