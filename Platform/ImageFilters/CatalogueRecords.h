// The records of the catalogue's filters, written as the filter lists write them, and their
// descriptors.
//
// Records by letter: s scalar, d distance, a angle (radians), t time, n count (NSNumber);
// p position, o offset, r rectangle, v untyped vector (CIVector); c colour (CIColor, straight
// components), c opaque; i image (CIImage). A record holds the default and range it is given and
// nothing else ("min 0" alone: no maximum).
#pragma once

#include "ImageFilters/FilterDescriptor.h"

#include <QString>
#include <QStringList>

#include <optional>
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

} // namespace imf::catalogue
