#pragma once

#include <algorithm>

// A colour as sRGB components (doubles). The core keeps every colour in sRGB.
struct TKColor {
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double alpha = 1.0;

    constexpr TKColor() = default;
    constexpr TKColor(double r, double g, double b, double a = 1.0) : red(r), green(g), blue(b), alpha(a) {}

    static constexpr TKColor white() { return {1.0, 1.0, 1.0, 1.0}; }
    static constexpr TKColor black() { return {0.0, 0.0, 0.0, 1.0}; }
    static constexpr TKColor clear() { return {0.0, 0.0, 0.0, 0.0}; }

    // A grey of the given level (components equal to it), opaque.
    static constexpr TKColor grey(double level, double a = 1.0) { return {level, level, level, a}; }

    // Made from hue, saturation and brightness (each 0...1).
    static TKColor fromHSB(double hue, double saturation, double brightness, double alpha = 1.0);

    // HSB brightness: the largest of red, green and blue.
    double brightness() const { return std::max(red, std::max(green, blue)); }
    double hue() const;
    double saturation() const;

    friend constexpr bool operator==(const TKColor&, const TKColor&) = default;
};
