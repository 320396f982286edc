/*
 * Supplies what a catalogue filter is declared from: attribute records, the descriptor that
 * gathers them, shader code, pipelines and the boxes that say where a kernel reads. The typed
 * record makers differ in the class and type names they hand to one private helper. descriptor()
 * joins their records with an output function. kernel() and libraryPipeline() keep their results
 * in static maps, each guarded by its own mutex, so a later request for the same name can reuse
 * them.
 */
#include "ImageFilters/CatalogueConventions.h"

#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/Library.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace imf::catalogue {

namespace {

// An absent end of the range stays absent in the record: atLeast(0) gives a minimum of 0 and no
// maximum.
Attribute catalogueRecord(const QString& key, const QString& className, const QString& type, Value defaultValue,
                          Range range = {})
{
    Attribute attribute;
    attribute.key = key;
    attribute.className = className;
    attribute.type = type;
    attribute.defaultValue = std::move(defaultValue);
    attribute.minimum = range.minimum;
    attribute.maximum = range.maximum;
    return attribute;
}

} // namespace

Attribute scalar(const QString& key, double defaultValue, Range range)
{
    return catalogueRecord(key, names::ClassNumber, names::TypeScalar, defaultValue, range);
}

Attribute distance(const QString& key, double defaultValue, Range range)
{
    return catalogueRecord(key, names::ClassNumber, names::TypeDistance, defaultValue, range);
}

Attribute angle(const QString& key, double defaultValue, Range range)
{
    return catalogueRecord(key, names::ClassNumber, names::TypeAngle, defaultValue, range);
}

Attribute time(const QString& key, double defaultValue, Range range)
{
    return catalogueRecord(key, names::ClassNumber, names::TypeTime, defaultValue, range);
}

Attribute count(const QString& key, double defaultValue, Range range)
{
    return catalogueRecord(key, names::ClassNumber, names::TypeCount, defaultValue, range);
}

Attribute position(const QString& key, std::vector<double> defaultValue)
{
    return catalogueRecord(key, names::ClassVector, names::TypePosition, Vector{std::move(defaultValue)});
}

Attribute offset(const QString& key, std::vector<double> defaultValue)
{
    return catalogueRecord(key, names::ClassVector, names::TypeOffset, Vector{std::move(defaultValue)});
}

Attribute rectangle(const QString& key, std::vector<double> defaultValue)
{
    return catalogueRecord(key, names::ClassVector, names::TypeRectangle, Vector{std::move(defaultValue)});
}

// No type name is given, which sets this apart from position, offset and rectangle of the same
// class.
Attribute vector(const QString& key, std::vector<double> defaultValue)
{
    return catalogueRecord(key, names::ClassVector, QString(), Vector{std::move(defaultValue)});
}

Attribute color(const QString& key, Color defaultValue)
{
    return catalogueRecord(key, names::ClassColor, names::TypeColor, defaultValue);
}

Attribute opaqueColor(const QString& key, Color defaultValue)
{
    return catalogueRecord(key, names::ClassColor, names::TypeOpaqueColor, defaultValue);
}

Attribute image(const QString& key, const QString& type)
{
    Attribute attribute = catalogueRecord(key, names::ClassImage, type, Value());
    attribute.required = true;
    return attribute;
}

Attribute transform(const QString& key)
{
    return catalogueRecord(key, names::ClassAffineTransform, names::TypeTransform, Transform{});
}

// "CIHueAdjust" becomes "HueAdjust", then "Hue Adjust". Adjacent capitals are split too, so "RGB"
// would read "R G B".
QString displayName(const QString& name)
{
    QString core = name;
    if (core.startsWith(QLatin1String("CI")))
        core.remove(0, 2);
    if (core.endsWith(QLatin1String("Filter")))
        core.chop(6);
    QString words;
    for (const QChar c : core) {
        // The check for empty words keeps a blank from going before the first capital.
        if (c.isUpper() && !words.isEmpty())
            words += QLatin1Char(' ');
        words += c;
    }
    return words;
}

FilterDescriptor descriptor(const char* name, QStringList categories, const char* description,
                            std::vector<Attribute> inputs, FilterOutput output, Look look)
{
    FilterDescriptor d;
    d.name = QString::fromLatin1(name);
    d.displayName = displayName(d.name);
    d.categories = std::move(categories);
    // The text is looked up when the descriptor is built and stored translated. The context must
    // match the one in QT_TRANSLATE_NOOP, or the lookup finds nothing and gives the source text.
    d.description = QCoreApplication::translate("imf::FilterRegistry", description);
    d.inputs = std::move(inputs);
    d.output = std::move(output);
    d.approximate = look == Look::Approximate;
    return d;
}

