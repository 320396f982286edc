// How the catalogue's filters are declared: descriptors and attribute records written as the
// filter lists write them, and the shared pieces of their point-wise kernels.
//
// Records by letter: s scalar, d distance, a angle (radians), t time, n count (NSNumber);
// p position, o offset, r rectangle, v untyped vector (CIVector); c colour (CIColor, straight
// components), c opaque; i image (CIImage). A record holds the default and range it is given and
// nothing else ("min 0" alone: no maximum).
#pragma once

#include "ImageFilters/FilterDescriptor.h"
#include "ImageFilters/ImageStages.h"
#include "ImageFilters/KernelLanguage.h"

#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace imf::catalogue {

// A record's range; either end may be absent.
struct Range {
    std::optional<double> minimum;
    std::optional<double> maximum;
};
inline Range atLeast(double minimum) { return {minimum, std::nullopt}; }
inline Range within(double minimum, double maximum) { return {minimum, maximum}; }

Attribute scalar(const QString& key, double defaultValue, Range range = {});   // s
Attribute distance(const QString& key, double defaultValue, Range range = {}); // d
Attribute angle(const QString& key, double defaultValue, Range range = {});    // a
Attribute time(const QString& key, double defaultValue, Range range = {});     // t
Attribute count(const QString& key, double defaultValue, Range range = {});    // n
Attribute position(const QString& key, std::vector<double> defaultValue);      // p
Attribute offset(const QString& key, std::vector<double> defaultValue);        // o
Attribute rectangle(const QString& key, std::vector<double> defaultValue);     // r: x, y, width, height
Attribute vector(const QString& key, std::vector<double> defaultValue);        // v
Attribute color(const QString& key, Color defaultValue);                       // c
Attribute opaqueColor(const QString& key, Color defaultValue);                 // c, opaque
// i: required, so that a missing image gives no output. type: CIAttributeTypeImage unless the
// list names another (CIAttributeTypeGradient).
Attribute image(const QString& key, const QString& type = names::TypeImage);
// An affine transform (NSAffineTransform, CIAttributeTypeTransform), identity by default.
Attribute transform(const QString& key);

// Whether the look is ours as given or the platform's own, built from the maths given under the
// platform's name so that files naming it keep working.
enum class Look { Exact, Approximate };

// "CIColorMonochrome" gives "Color Monochrome": the name without "CI" and a final "Filter", a
// blank before each capital.
QString displayName(const QString& name);

// A catalogue filter: its display name from the name, our one-sentence description (marked with
// QT_TRANSLATE_NOOP("imf::FilterRegistry", ...) where it is written), no reference URL, the
// inputs in list order and "outputImage" alone as output.
FilterDescriptor descriptor(const char* name, QStringList categories, const char* description,
                            std::vector<Attribute> inputs, FilterOutput output, Look look = Look::Exact);

// A point kernel of the catalogue, made once by its filter (a static): the function of that name
// in the shader header file (of Shaders/, a category's <Category>Filters.glsl), which includes
// what it needs ("TKImageCatalogue.glsl": straight colour, luma, premultiplying, non-finite
// values as 0) behind its guard.
std::shared_ptr<const PointKernel> pointKernel(const char* name, size_t inputs, size_t parameters, const char* file);

// Where a kernel of the catalogue reads (for its Kernel::RegionOfInterest): the box of the
// places added, a single place and a line included. Rect() when none was added; infinite when a
// place was not a number.
class PlaceBounds {
public:
    void add(double x, double y);
    void add(const Rect& corners);
    Rect rect() const;

private:
    double m_x0 = std::numeric_limits<double>::infinity(), m_y0 = m_x0;
    double m_x1 = -m_x0, m_y1 = -m_x0;
    bool m_notANumber = false;
};

// The nearest and farthest distance of the rectangle's points from c (0 for the nearest when c
// lies inside it).
std::pair<double, double> distancesFrom(const Rect& rect, double cx, double cy);

// A kernel that reads no farther than reach from each output pixel, along either axis.
Kernel::RegionOfInterest readsWithin(double reachX, double reachY);
inline Kernel::RegionOfInterest readsWithin(double reach) { return readsWithin(reach, reach); }

// The text of kernels/<name>.kernel (empty when there is none).
std::string_view kernelText(std::string_view name);
// That text after kernels/CatalogueSampling.kernel (the helpers the kernels share) as a kernel,
// translated and compiled once and kept (null, with the errors printed to standard error, when it
// does not compile).
std::shared_ptr<const Kernel> kernel(std::string_view name);
// The library's shader library (Shaders/), registered under this name.
inline constexpr const char* kShaderLibraryName = "imageFilters";
// A kernel of the library's shader library by its function name, its pipeline made once per
// device and kept; null with the reason in error.
gpu::ComputePipelineStatePtr libraryPipeline(const gpu::DevicePtr& device, const std::string& function,
                                             std::string& error);

// The catalogue's filters, one list per category file; builtInFilterDescriptors() appends them.
std::vector<FilterDescriptor> colorEffectFilters(); // ColorEffectFilters.cpp
std::vector<FilterDescriptor> colorAdjustmentFilters(); // ColorAdjustmentFilters.cpp
std::vector<FilterDescriptor> compositeOperationFilters(); // CompositeOperationFilters.cpp
std::vector<FilterDescriptor> generatorFilters();     // GeneratorFilters.cpp
std::vector<FilterDescriptor> gradientFilters();      // GradientFilters.cpp
std::vector<FilterDescriptor> halftoneEffectFilters(); // HalftoneEffectFilters.cpp
std::vector<FilterDescriptor> blurFilters();        // BlurFilters.cpp
std::vector<FilterDescriptor> sharpenFilters();     // SharpenFilters.cpp
std::vector<FilterDescriptor> stylizeFilters();     // StylizeFilters.cpp
std::vector<FilterDescriptor> distortionEffectFilters();   // DistortionEffectFilters.cpp
std::vector<FilterDescriptor> geometryAdjustmentFilters(); // GeometryAdjustmentFilters.cpp
std::vector<FilterDescriptor> tileEffectFilters();         // TileEffectFilters.cpp
std::vector<FilterDescriptor> reductionFilters();   // ReductionFilters.cpp
std::vector<FilterDescriptor> transitionFilters();  // TransitionFilters.cpp

} // namespace imf::catalogue
