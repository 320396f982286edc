/*
 * Reads a filter value as a number and names its kind in translated words for error texts.
 */
#include "ImageFilters/Value.h"

#include <QCoreApplication>

namespace imf {

double Value::toDouble() const
{
    switch (kind()) {
    case Kind::Number: return std::get<double>(m_value);
    case Kind::Integer: return double(std::get<int64_t>(m_value));
    case Kind::Boolean: return std::get<bool>(m_value) ? 1.0 : 0.0;
    // Text, data, images and the other kinds give 0.0 here, the same as a stored zero; isNumber()
    // tells the two apart.
    default: return 0.0;
    }
}

QString Value::kindName(Kind kind)
{
    switch (kind) {
    case Kind::None: return QCoreApplication::translate("imf::Value", "no value");
    case Kind::Number:
    case Kind::Integer: return QCoreApplication::translate("imf::Value", "a number");
    case Kind::Boolean: return QCoreApplication::translate("imf::Value", "a boolean");
    case Kind::String: return QCoreApplication::translate("imf::Value", "a string");
    case Kind::Data: return QCoreApplication::translate("imf::Value", "data");
    case Kind::Color: return QCoreApplication::translate("imf::Value", "a colour");
    case Kind::Vector:
    case Kind::Vector2D: return QCoreApplication::translate("imf::Value", "a vector");
    case Kind::Image: return QCoreApplication::translate("imf::Value", "an image");
    case Kind::Transform: return QCoreApplication::translate("imf::Value", "a transform");
    }
    // Every enumerator returns above, so only a Kind cast from a number outside the enum gets this
    // null string.
    return {};
}

} // namespace imf
