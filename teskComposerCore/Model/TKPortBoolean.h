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

    // Reads take no lock: the flag is atomic, written under the value lock.
    bool getBoolValue() const { return m_boolean.load(std::memory_order_acquire); }
    TKValue getBoolNumberValue() const { return TKValue(getBoolValue()); }

private:
    std::atomic<bool> m_boolean{false};
};
