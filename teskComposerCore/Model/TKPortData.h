#pragma once

#include "TKPort.h"

#include <QByteArray>

// Bytes. Every accepted value counts as a change, equal or not.
class TKPortData : public TKPort {
    TK_PORT_CLASS(TKPortData)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Data"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;

    QByteArray getDataValue() const;

private:
    QByteArray m_data;
};
