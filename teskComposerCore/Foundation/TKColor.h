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

    // A component within 0...1: NaN gives 0, infinities the nearer end.
    static constexpr double unitComponent(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

    // This colour with every NaN component taken as 0.
    constexpr TKColor withoutNaN() const
    {
        const auto number = [](double v) { return v == v ? v : 0.0; };
        return {number(red), number(green), number(blue), number(alpha)};
    }

    // Made from hue, saturation and brightness (each 0...1). The hue counts in turns: 1 is the
    // same as 0 (red); a hue that is not finite is taken as 0.
    static TKColor fromHSB(double hue, double saturation, double brightness, double alpha = 1.0);

    // HSB brightness: the largest of red, green and blue.
    double brightness() const { return std::max(red, std::max(green, blue)); }
    // HSB hue in [0, 1): 0 red, 1/3 green, 2/3 blue; 0 for a grey.
    double hue() const;
    // HSB saturation: (largest - smallest) / largest; 0 for black.
    double saturation() const;

    // Each component, alpha too, (1 - fraction) times this colour's plus fraction times other's:
    // fraction 0 gives this colour, 1 the other.
    constexpr TKColor blended(double fraction, const TKColor& other) const
    {
        const auto mix = [fraction](double a, double b) { return (1.0 - fraction) * a + fraction * b; };
        return {mix(red, other.red), mix(green, other.green), mix(blue, other.blue), mix(alpha, other.alpha)};
    }

    friend constexpr bool operator==(const TKColor&, const TKColor&) = default;
};
