// The filter catalogue: categories, the built-in filters' records, registries that tests
// install, and what setValue accepts.
#include "ImageFiltersTestSupport.h"

#include "ImageFilters/FilterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace N = imf::names;

// Name, range and default keep what a new Attribute holds; a caller that needs them sets them
// afterwards, as the scalar below does.
imf::Attribute registryAttribute(const QString& key, const QString& className, const QString& type)
{
    imf::Attribute attribute;
    attribute.key = key;
    attribute.className = className;
    attribute.type = type;
    return attribute;
}

// A registry whose records hold every attribute class and type the Image Filter patch maps, a
// class it does not know, a record without a type, and a generator.
std::shared_ptr<const imf::FilterRegistry> mappingTestRegistry()
{
    // This record gets no output function: the tests use it for lookups and for setting values,
    // and take an output only from the generator.
    imf::FilterDescriptor everything;
    everything.name = QStringLiteral("TestEveryAttribute");
    // Two categories on one record, so that the filter has to be listed under both.
    everything.categories = {N::CategoryStylize, N::CategoryBlur};
    // Built apart from the list because it alone carries a range, a default and a name. The
    // default also means that a new filter starts with a number in this input.
    imf::Attribute scalar = registryAttribute(QStringLiteral("inputScalar"), N::ClassNumber, N::TypeScalar);
    scalar.minimum = -2.0;
    scalar.maximum = 5.0;
    scalar.defaultValue = imf::Value(0.25);
    scalar.name = QStringLiteral("Scalar Name");
    everything.inputs = {
        registryAttribute(QStringLiteral("inputTime"), N::ClassNumber, N::TypeTime),
        scalar,
        registryAttribute(QStringLiteral("inputDistance"), N::ClassNumber, N::TypeDistance),
        registryAttribute(QStringLiteral("inputAngle"), N::ClassNumber, N::TypeAngle),
        registryAttribute(QStringLiteral("inputBoolean"), N::ClassNumber, N::TypeBoolean),
        registryAttribute(QStringLiteral("inputInteger"), N::ClassNumber, N::TypeInteger),
        registryAttribute(QStringLiteral("inputCount"), N::ClassNumber, N::TypeCount),
        registryAttribute(QStringLiteral("inputImage"), N::ClassImage, N::TypeImage),
        registryAttribute(QStringLiteral("inputVector"), N::ClassVector, N::TypePosition),
        registryAttribute(QStringLiteral("inputColor"), N::ClassColor, N::TypeColor),
        registryAttribute(QStringLiteral("inputString"), N::ClassString, QString()),
        registryAttribute(QStringLiteral("inputData"), N::ClassData, QString()),
        registryAttribute(QStringLiteral("inputUntyped"), N::ClassNumber, QString()),
        registryAttribute(QStringLiteral("inputOdd"), QStringLiteral("NSValue"), N::TypeScalar),
    };
    // The second key shows that a record may declare more than the usual output image.
    everything.outputKeys = {N::OutputImageKey, QStringLiteral("outputExtra")};

    imf::FilterDescriptor generator;
    generator.name = QStringLiteral("TestGenerator");
    generator.categories = {N::CategoryGenerator};
    generator.inputs = {registryAttribute(QStringLiteral("inputColor"), N::ClassColor, N::TypeColor)};
    // The function ignores its filter and returns an empty image, which is still an output. The
    // only input is a colour, so nothing has to be set before asking for it.
    generator.output = [](const imf::Filter&) { return std::optional<imf::Image>(imf::Image::empty()); };
    // Each call builds a new registry with equal records, so a test can install one and compare it
    // with another.
    return std::make_shared<const imf::FilterRegistry>(std::vector<imf::FilterDescriptor>{everything, generator});
}

