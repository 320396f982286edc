// The catalogue of named filters.
#pragma once

#include "ImageFilters/FilterDescriptor.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace imf {

// An immutable set of filter descriptors by name, listed by category. shared() is the
// process's catalogue: the built-in filters unless a test installed a registry of its own.
class FilterRegistry {
public:
    explicit FilterRegistry(std::vector<FilterDescriptor> descriptors);

    // The built-in catalogue, or the installed one. Any thread.
    static std::shared_ptr<const FilterRegistry> shared();
    // Installs a registry in place of the built-in one (null restores it); gives the previous.
    static std::shared_ptr<const FilterRegistry> install(std::shared_ptr<const FilterRegistry> registry);
    // The built-in filters, made once.
    static std::shared_ptr<const FilterRegistry> builtIn();

    // The 14 categories, in menu order, under the platform's names.
    static const QStringList& categories();
    // The filters of a category sorted by code unit; empty for an unknown category.
    QStringList filterNames(const QString& category) const;
    bool knows(const QString& name) const;
    // Null for an unknown name.
    std::shared_ptr<const FilterDescriptor> descriptor(const QString& name) const;

private:
    std::map<QString, std::shared_ptr<const FilterDescriptor>> m_descriptors;
    std::vector<QString> m_order;
};

} // namespace imf
