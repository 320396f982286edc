// The values a filter's inputs take.
#pragma once

#include "ImageFilters/Image.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace imf {

// A colour of the sRGB space, straight (not premultiplied) components 0...1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
};

// A vector of any length (positions, offsets, rectangles as x, y, width, height).
struct Vector {
    std::vector<double> components;
    bool operator==(const Vector&) const = default;
};

// Two components, as the Image Filter patch passes a vector input: set on a longer vector it
// replaces the first two components only.
struct Vector2D {
    double x = 0, y = 0;
    bool operator==(const Vector2D&) const = default;
};

// None, a number (real, integer or boolean kept apart), a string, data, a colour, a vector, an
// image or an affine transform (m11 = a, m12 = b, m21 = c, m22 = d, tx, ty).
class Value {
public:
    enum class Kind { None, Number, Integer, Boolean, String, Data, Color, Vector, Vector2D, Image, Transform };

    Value() = default;
    Value(double number) : m_value(number) {}
    Value(int64_t integer) : m_value(integer) {}
    Value(int integer) : m_value(int64_t(integer)) {}
    Value(bool boolean) : m_value(boolean) {}
    Value(QString string) : m_value(std::move(string)) {}
    Value(QByteArray data) : m_value(std::move(data)) {}
    Value(imf::Color color) : m_value(color) {}
    Value(imf::Vector vector) : m_value(std::move(vector)) {}
    Value(imf::Vector2D vector) : m_value(vector) {}
    Value(imf::Image image) : m_value(std::move(image)) {}
    Value(imf::Transform transform) : m_value(transform) {}

    Kind kind() const { return Kind(m_value.index()); }
    bool isNone() const { return kind() == Kind::None; }
    // A real, an integer or a boolean.
    bool isNumber() const { return kind() == Kind::Number || kind() == Kind::Integer || kind() == Kind::Boolean; }
    double toDouble() const;
    const QString* string() const { return std::get_if<QString>(&m_value); }
    const QByteArray* data() const { return std::get_if<QByteArray>(&m_value); }
    const imf::Color* color() const { return std::get_if<imf::Color>(&m_value); }
    const imf::Vector* vector() const { return std::get_if<imf::Vector>(&m_value); }
    const imf::Vector2D* vector2D() const { return std::get_if<imf::Vector2D>(&m_value); }
    const imf::Image* image() const { return std::get_if<imf::Image>(&m_value); }
    const imf::Transform* transform() const { return std::get_if<imf::Transform>(&m_value); }

    // The kind's name in error texts ("a number", "an image", ...).
    static QString kindName(Kind kind);

private:
    std::variant<std::monostate, double, int64_t, bool, QString, QByteArray, imf::Color, imf::Vector, imf::Vector2D,
                 imf::Image, imf::Transform>
        m_value;
};

} // namespace imf
