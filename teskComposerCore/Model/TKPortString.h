#pragma once

#include "TKPort.h"

class TKPortString : public TKPort {
    TK_PORT_CLASS(TKPortString)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("String"); }

    // A value of no accepted kind stores the empty text and counts as a change.
    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;

    QString getStringValue() const;

private:
    QString m_string;
};
