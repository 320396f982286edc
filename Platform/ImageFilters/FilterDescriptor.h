// What a named filter is: its names, categories, inputs with their attribute records, and how
// it makes its output image.
#pragma once

#include "ImageFilters/Value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace imf {

class Filter;

// The platform's strings for attribute classes, attribute types and categories.
namespace names {
inline const QString ClassImage = QStringLiteral("CIImage");
inline const QString ClassVector = QStringLiteral("CIVector");
inline const QString ClassColor = QStringLiteral("CIColor");
inline const QString ClassNumber = QStringLiteral("NSNumber");
inline const QString ClassString = QStringLiteral("NSString");
inline const QString ClassData = QStringLiteral("NSData");
inline const QString ClassAffineTransform = QStringLiteral("NSAffineTransform");

inline const QString TypeTime = QStringLiteral("CIAttributeTypeTime");
inline const QString TypeScalar = QStringLiteral("CIAttributeTypeScalar");
inline const QString TypeDistance = QStringLiteral("CIAttributeTypeDistance");
inline const QString TypeAngle = QStringLiteral("CIAttributeTypeAngle");
inline const QString TypeBoolean = QStringLiteral("CIAttributeTypeBoolean");
inline const QString TypeInteger = QStringLiteral("CIAttributeTypeInteger");
inline const QString TypeCount = QStringLiteral("CIAttributeTypeCount");
inline const QString TypeImage = QStringLiteral("CIAttributeTypeImage");
inline const QString TypePosition = QStringLiteral("CIAttributeTypePosition");
inline const QString TypeOffset = QStringLiteral("CIAttributeTypeOffset");
inline const QString TypeRectangle = QStringLiteral("CIAttributeTypeRectangle");
inline const QString TypeColor = QStringLiteral("CIAttributeTypeColor");
inline const QString TypeOpaqueColor = QStringLiteral("CIAttributeTypeOpaqueColor");
inline const QString TypeGradient = QStringLiteral("CIAttributeTypeGradient");
inline const QString TypeTransform = QStringLiteral("CIAttributeTypeTransform");

inline const QString CategoryBlur = QStringLiteral("CICategoryBlur");
inline const QString CategoryColorAdjustment = QStringLiteral("CICategoryColorAdjustment");
inline const QString CategoryColorEffect = QStringLiteral("CICategoryColorEffect");
inline const QString CategoryCompositeOperation = QStringLiteral("CICategoryCompositeOperation");
inline const QString CategoryDistortionEffect = QStringLiteral("CICategoryDistortionEffect");
inline const QString CategoryGenerator = QStringLiteral("CICategoryGenerator");
inline const QString CategoryGeometryAdjustment = QStringLiteral("CICategoryGeometryAdjustment");
inline const QString CategoryGradient = QStringLiteral("CICategoryGradient");
inline const QString CategoryHalftoneEffect = QStringLiteral("CICategoryHalftoneEffect");
inline const QString CategoryReduction = QStringLiteral("CICategoryReduction");
inline const QString CategorySharpen = QStringLiteral("CICategorySharpen");
inline const QString CategoryStylize = QStringLiteral("CICategoryStylize");
inline const QString CategoryTileEffect = QStringLiteral("CICategoryTileEffect");
inline const QString CategoryTransition = QStringLiteral("CICategoryTransition");

inline const QString OutputImageKey = QStringLiteral("outputImage");
} // namespace names

// One input's attribute record. className and type carry the platform's strings; a record may
// lack a type (empty) or name a class that the attribute mapping does not know.
struct Attribute {
    QString key;
    QString className;
    QString type;
    std::optional<double> minimum;
    std::optional<double> maximum;
    Value defaultValue; // none when the filter states none
    QString name;       // the display name; empty: derived from the key by the user
    bool required = false; // an image without which there is no output image
};

// Makes the output image of a filter from its values; none when a required input is missing.
using FilterOutput = std::function<std::optional<Image>(const Filter& filter)>;

struct FilterDescriptor {
    QString name;
    QString displayName;
    QStringList categories;
    QString description;
    QString referenceURL; // none of ours has one
    bool approximate = false; // the platform's own look, built from maths of ours under its name
    std::vector<Attribute> inputs; // in key order
    QStringList outputKeys{names::OutputImageKey};
    FilterOutput output;

    const Attribute* input(const QString& key) const;
    QStringList inputKeys() const;
};

} // namespace imf
