/*
 * Turns the short declarations of a filter list into Attribute records and a FilterDescriptor. The
 * typed makers choose the class and type names and pass key, default and range to one private
 * helper, so a new field common to the records is set there. descriptor() then takes the finished
 * records in the order given, derives the display name and moves everything into place.
 */
#include "ImageFilters/CatalogueRecords.h"

#include <QCoreApplication>

namespace imf::catalogue {

namespace {

// The default and range are stored as given; nothing here checks that the default lies within the
// range.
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

// The components are moved into the Vector without a check of their number, so the caller must
// give as many as the filter reads.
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

// An image has no default to fall back on: its value is empty, and the record is marked required
// instead.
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

// The prefix and the ending are taken off first, then the blanks go in. A name without either is
// split as it stands, and a digit gets no blank before it.
QString displayName(const QString& name)
{
    QString core = name;
    if (core.startsWith(QLatin1String("CI")))
        core.remove(0, 2);
    // Tests what is left after the prefix is gone; 6 is the length of "Filter".
    if (core.endsWith(QLatin1String("Filter")))
        core.chop(6);
    QString words;
    for (const QChar c : core) {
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
    // Translated here and now, so a translator installed later does not change descriptors already
    // built.
    d.description = QCoreApplication::translate("imf::FilterRegistry", description);
    d.inputs = std::move(inputs);
    d.output = std::move(output);
    d.approximate = look == Look::Approximate;
    return d;
}

} // namespace imf::catalogue
