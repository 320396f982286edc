#pragma once

#include "TKPort.h"

// A port of no known type: drops every value and reads as false.
class TKPortUnknown : public TKPort {
    TK_PORT_CLASS(TKPortUnknown)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Unknown"); }

    bool setValue(const TKValue&) override { return true; }
    TKValue getValue() const override { return TKValue(false); }
};
