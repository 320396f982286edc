#include "TKPortColor.h"

#include "TKColorForms.h"
#include "TKCompositionConstants.h"

#include <cmath>

QString TKPortColor::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeColor;
}

bool TKPortColor::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    std::optional<TKColor> color;
    if (value.isColor()) {
        color = value.color();
    } else if (value.isDictionary()) {
        color = TKColorFromDictionary(value.dictionary());
    } else if (value.isString()) {
        color = TKColorFromString(value.string());
    } else if (value.isBoolean()) {
        color = value.toBool() ? TKColor::white() : TKColor::black();
    } else if (value.isInteger()) {
        color = value.toInt64() < 1 ? TKColor::black() : TKColor::white();
    } else if (value.isNumber()) {
        // A grey of that level, kept within 0...1 (NaN gives 0).
        const double level = std::fmin(std::fmax(static_cast<double>(value.toFloat()), 0.0), 1.0);
        color = TKColor::fromHSB(0.0, 0.0, level, 1.0);
    }
    return storeColorValue(color);
}

bool TKPortColor::setColorValue(std::optional<TKColor> color)
{
    std::lock_guard lock(portValueAccessLock());
    return storeColorValue(color);
}

bool TKPortColor::storeColorValue(std::optional<TKColor> color)
{
    // Colours are held in sRGB already; there is nothing to convert. A NaN component is held as
    // 0, so that the renderer never meets one and an unchanged colour compares equal.
    if (!color)
        return false;
    const TKColor held = color->withoutNaN();
    if (held == m_color)
        return false;
    m_color = held;
    valueDidChange();
    return true;
}

TKValue TKPortColor::getValue() const
{
    return TKValue(getColorValue());
}

TKColor TKPortColor::getColorValue() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_color;
}
