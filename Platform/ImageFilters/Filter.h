// A named filter with values, made for one run.
#pragma once

#include "ImageFilters/FilterDescriptor.h"
#include "ImageFilters/FilterRegistry.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace imf {

// The inputs start at their defaults. setValue checks a value before any GPU work; outputImage()
// builds the recipe (nothing runs until a Context renders it).
class Filter {
public:
    // Null when the registry knows no filter of the name.
    static std::shared_ptr<Filter> make(const QString& name,
                                        const std::shared_ptr<const FilterRegistry>& registry = FilterRegistry::shared());
    explicit Filter(std::shared_ptr<const FilterDescriptor> descriptor);

    const FilterDescriptor& descriptor() const { return *m_descriptor; }
    const QString& name() const { return m_descriptor->name; }

    // Sets an input. An error text, and the input unchanged, for a key the filter does not have,
    // a value of a kind the input does not take, or a number (or component) that is not finite.
    // A Vector2D on a vector input sets its first two components and keeps the others; no value
    // sets the input back to its default.
    std::optional<QString> setValue(const QString& key, const Value& value);
    // The input's value (its default until set); no value for an unknown key.
    const Value& value(const QString& key) const;

    // The input as a number (its default, else 0, when it has no number).
    double number(const QString& key) const;
    // The input's image; none without one.
    std::optional<Image> image(const QString& key) const;
    // The input's vector components (empty without a vector).
    std::vector<double> vector(const QString& key) const;

    // The output image; none when a required image is missing.
    std::optional<Image> outputImage() const;

private:
    std::shared_ptr<const FilterDescriptor> m_descriptor;
    std::map<QString, Value> m_values;
};

} // namespace imf
