/*
 * Creates a filter from a registry descriptor, holds its input values and builds its output image
 * from them. The constructor fills the values with the descriptor's defaults, and setValue
 * replaces one only after its key, kind and numbers have passed the checks. The typed getters read
 * through value() and fall back rather than fail. outputImage hands the filter itself to the
 * descriptor's output function, which reads its inputs back through those getters.
 */
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <cmath>

namespace imf {

namespace {

// Checks each component of the kinds that carry numbers; one NaN or infinity refuses the whole
// value. Other kinds, such as strings and images, pass.
bool filterValueIsFinite(const Value& value)
{
    if (value.isNumber())
        return std::isfinite(value.toDouble());
    if (const Vector* vector = value.vector()) {
        for (double c : vector->components)
            if (!std::isfinite(c))
                return false;
        return true;
    }
    if (const Vector2D* vector = value.vector2D())
        return std::isfinite(vector->x) && std::isfinite(vector->y);
    if (const Color* color = value.color())
        return std::isfinite(color->red) && std::isfinite(color->green) && std::isfinite(color->blue) &&
               std::isfinite(color->alpha);
    if (const Transform* t = value.transform())
        return std::isfinite(t->a) && std::isfinite(t->b) && std::isfinite(t->c) && std::isfinite(t->d) &&
               std::isfinite(t->tx) && std::isfinite(t->ty);
    return true;
}

// Whether an input of the class takes a value of the kind (classes the mapping does not know take
// any kind).
bool filterInputTakes(const QString& className, Value::Kind kind)
{
    using K = Value::Kind;
    if (className == names::ClassImage)
        return kind == K::Image;
    if (className == names::ClassNumber)
        return kind == K::Number || kind == K::Integer || kind == K::Boolean;
    // A Vector2D is let in here because setValue merges it into a stored Vector.
    if (className == names::ClassVector)
        return kind == K::Vector || kind == K::Vector2D;
    if (className == names::ClassColor)
        return kind == K::Color;
    if (className == names::ClassString)
        return kind == K::String;
    if (className == names::ClassData)
        return kind == K::Data;
    if (className == names::ClassAffineTransform)
        return kind == K::Transform;
    return true;
}

// The kind setValue names as expected in its error text. Number and boolean inputs are both
// described as Number, as is a class not listed here.
Value::Kind filterInputKind(const QString& className)
{
    using K = Value::Kind;
    if (className == names::ClassImage)
        return K::Image;
    if (className == names::ClassVector)
        return K::Vector;
    if (className == names::ClassColor)
        return K::Color;
    if (className == names::ClassString)
        return K::String;
    if (className == names::ClassData)
        return K::Data;
    if (className == names::ClassAffineTransform)
        return K::Transform;
    return K::Number;
}

} // namespace

std::shared_ptr<Filter> Filter::make(const QString& name, const std::shared_ptr<const FilterRegistry>& registry)
{
    // A null registry is treated like an unknown name: both give a null filter.
    auto descriptor = registry ? registry->descriptor(name) : nullptr;
    return descriptor ? std::make_shared<Filter>(std::move(descriptor)) : nullptr;
}

Filter::Filter(std::shared_ptr<const FilterDescriptor> descriptor) : m_descriptor(std::move(descriptor))
{
    for (const Attribute& attribute : m_descriptor->inputs)
        m_values[attribute.key] = attribute.defaultValue;
}

std::optional<QString> Filter::setValue(const QString& key, const Value& value)
{
    const Attribute* attribute = m_descriptor->input(key);
    if (!attribute)
        return QCoreApplication::translate("imf::Filter", "The filter %1 has no input \"%2\".").arg(name(), key);
    // Must come before the kind check, which would refuse an empty value for the listed classes
    // instead of resetting the input.
    if (value.isNone()) {
        m_values[key] = attribute->defaultValue;
        return std::nullopt;
    }
    // An image value that is itself null is refused too, so it cannot replace a usable image.
    if (!filterInputTakes(attribute->className, value.kind()) ||
        (value.image() && value.image()->isNull()))
        return QCoreApplication::translate("imf::Filter", "The input \"%1\" of %2 takes %3, not %4.")
            .arg(key, name(), Value::kindName(filterInputKind(attribute->className)), Value::kindName(value.kind()));
    if (!filterValueIsFinite(value))
        return QCoreApplication::translate("imf::Filter", "The input \"%1\" of %2 takes finite numbers only.")
            .arg(key, name());
    // Stored as a Vector, so that vector() can read it. With (150, 150, 7) stored, the pair (10,
    // 20) gives (10, 20, 7); with nothing or a single component stored, it gives (10, 20).
    if (const Vector2D* pair = value.vector2D()) {
        Vector vector;
        if (const Vector* current = m_values[key].vector())
            vector = *current;
        if (vector.components.size() < 2)
            vector.components.resize(2, 0.0);
        vector.components[0] = pair->x;
        vector.components[1] = pair->y;
        m_values[key] = Value(std::move(vector));
        return std::nullopt;
    }
    m_values[key] = value;
    return std::nullopt;
}

const Value& Filter::value(const QString& key) const
{
    // Static, so the reference returned for an unknown key stays valid after the call.
    static const Value none;
    const auto it = m_values.find(key);
    return it == m_values.end() ? none : it->second;
}

double Filter::number(const QString& key) const
{
    const Value& v = value(key);
    if (v.isNumber())
        return v.toDouble();
    // Reached when the stored value is no number, for example when the input has no default and
    // was never set. An unknown key ends here too and gives 0.
    const Attribute* attribute = m_descriptor->input(key);
    return attribute && attribute->defaultValue.isNumber() ? attribute->defaultValue.toDouble() : 0.0;
}

std::optional<Image> Filter::image(const QString& key) const
{
    const Image* image = value(key).image();
    // A null image counts as no image, so callers need only test the optional.
    return image && !image->isNull() ? std::optional<Image>(*image) : std::nullopt;
}

std::vector<double> Filter::vector(const QString& key) const
{
    const Vector* vector = value(key).vector();
    // Returns a copy, which callers may resize without changing the input; the length is whatever
    // was stored, so they must check it before indexing.
    return vector ? vector->components : std::vector<double>{};
}

std::optional<Image> Filter::outputImage() const
{
    // Each required input must hold a non-null image before the output function runs, so that
    // function can dereference a required image without testing it.
    for (const Attribute& attribute : m_descriptor->inputs)
        if (attribute.required && !image(attribute.key))
            return std::nullopt;
    // A descriptor without an output function gives no image, as calling an empty std::function
    // would throw.
    if (!m_descriptor->output)
        return std::nullopt;
    return m_descriptor->output(*this);
}

} // namespace imf