// Installs a registry for the scope.
struct InstalledRegistry {
    // Installing returns the registry that was in place, which is kept for the destructor. Nested
    // instances therefore unwind in reverse order.
    explicit InstalledRegistry(std::shared_ptr<const imf::FilterRegistry> registry)
        : previous(imf::FilterRegistry::install(std::move(registry)))
    {
    }
    // Runs also when a failed ASSERT returns from the test early, so the installed records cannot
    // leak into later tests.
    ~InstalledRegistry() { imf::FilterRegistry::install(previous); }
    std::shared_ptr<const imf::FilterRegistry> previous;
};

} // namespace

TEST(ImageFilterRegistryTest, FourteenCategoriesInMenuOrder)
{
    // The lists are compared in order, so a category that is added, dropped or moved fails here.
    EXPECT_EQ(imf::FilterRegistry::categories(),
              QStringList({"CICategoryBlur", "CICategoryColorAdjustment", "CICategoryColorEffect",
                           "CICategoryCompositeOperation", "CICategoryDistortionEffect", "CICategoryGenerator",
                           "CICategoryGeometryAdjustment", "CICategoryGradient", "CICategoryHalftoneEffect",
                           "CICategoryReduction", "CICategorySharpen", "CICategoryStylize", "CICategoryTileEffect",
                           "CICategoryTransition"}));
}

TEST(ImageFilterRegistryTest, BuiltInFiltersByCategory)
{
    const auto registry = imf::FilterRegistry::builtIn();
    // These lists are samples: the loop only asks that each name is present, so new filters in a
    // category leave this test valid.
    const struct {
        QString category;
        QStringList names;
    } cases[] = {
        {N::CategoryBlur, {"CIGaussianBlur"}},
        {N::CategoryColorAdjustment, {"CIColorControls"}},
        {N::CategoryColorEffect, {"CIColorInvert"}},
        {N::CategoryCompositeOperation, {"CISourceOverCompositing"}},
        {N::CategoryGeometryAdjustment, {"CICrop", "CILanczosScaleTransform"}},
    };
    // Each category in full is held to catalogue.json (ImageFilterCatalogueTest).
    for (const auto& c : cases)
        for (const QString& name : c.names)
            EXPECT_TRUE(registry->filterNames(c.category).contains(name)) << c.category.toStdString();
    // An unknown category gives an empty list, not an error.
    EXPECT_TRUE(registry->filterNames(QStringLiteral("CICategoryNone")).isEmpty());
    for (const QString name : {"CIGaussianBlur", "CIColorControls", "CIColorInvert", "CISourceOverCompositing",
                               "CILanczosScaleTransform", "CICrop"}) {
        EXPECT_TRUE(registry->knows(name)) << name.toStdString();
        const auto descriptor = registry->descriptor(name);
        // Ends the test before the record is used if the lookup found nothing.
        ASSERT_TRUE(descriptor);
        EXPECT_FALSE(descriptor->displayName.isEmpty());
        EXPECT_TRUE(descriptor->referenceURL.isEmpty());
        EXPECT_EQ(descriptor->outputKeys, QStringList{N::OutputImageKey});
        // Needed before front(), which is undefined on an empty vector.
        ASSERT_FALSE(descriptor->inputs.empty());
        // The main image comes first in each of these six records. The position is part of what is
        // checked, not just the presence of the key.
        EXPECT_EQ(descriptor->inputs.front().key, QStringLiteral("inputImage"));
        EXPECT_EQ(descriptor->inputs.front().className, N::ClassImage);
        for (const imf::Attribute& attribute : descriptor->inputs)
            EXPECT_TRUE(attribute.name.isEmpty()) << "input names are derived from the keys";
    }
    // An unknown name must fail in both ways of asking: knows() says no and descriptor() gives
    // nothing that tests true.
    EXPECT_FALSE(registry->knows(QStringLiteral("CIBogus")));
    EXPECT_FALSE(registry->descriptor(QStringLiteral("CIBogus")));
    EXPECT_FALSE(registry->knows(QString()));
}

