#pragma once

#include "TKColor.h"
#include "TKPort.h"

// A colour, always in sRGB; opaque white at first.
class TKPortColor : public TKPort {
    TK_PORT_CLASS(TKPortColor)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Color"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;

    // True when the stored colour changed.
    bool setColorValue(std::optional<TKColor> color);
    TKColor getColorValue() const;

private:
    bool storeColorValue(std::optional<TKColor> color); // under the value lock

    TKColor m_color = TKColor::fromHSB(0.0, 0.0, 1.0, 1.0);
};
