/*
 * Builds a map of filters by name from a list of descriptors, answers lookups by name and
 * category, and holds the process-wide choice of the map in use. The constructor fills the map and
 * a sorted list of names; afterwards the const queries only read them, so they take no lock. The
 * mutex guards just the pointer to the installed registry. Registries and descriptors are handed
 * out as shared pointers, so one obtained earlier stays alive after another registry is installed.
 */
#include "ImageFilters/FilterRegistry.h"

#include "ImageFilters/BuiltInFilters.h"

#include <algorithm>
#include <mutex>

namespace imf {

// The result points into inputs, so it holds only while this descriptor lives and its inputs are
// left alone.
const Attribute* FilterDescriptor::input(const QString& key) const
{
    for (const Attribute& attribute : inputs)
        if (attribute.key == key)
            return &attribute;
    return nullptr;
}

QStringList FilterDescriptor::inputKeys() const
{
    QStringList keys;
    for (const Attribute& attribute : inputs)
        keys.append(attribute.key);
    return keys;
}

FilterRegistry::FilterRegistry(std::vector<FilterDescriptor> descriptors)
{
    for (FilterDescriptor& descriptor : descriptors) {
        const QString name = descriptor.name;
        // A name given twice keeps its first descriptor.
        if (m_descriptors.contains(name))
            continue;
        // The name was copied beforehand because the descriptor is moved from here. A name enters
        // m_order only together with its map entry, so at() in filterNames() finds every name it
        // asks for.
        m_descriptors.emplace(name, std::make_shared<const FilterDescriptor>(std::move(descriptor)));
        m_order.push_back(name);
    }
    // Categories list their filters by code unit, whatever order they were given in.
    std::sort(m_order.begin(), m_order.end());
}

namespace {

struct InstalledFilterRegistry {
    std::mutex mutex;
    std::shared_ptr<const FilterRegistry> registry;
};

InstalledFilterRegistry& installedFilterRegistry()
{
    static InstalledFilterRegistry installed;
    return installed;
}

} // namespace

std::shared_ptr<const FilterRegistry> FilterRegistry::builtIn()
{
    static const std::shared_ptr<const FilterRegistry> registry =
        std::make_shared<const FilterRegistry>(builtInFilterDescriptors());
    return registry;
}

std::shared_ptr<const FilterRegistry> FilterRegistry::shared()
{
    InstalledFilterRegistry& installed = installedFilterRegistry();
    {
        // This inner scope releases the lock before builtIn() runs, so the first building of the
        // catalogue does not hold up install().
        std::lock_guard lock(installed.mutex);
        if (installed.registry)
            return installed.registry;
    }
    return builtIn();
}

std::shared_ptr<const FilterRegistry> FilterRegistry::install(std::shared_ptr<const FilterRegistry> registry)
{
    InstalledFilterRegistry& installed = installedFilterRegistry();
    std::lock_guard lock(installed.mutex);
    // After the swap the parameter holds the previous registry, or null if none was installed;
    // passing that result to install() again restores the earlier state.
    std::swap(installed.registry, registry);
    return registry;
}

const QStringList& FilterRegistry::categories()
{
    static const QStringList list{
        names::CategoryBlur,          names::CategoryColorAdjustment,    names::CategoryColorEffect,
        names::CategoryCompositeOperation, names::CategoryDistortionEffect, names::CategoryGenerator,
        names::CategoryGeometryAdjustment, names::CategoryGradient,     names::CategoryHalftoneEffect,
        names::CategoryReduction,     names::CategorySharpen,            names::CategoryStylize,
        names::CategoryTileEffect,    names::CategoryTransition,
    };
    return list;
}

QStringList FilterRegistry::filterNames(const QString& category) const
{
    QStringList result;
    for (const QString& name : m_order)
        if (m_descriptors.at(name)->categories.contains(category))
            result.append(name);
    return result;
}

bool FilterRegistry::knows(const QString& name) const
{
    return m_descriptors.contains(name);
}

std::shared_ptr<const FilterDescriptor> FilterRegistry::descriptor(const QString& name) const
{
    const auto it = m_descriptors.find(name);
    return it == m_descriptors.end() ? nullptr : it->second;
}

} // namespace imf