TEST(ImageFilterRegistryTest, BuiltInInputRecords)
{
    const auto registry = imf::FilterRegistry::builtIn();
    // The minimum is optional so that a missing bound stays distinct from a bound of 0. No row has
    // a maximum, which the loop checks for all of them.
    const struct {
        QString filter;
        QString key;
        QString type;
        std::optional<double> minimum;
        double defaultValue;
    } cases[] = {
        {"CIGaussianBlur", "inputRadius", N::TypeDistance, 0.0, 10.0},
        {"CIColorControls", "inputSaturation", N::TypeScalar, 0.0, 1.0},
        {"CIColorControls", "inputBrightness", N::TypeScalar, -1.0, 0.0},
        {"CIColorControls", "inputContrast", N::TypeScalar, 0.0, 1.0},
        {"CILanczosScaleTransform", "inputScale", N::TypeScalar, 0.0, 1.0},
        {"CILanczosScaleTransform", "inputAspectRatio", N::TypeScalar, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const imf::Attribute* attribute = registry->descriptor(c.filter)->input(c.key);
        // input() gives a null pointer for a key the record lacks, so this has to come before the
        // fields are read.
        ASSERT_TRUE(attribute);
        EXPECT_EQ(attribute->className, N::ClassNumber);
        EXPECT_EQ(attribute->type, c.type);
        EXPECT_EQ(attribute->minimum, c.minimum);
        EXPECT_FALSE(attribute->maximum);
        // The kind is asserted first so that the conversion below reads a real number.
        ASSERT_TRUE(attribute->defaultValue.isNumber());
        EXPECT_DOUBLE_EQ(attribute->defaultValue.toDouble(), c.defaultValue);
    }
    // The keys are compared as an ordered list, so this fixes the order of the inputs as well as
    // their names.
    EXPECT_EQ(registry->descriptor("CIColorControls")->inputKeys(),
              QStringList({"inputImage", "inputSaturation", "inputBrightness", "inputContrast"}));
    EXPECT_EQ(registry->descriptor("CISourceOverCompositing")->inputKeys(),
              QStringList({"inputImage", "inputBackgroundImage"}));
    const imf::Attribute* rectangle = registry->descriptor("CICrop")->input("inputRectangle");
    ASSERT_TRUE(rectangle);
    EXPECT_EQ(rectangle->className, N::ClassVector);
    EXPECT_EQ(rectangle->type, N::TypeRectangle);
    // Checked before the dereference below. The default must be a vector with four components,
    // since a rectangle takes an origin and a size.
    ASSERT_TRUE(rectangle->defaultValue.vector());
    EXPECT_EQ(rectangle->defaultValue.vector()->components.size(), 4u);
}

TEST(ImageFilterRegistryTest, InstalledRegistryKeepsItsRecordsAsGiven)
{
    // Must stay alive to the end of the test: the lookups and the calls to Filter::make below
    // depend on the installed registry.
    InstalledRegistry installed(mappingTestRegistry());
    const auto shared = imf::FilterRegistry::shared();
    // The installed registry replaces the built-in one instead of adding to it, so a built-in
    // filter is no longer known.
    EXPECT_FALSE(shared->knows(QStringLiteral("CIGaussianBlur")));
    EXPECT_EQ(shared->filterNames(N::CategoryGenerator), QStringList{"TestGenerator"});
    EXPECT_EQ(shared->filterNames(N::CategoryBlur), QStringList{"TestEveryAttribute"});
    EXPECT_EQ(shared->filterNames(N::CategoryStylize), QStringList{"TestEveryAttribute"});

    const auto descriptor = shared->descriptor(QStringLiteral("TestEveryAttribute"));
    ASSERT_TRUE(descriptor);
    // Taken from a second registry built the same way, so the comparison is by content and field
    // by field.
    const auto expected = mappingTestRegistry()->descriptor(QStringLiteral("TestEveryAttribute"));
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(descriptor->inputs.size(), expected->inputs.size());
    for (size_t i = 0; i < descriptor->inputs.size(); ++i) {
        const imf::Attribute& a = descriptor->inputs[i];
        const imf::Attribute& e = expected->inputs[i];
        EXPECT_EQ(a.key, e.key);
        EXPECT_EQ(a.className, e.className);
        EXPECT_EQ(a.type, e.type);
    }
    // The range and the name set in the record must come back unchanged, without being derived
    // from the key or filled in.
    const imf::Attribute* scalar = descriptor->input(QStringLiteral("inputScalar"));
    EXPECT_EQ(scalar->minimum, -2.0);
    EXPECT_EQ(scalar->maximum, 5.0);
    EXPECT_EQ(scalar->name, QStringLiteral("Scalar Name"));
    // A missing type stays missing; it is not guessed from the number class.
    EXPECT_TRUE(descriptor->input(QStringLiteral("inputUntyped"))->type.isEmpty());
    EXPECT_EQ(descriptor->outputKeys, QStringList({"outputImage", "outputExtra"}));

    // Filters are made from the installed registry; a generator has an output without images.
    EXPECT_FALSE(imf::Filter::make(QStringLiteral("CIGaussianBlur")));
    // Made without setting any input. A filter that needs an image would give no output in this
    // state, but the generator does.
    const auto generator = imf::Filter::make(QStringLiteral("TestGenerator"));
    ASSERT_TRUE(generator);
    EXPECT_TRUE(generator->outputImage());
}

TEST(ImageFilterRegistryTest, InstallingNoneRestoresTheBuiltInCatalogue)
{
    {
        // The inner block ends the installation before the last check, since the destructor is
        // what puts the earlier registry back.
        InstalledRegistry installed(mappingTestRegistry());
        EXPECT_NE(imf::FilterRegistry::shared(), imf::FilterRegistry::builtIn());
    }
    EXPECT_EQ(imf::FilterRegistry::shared(), imf::FilterRegistry::builtIn());
}

TEST(ImageFilterValueTest, SetValueChecksKeyKindAndFiniteness)
{
    // Held locally and not installed, because the filters below are constructed directly from its
    // record.
    const auto registry = mappingTestRegistry();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const imf::Image image = imf::Image::empty();
    // The rows separate kind from content. A boolean or an integer counts as a number, but the
    // string "1" is not parsed into one. Four numbers in a vector are not a colour, and text and
    // bytes do not stand in for each other. An empty image is accepted where a default-constructed
    // one is refused.
    const struct {
        const char* key;
        imf::Value value;
        bool accepted;
    } cases[] = {
        {"inputNothing", imf::Value(1.0), false},
        {"inputScalar", imf::Value(1.5), true},
        {"inputScalar", imf::Value(int64_t(3)), true},
        {"inputScalar", imf::Value(true), true},
        {"inputScalar", imf::Value(nan), false},
        {"inputScalar", imf::Value(-inf), false},
        {"inputScalar", imf::Value(QStringLiteral("1")), false},
        {"inputScalar", imf::Value(image), false},
        {"inputBoolean", imf::Value(false), true},
        {"inputImage", imf::Value(image), true},
        {"inputImage", imf::Value(imf::Image()), false},
        {"inputImage", imf::Value(2.0), false},
        {"inputVector", imf::Value(imf::Vector{{1, 2, 3}}), true},
        {"inputVector", imf::Value(imf::Vector2D{1, 2}), true},
        {"inputVector", imf::Value(imf::Vector{{1, nan}}), false},
        {"inputVector", imf::Value(imf::Vector2D{inf, 0}), false},
        {"inputVector", imf::Value(1.0), false},
        {"inputColor", imf::Value(imf::Color{1, 0, 0, 1}), true},
        {"inputColor", imf::Value(imf::Color{nan, 0, 0, 1}), false},
        {"inputColor", imf::Value(imf::Vector{{1, 0, 0, 1}}), false},
        {"inputString", imf::Value(QStringLiteral("text")), true},
        {"inputString", imf::Value(QByteArray("text")), false},
        {"inputData", imf::Value(QByteArray("bytes")), true},
        {"inputData", imf::Value(QStringLiteral("bytes")), false},
        // A class the mapping does not know takes any kind, numbers only when finite.
        {"inputOdd", imf::Value(QStringLiteral("any")), true},
        {"inputOdd", imf::Value(nan), false},
        {"inputUntyped", imf::Value(4.0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new filter for each row, so that a value accepted earlier cannot affect the comparison
        // with the state before the call.
        imf::Filter filter(registry->descriptor(QStringLiteral("TestEveryAttribute")));
        // Read before the call. The first row uses a key the record lacks, so value() is also
        // asked for an unknown input here.
        const imf::Value before = filter.value(QString::fromLatin1(c.key));
        const std::optional<QString> error = filter.setValue(QString::fromLatin1(c.key), c.value);
        // A returned text means refusal, so the negation has to equal the expected acceptance.
        EXPECT_EQ(!error, c.accepted) << error.value_or(QString()).toStdString();
        if (error) {
            // The message must name the key, so that a reader can tell which input was refused.
            EXPECT_TRUE(error->contains(QString::fromLatin1(c.key))) << error->toStdString();
            // If bytes refused by inputString were stored anyway, the kind would change and this
            // would fail.
            EXPECT_EQ(filter.value(QString::fromLatin1(c.key)).kind(), before.kind()) << "the input stays as it was";
        }
    }
}

TEST(ImageFilterValueTest, Vector2DOnTheCropRectangleKeepsItsSize)
{
    const auto crop = imf::Filter::make(QStringLiteral("CICrop"));
    ASSERT_TRUE(crop);
    EXPECT_FALSE(crop->setValue(QStringLiteral("inputRectangle"), imf::Vector{{10, 20, 30, 40}}));
    // Two components replace the origin only. After {10, 20, 30, 40} the rectangle is {1, 2, 30,
    // 40}, so the size from the earlier call survives.
    EXPECT_FALSE(crop->setValue(QStringLiteral("inputRectangle"), imf::Vector2D{1, 2}));
    EXPECT_EQ(crop->vector(QStringLiteral("inputRectangle")), (std::vector<double>{1, 2, 30, 40}));
    // No value goes back to the unbounded default.
    EXPECT_FALSE(crop->setValue(QStringLiteral("inputRectangle"), imf::Value()));
    // Index 2 is the width, which was 30 before the reset. The default is a finite but enormous
    // number, so it is compared with a threshold.
    EXPECT_GT(crop->vector(QStringLiteral("inputRectangle"))[2], 1e300);
}

TEST(ImageFilterValueTest, NoOutputImageWithoutTheRequiredImages)
{
    // An empty image has no pixels but is still a value, so it satisfies an input that requires an
    // image.
    const imf::Image image = imf::Image::empty();
    // Compositing needs both images and is tried with each one alone, so neither can stand in for
    // the other. The crop needs only its image because its rectangle has a default.
    const struct {
        const char* filter;
        std::vector<const char*> images;
        bool hasOutput;
    } cases[] = {
        {"CIColorInvert", {}, false},
        {"CIColorInvert", {"inputImage"}, true},
        {"CISourceOverCompositing", {"inputImage"}, false},
        {"CISourceOverCompositing", {"inputBackgroundImage"}, false},
        {"CISourceOverCompositing", {"inputImage", "inputBackgroundImage"}, true},
        {"CIGaussianBlur", {}, false},
        {"CICrop", {"inputImage"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // Made anew for each row, since images set for one case would otherwise satisfy the next.
        const auto filter = imf::Filter::make(QString::fromLatin1(c.filter));
        ASSERT_TRUE(filter);
        for (const char* key : c.images)
            ASSERT_FALSE(filter->setValue(QString::fromLatin1(key), image));
        // Only the presence of an output is compared; its content is not examined here.
        EXPECT_EQ(filter->outputImage().has_value(), c.hasOutput);
    }
}