// The source is a single include line, so the function itself comes from the named header. A new
// object is made on every call; the caller has to keep it.
std::shared_ptr<const PointKernel> pointKernel(const char* name, size_t inputs, size_t parameters, const char* file)
{
    return std::make_shared<const PointKernel>(
        PointKernel{name, inputs, parameters, "#include \"" + std::string(file) + "\"\n", std::string()});
}

void PlaceBounds::add(double x, double y)
{
    // Comparisons with NaN are false, so the min and max below would drop such a place without a
    // trace. The flag remembers it, and rect() then answers with the infinite rectangle.
    if (std::isnan(x) || std::isnan(y))
        m_notANumber = true;
    m_x0 = std::min(m_x0, x);
    m_y0 = std::min(m_y0, y);
    m_x1 = std::max(m_x1, x);
    m_y1 = std::max(m_y1, y);
}

void PlaceBounds::add(const Rect& corners)
{
    add(corners.x0, corners.y0);
    add(corners.x1, corners.y1);
}

Rect PlaceBounds::rect() const
{
    if (m_notANumber)
        return Rect::infinite();
    // The box starts inside out, from +infinity to -infinity, so m_x0 exceeds m_x1 until a place
    // is added. The test is <= so that a single place, with both equal, still counts.
    return m_x0 <= m_x1 ? Rect{m_x0, m_y0, m_x1, m_y1} : Rect{};
}

// For the rectangle 0,0 to 10,10 and c at 13,14 the near parts are 3 and 4, so the nearest
// distance is 5; the far parts are 13 and 14, so the farthest is about 19.1.
std::pair<double, double> distancesFrom(const Rect& rect, double cx, double cy)
{
    const double nearX = std::max({rect.x0 - cx, 0.0, cx - rect.x1});
    const double nearY = std::max({rect.y0 - cy, 0.0, cy - rect.y1});
    const double farX = std::max(std::abs(rect.x0 - cx), std::abs(rect.x1 - cx));
    const double farY = std::max(std::abs(rect.y0 - cy), std::abs(rect.y1 - cy));
    return {std::hypot(nearX, nearY), std::hypot(farX, farY)};
}

Kernel::RegionOfInterest readsWithin(double reachX, double reachY)
{
    // The input's index is ignored: all inputs get the same margin. The reaches are captured by
    // value, as the function outlives this call.
    return [reachX, reachY](size_t, const Rect& output) {
        return Rect{output.x0 - reachX, output.y0 - reachY, output.x1 + reachX, output.y1 + reachY};
    };
}

std::shared_ptr<const Kernel> kernel(std::string_view name)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Kernel>, std::less<>> made;
    // Held while compiling as well, so two threads asking for one name compile it once, and
    // requests for other names wait meanwhile.
    std::lock_guard lock(mutex);
    if (const auto it = made.find(name); it != made.end())
        return it->second;
    std::vector<KernelDiagnostic> errors;
    const std::string text = std::string(kernelText("CatalogueSampling")) + std::string(kernelText(name));
    std::shared_ptr<const Kernel> compiled = Kernel::make(text, &errors);
    if (!compiled)
        std::fprintf(stderr, "kernel %.*s:\n%s", int(name.size()), name.data(), formatKernelDiagnostics(errors).c_str());
    // A null result is stored too: a text that fails is reported once, and later calls return null
    // without another try.
    made.emplace(std::string(name), compiled);
    return compiled;
}

gpu::ComputePipelineStatePtr libraryPipeline(const gpu::DevicePtr& device, const std::string& function,
                                             std::string& error)
{
    struct Cache {
        std::mutex mutex;
        // The key holds the device's bare address, which a new device may get after the old one is
        // gone. The weak pointer beside the pipeline tells the two apart.
        std::map<std::pair<const gpu::Device*, std::string>,
                 std::pair<std::weak_ptr<gpu::Device>, gpu::ComputePipelineStatePtr>>
            states;
    };
    static Cache cache;
    const auto key = std::make_pair(device.get(), function);
    {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.states.find(key);
        if (it != cache.states.end() && it->second.first.lock() == device)
            return it->second.second;
    }
    // Made without the lock, so two threads may both build the same pipeline; the later one
    // replaces the earlier in the map, and both callers hold a usable one. Failures are not kept,
    // so the next call tries again.
    auto library = device->newLibraryNamed(kShaderLibraryName);
    if (!library) {
        error = library.error();
        return nullptr;
    }
    const gpu::FunctionPtr made = library.value()->newFunction(function);
    if (!made) {
        error = "the shader library has no function " + function;
        return nullptr;
    }
    auto state = device->newComputePipelineState(made);
    if (!state) {
        error = state.error();
        return nullptr;
    }
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.states, [](const auto& entry) { return entry.second.first.expired(); });
    cache.states[key] = {device, state.value()};
    return state.value();
}

} // namespace imf::catalogue
