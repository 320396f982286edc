// The Image Filter patch: the ports it makes from a filter's attribute records, what a change of
// filter keeps, its set-up from a file, and the images its closures render.
#include "TKDocumentRoundTrip.h"
#include "TKKeptImageFilterFixture.h"
#include "TKPatchRenderTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "TKRenderer.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKPortUnknown.h"
#include "TKRecordWriter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/FilterRegistry.h"

#include <QTemporaryDir>

#include <algorithm>
#include <limits>

using namespace tkpatchtest;
using tkvaluetest::ImportReport;
using tkvaluetest::RecordingImporter;

namespace {

namespace N = imf::names;
using C = TKCompositionConstants;

// Fills in just the three fields that choose a port's kind. Name, range and default stay unset, so
// a caller that needs them sets them on the returned copy. An empty type stands for a record that
// gives none.
imf::Attribute coreFilterAttribute(const QString& key, const QString& className, const QString& type)
{
    imf::Attribute attribute;
    attribute.key = key;
    attribute.className = className;
    attribute.type = type;
    return attribute;
}

// Every attribute class and type the patch maps, a class it does not know, a record without a
// type, an extra output, and a generator whose image covers everything.
std::shared_ptr<const imf::FilterRegistry> coreFilterTestRegistry()
{
    imf::FilterDescriptor everything;
    everything.name = QStringLiteral("TestEveryAttribute");
    everything.displayName = QStringLiteral("Every Attribute");
    everything.categories = {N::CategoryStylize};
    imf::Attribute scalar = coreFilterAttribute(QStringLiteral("inputScalar"), N::ClassNumber, N::TypeScalar);
    // The range and default of this record are expected unchanged on the port: -2, 5 and 0.25. The
    // time record below is the contrast, as its port does not take over the record's range.
    scalar.minimum = -2.0;
    scalar.maximum = 5.0;
    scalar.defaultValue = imf::Value(0.25);
    imf::Attribute time = coreFilterAttribute(QStringLiteral("inputTime"), N::ClassNumber, N::TypeTime);
    // Deliberately different from what the port shows: the ports test expects 0 to 1 for
    // "inputTime", so a patch that copied -10 and 10 from the record would fail there.
    time.minimum = -10.0;
    time.maximum = 10.0;
    imf::Attribute color = coreFilterAttribute(QStringLiteral("inputColor"), N::ClassColor, N::TypeColor);
    color.defaultValue = imf::Value(imf::Color{1, 0, 0, 1});
    imf::Attribute vector = coreFilterAttribute(QStringLiteral("inputCenter"), N::ClassVector, N::TypePosition);
    // A record with a name of its own: the ports are called "Centre (X)" and "Centre (Y)". The
    // records without one get a name made from the key, as "inputScalar" gives "Scalar".
    vector.name = QStringLiteral("Centre");
    // With a minimum and no maximum, both component ports must show 0 as their minimum and no
    // maximum, so a missing bound may not be filled in.
    vector.minimum = 0.0;
    // The number of components in the default decides the number of ports. Two components give
    // "inputCenter_X" with default 1 and "inputCenter_Y" with default 2.
    vector.defaultValue = imf::Value(imf::Vector{{1, 2}});
    // The order counts, because the ports test compares the key list in sequence. Three records
    // test the choice between class and type: "inputOdd" has an unknown class but a scalar type
    // and gets a number port, while "inputUntyped" and "inputUnmapped" are numbers without a
    // usable type and get none. "inputString" and "inputData" have no type either, yet their class
    // is enough.
    everything.inputs = {
        coreFilterAttribute(QStringLiteral("inputImage"), N::ClassImage, N::TypeImage),
        scalar,
        time,
        coreFilterAttribute(QStringLiteral("inputBoolean"), N::ClassNumber, N::TypeBoolean),
        coreFilterAttribute(QStringLiteral("inputInteger"), N::ClassNumber, N::TypeInteger),
        coreFilterAttribute(QStringLiteral("inputCount"), N::ClassNumber, N::TypeCount),
        vector,
        color,
        coreFilterAttribute(QStringLiteral("inputString"), N::ClassString, QString()),
        coreFilterAttribute(QStringLiteral("inputData"), N::ClassData, QString()),
        coreFilterAttribute(QStringLiteral("inputUntyped"), N::ClassNumber, QString()),
        coreFilterAttribute(QStringLiteral("inputOdd"), QStringLiteral("NSValue"), N::TypeScalar),
        coreFilterAttribute(QStringLiteral("inputUnmapped"), N::ClassNumber, QStringLiteral("CIAttributeTypeOther")),
    };
    // The second key must give no port: the patch is expected to list "outputImage" alone.
    everything.outputKeys = {N::OutputImageKey, QStringLiteral("outputExtra")};

    imf::FilterDescriptor generator;
    generator.name = QStringLiteral("TestGenerator");
    generator.categories = {N::CategoryGenerator};
    generator.inputs = {coreFilterAttribute(QStringLiteral("inputColor"), N::ClassColor, N::TypeColor)};
    // The image is empty, so it can give the result neither a size nor a colour. The size has to
    // come from the patch's width and height ports, and the pixels stay transparent.
    generator.output = [](const imf::Filter&) { return std::optional<imf::Image>(imf::Image::empty()); };
    return std::make_shared<const imf::FilterRegistry>(std::vector<imf::FilterDescriptor>{everything, generator});
}

using CoreFilterRegistryScope = tkkeptfilter::InstalledRegistry;

// One frame of filter work outside a renderer, with a filter context of the device.
struct CoreFilterFrame {
    // Execution and rendering must get this same dictionary: a patch's execute is handed it first,
    // and finish passes it on to the rendering.
    TKFrameArguments arguments = TKDictionary::make();
    TKRenderContextPtr context = std::make_shared<TKRenderContext>();

    // Everything a patch may look for has to be in the arguments before execute is called: the
    // render context with its device, queue and command buffer, and the filter context under its
    // own key. Both contexts are new for each frame object, so whatever a patch remembers from
    // frame to frame is not kept here.
    explicit CoreFilterFrame(const gpu::DevicePtr& device)
    {
        context->device = device;
        context->commandQueue = device->newCommandQueue();
        context->commandBuffer = context->commandQueue->commandBuffer();
        TKRenderContext::storeInArguments(arguments, context);
        arguments->insert(TKRenderCIContextKey, TKValue::fromObject(std::make_shared<imf::Context>(device)));
    }
    // Call it after the patches have executed and before a texture is read. Rendering needs the
    // command buffer still open, so it comes before the commit, and the wait makes sure the pixels
    // are there for the read back. Messages about refused values are printed in here and not in
    // execute, which is why the tests start capturing just before this call. Each frame object is
    // finished once.
    void finish()
    {
        context->performRendering(arguments);
        context->commandBuffer->commit();
        context->commandBuffer->waitUntilCompleted();
    }
};

// Finds the port by its key, not by position, and gives null for a patch without an image output,
// such as one with no filter chosen.
TKPortPtr coreFilterOutput(const TKPatch& patch)
{
    for (const TKPortPtr& port : patch.outputPorts())
        if (port->key() == TKPatchCoreImageFilter::ImageOutputPortKey)
            return port;
    return nullptr;
}

// Gives null when the port is missing or holds no image. The image may be fetched before the frame
// is finished and its texture asked for afterwards, since the published object stays the same.
TKMetalImagePtr coreFilterOutputImage(const TKPatch& patch)
{
    const TKPortPtr port = coreFilterOutput(patch);
    return port ? port->getValue().image() : nullptr;
}

// A missing image or texture quietly gives a null picture, while a failed read back also records a
// test failure. Callers therefore check for a null picture or its size before they compare pixels.
QImage coreFilterPicture(const TKMetalImagePtr& image)
{
    const gpu::TexturePtr texture = image ? image->metalTexture() : nullptr;
    if (!texture)
        return QImage();
    auto picture = texture->toImage();
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and can't
    // stand in a function that returns one. The line below handles the failed case itself.
    EXPECT_TRUE(picture) << picture.error();
    return picture ? picture.value() : QImage();
}

// Four pixels for four cases: opaque red, an opaque mix with three different channels, half
// transparent red, and nothing at all. The format is premultiplied while setPixelColor takes plain
// colours, so the third pixel is stored with red 64 (128 x 128 / 255) and alpha 128. A filter that
// mixes up the two forms shows there.
TKMetalImagePtr coreFilterSource(const gpu::DevicePtr& device)
{
    QImage bitmap(2, 2, QImage::Format_RGBA8888_Premultiplied);
    bitmap.setPixelColor(0, 0, QColor(255, 0, 0));
    bitmap.setPixelColor(1, 0, QColor(64, 128, 192));
    bitmap.setPixelColor(0, 1, QColor(128, 0, 0, 128));
    bitmap.setPixelColor(1, 1, QColor(0, 0, 0, 0));
    auto texture = device->newTexture(bitmap, gpu::TextureImageOptions{});
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// A patch of the named filter whose "inputImage" holds the source (the test's own 2 x 2 image).
class TKPatchCoreImageFilterTest : public TKPatchRenderTest {
protected:
    // The identifier is set first because it makes the ports: before it the patch has no
    // "inputImage" to take the value. A source that could not be made is recorded as a failure and
    // the patch is still returned.
    std::shared_ptr<TKPatchCoreImageFilter> filterOverSource(const QString& name)
    {
        const TKMetalImagePtr source = coreFilterSource(device);
        EXPECT_TRUE(source);
        const auto filter = makePatch<TKPatchCoreImageFilter>();
        filter->setCoreImageFilterIdentifier(name);
        filter->setValueForInputKey(TKValue(source), "inputImage");
        return filter;
    }
};

} // namespace

// Checks the port tables against the test registry, then changes the filter twice on the same
// patch, so that each change must also clear away what the filter before it left.
TEST(TKPatchCoreImageFilterPortsTest, PortsFollowTheAttributeRecords)
{
    CoreFilterRegistryScope scope(coreFilterTestRegistry());
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    EXPECT_TRUE(patch->inputPorts().empty());
    patch->setCoreImageFilterIdentifier(QStringLiteral("TestEveryAttribute"));
    EXPECT_EQ(patch->displayName(), QStringLiteral("Every Attribute"));

    // One row per expected port in the order of the filter's inputs, with {} where no figure is
    // expected. A vector takes a row for each component. The records that give no port have no
    // row.
    const struct {
        QString key;
        QString name;
        QString type;
        TKValue minimum, maximum, defaultValue;
    } cases[] = {
        {"inputImage", "Image", C::TKPortTypeImage, {}, {}, {}},
        {"inputScalar", "Scalar", C::TKPortTypeNumber, -2.0f, 5.0f, 0.25f},
        {"inputTime", "Time", C::TKPortTypeNumber, 0.0f, 1.0f, {}},
        {"inputBoolean", "Boolean", C::TKPortTypeBoolean, {}, {}, {}},
        {"inputInteger", "Integer", C::TKPortTypeNumber, {}, {}, {}},
        {"inputCount", "Count", C::TKPortTypeIndex, {}, {}, {}},
        {"inputCenter_X", "Centre (X)", C::TKPortTypeNumber, 0.0f, {}, 1.0},
        {"inputCenter_Y", "Centre (Y)", C::TKPortTypeNumber, 0.0f, {}, 2.0},
        {"inputColor", "Color", C::TKPortTypeColor, {}, {}, TKColor(1, 0, 0, 1)},
        {"inputString", "String", C::TKPortTypeString, {}, {}, {}},
        {"inputData", "Data", C::TKPortTypeData, {}, {}, {}},
        {"inputOdd", "Odd", C::TKPortTypeNumber, {}, {}, {}},
    };
    QStringList keys;
    for (const auto& c : cases)
        keys << c.key;
    // Comparing the whole list checks order and completeness at once: a port for "inputUntyped" or
    // "inputUnmapped" would make it longer and fail here.
    EXPECT_EQ(patch->filterInputKeys(), keys);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        expectInputAttributes(*patch, c.key, c.name, c.type, c.minimum, c.maximum, c.defaultValue);
        // The attributes come from the patch's tables and the ports from its port list, so this
        // catches a key that is described but has no port.
        EXPECT_TRUE(std::any_of(patch->inputPorts().begin(), patch->inputPorts().end(),
                                [&](const TKPortPtr& port) { return port->key() == c.key; }));
    }
    EXPECT_EQ(patch->filterOutputKeys(), QStringList{"outputImage"});
    // This table goes by the filter's own keys and not by port keys. The centre is one entry of a
    // two-component vector although it has two ports, which is what allows the components to be
    // put together again for the filter.
    EXPECT_EQ(patch->originalFilterInputParameter().at("inputCenter"), TKPatchCoreImageFilter::TypeNameVector2D);
    EXPECT_EQ(patch->originalFilterInputParameter().at("inputImage"), TKPatchCoreImageFilter::TypeNameImage);
    EXPECT_EQ(patch->originalFilterInputParameter().count("inputUntyped"), 0u);

    // A generator's size ports come last and are no filter inputs.
    patch->setCoreImageFilterIdentifier(QStringLiteral("TestGenerator"));
    EXPECT_EQ(patch->filterInputKeys(), (QStringList{"inputColor", "_ImageWidth", "_ImageHeight"}));
    // This default is what gives the generator its 256 x 256 picture when nobody sets a size.
    EXPECT_EQ(*patch->inputPortAttributes("_ImageWidth")->find(C::TKPortAttributeDefaultValueKey), TKValue(256));
    EXPECT_EQ(patch->originalFilterInputParameter().size(), 1u);

    // An unknown name empties the tables and the ports.
    patch->setCoreImageFilterIdentifier(QStringLiteral("TestNoSuchFilter"));
    EXPECT_TRUE(patch->inputPorts().empty());
    EXPECT_TRUE(patch->outputPorts().empty());
}

TEST(TKPatchCoreImageFilterPortsTest, NamesFromKeys)
{
    // A leading "input" or "output" goes and each further capital gets a space before it:
    // "inputBackgroundImage" becomes "Background Image", and "inputEV" becomes "E V" because runs
    // of capitals are split as well. A key without the prefix stays as it is, even its small first
    // letter, and no key gives an empty name.
    const struct {
        std::optional<QString> key;
        QString name;
    } cases[] = {{std::nullopt, ""}, {"inputImage", "Image"}, {"inputBackgroundImage", "Background Image"},
                 {"inputEV", "E V"}, {"outputImage", "Image"}, {"radius", "radius"}};
    for (const auto& c : cases)
        EXPECT_EQ(TKPatchCoreImageFilter::beautifyParameterName(c.key), c.name);
}

TEST(TKPatchCoreImageFilterPortsTest, CatalogueListsTheRegistryByCategory)
{
    CoreFilterRegistryScope scope(coreFilterTestRegistry());
    const auto list = TKPatchCoreImageFilter::coreImageFilterList();
    // One entry per known category, also for those without a filter: the test registry fills two
    // of them and the list still has its full length.
    ASSERT_EQ(list.size(), size_t(imf::FilterRegistry::categories().size()));
    // No filter of the test registry is in this category, so its first place comes from the order
    // of the categories and not from what is registered.
    EXPECT_EQ(list.front().categoryName, N::CategoryBlur);
    for (const auto& entry : list) {
        if (entry.categoryName == N::CategoryGenerator) {
            EXPECT_EQ(entry.filterIdentifiers, QStringList{"TestGenerator"});
        }
    }
}

TEST_F(TKPatchCoreImageFilterTest, SwitchingFiltersKeepsTheSharedConnections)
{
    const auto source = makePatch<TKPatchColorInvert>();
    const auto filter = makePatch<TKPatchCoreImageFilter>();
    const auto sink = makePatch<TKPatchColorInvert>();
    // The filter is chosen before the patches are connected, because the connections below need
    // its "inputImage" and "outputImage" ports to exist.
    filter->setCoreImageFilterIdentifier(QStringLiteral("CIColorControls"));
    auto composition = makeComposition({source, filter, sink});
    const TKPatchPtr root = composition->rootPatch();
    connect(root, source, TKPatchColorInvert::ImageOutputPortKey, filter, "inputImage");
    connect(root, filter, "outputImage", sink, TKPatchColorInvert::ImageInputPortKey);
    ASSERT_EQ(root->connections().size(), 2u);
    // Holding the port keeps the object alive, so an equal pointer later means the same port and
    // not a new one at a reused address.
    const TKPortPtr before = filter->inputPortsByKey().at("inputImage");

    filter->setCoreImageFilterIdentifier(QStringLiteral("CIColorControls"));
    EXPECT_EQ(filter->inputPortsByKey().at("inputImage"), before) << "the same name rebuilds nothing";

    // Both filters have "inputImage" and "outputImage", so both connections must outlast the
    // change, while the ports that the first filter alone had must go.
    filter->setCoreImageFilterIdentifier(QStringLiteral("CIColorInvert"));
    EXPECT_EQ(filter->filterInputKeys(), QStringList{"inputImage"});
    EXPECT_EQ(root->connections().size(), 2u);
    // The table of filter inputs has to shrink along with the ports. An entry left over from the
    // first filter would make it larger than one.
    EXPECT_EQ(filter->originalFilterInputParameter().size(), 1u);
}

TEST_F(TKPatchCoreImageFilterTest, SetUpFromTheSettings)
{
    {
        // Without an identifier the set-up reports one problem and leaves a patch with no ports.
        // Its state then holds nothing, so saving it does not write an empty identifier.
        RecordingImporter importer;
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        patch->setUp(TKDictionary::make(), importer);
        EXPECT_EQ(importer.reports, (std::vector<ImportReport>{
                                        {TKImportErrorType::missingIvar, "Can't find Core Image Filter identifier."}}));
        EXPECT_TRUE(patch->inputPorts().empty());
        EXPECT_TRUE(patch->stateDictionary()->keys().isEmpty());
    }
    {
        RecordingImporter importer;
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        // The stored radius can only land on a port that exists, so the set-up has to make the
        // ports from the identifier before it applies the port states. In the other order 7.5
        // would be lost and the filter's default read back.
        const auto custom = TKDictionary::make(
            {{"inputRadius", TKValue(TKDictionary::make({{"value", 7.5}}))}});
        patch->setUp(TKDictionary::make({{"CoreImageFilterIdentifier", "CIGaussianBlur"}, {"customInputPortStates", TKValue(custom)}}),
                     importer);
        for (const ImportReport& report : importer.reports)
            ADD_FAILURE() << report;
        EXPECT_NEAR(patch->getValueForInputKey("inputRadius").toDouble(), 7.5, 1e-6);
        EXPECT_EQ(*patch->stateDictionary()->find("CoreImageFilterIdentifier"), TKValue("CIGaussianBlur"));
    }
    {
        RecordingImporter importer;
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        // An identifier that is a number is no identifier: it is reported once and not turned into
        // text.
        patch->setUp(TKDictionary::make({{"CoreImageFilterIdentifier", 4.0}}), importer);
        EXPECT_EQ(importer.reports.size(), 1u);
    }
}

TEST_F(TKPatchCoreImageFilterTest, InvertEqualsTheColorInvertPatch)
{
    const auto filter = filterOverSource(QStringLiteral("CIColorInvert"));
    const auto invert = makePatch<TKPatchColorInvert>();
    // Both patches get the same image object, so a difference in the result can only come from the
    // way they invert and not from their sources.
    invert->imageInputPort()->setValue(filter->getValueForInputKey("inputImage"));

    CoreFilterFrame frame(device);
    ASSERT_TRUE(filter->execute(0, 0, frame.arguments));
    ASSERT_TRUE(invert->execute(0, 0, frame.arguments));
    // Taken before the frame is finished on purpose: execute already publishes the image, and
    // rendering gives this same object its texture.
    const TKMetalImagePtr first = coreFilterOutputImage(*filter);
    frame.finish();
    const QImage ours = coreFilterPicture(first);
    const QImage theirs = coreFilterPicture(invert->imageOutputPort()->getImageValue());
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(first->metalTexture()->label(), "TKPatchImageFilter.outputTexture");
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_TRUE(near(pixelAt(ours, x, y), pixelAt(theirs, x, y), 1)) << x << "," << y;

    // Each execution gives a new image and texture.
    CoreFilterFrame again(device);
    // The input has not changed since the first execution, so an image kept from then would be
    // easy to hand out again. A consumer still holding the first image must not find its pixels
    // replaced.
    ASSERT_TRUE(filter->execute(0, 1, again.arguments));
    again.finish();
    const TKMetalImagePtr second = coreFilterOutputImage(*filter);
    ASSERT_TRUE(second && second->metalTexture());
    // "first" still holds the earlier image and through it the texture, so neither address can
    // have been reused and unequal pointers do mean new objects.
    EXPECT_NE(second, first);
    EXPECT_NE(second->metalTexture(), first->metalTexture());
}

// The image a filter patch publishes is a change its consumers see: a filter patch fed only by
// another executes whenever that one does, and the frame shows the newest source.
TEST_F(TKPatchCoreImageFilterTest, AChainOfFilterPatchesFollowsItsSource)
{
    const auto first = makePatch<TKPatchCoreImageFilter>();
    first->setCoreImageFilterIdentifier(QStringLiteral("CIColorInvert"));
    const auto second = makePatch<TKPatchCoreImageFilter>();
    second->setCoreImageFilterIdentifier(QStringLiteral("CIColorInvert"));
    const auto billboard = makePatch<TKPatchBillboard>();
    billboard->setValueForInputKey(2.0, TKPatchBillboard::WidthInputPortKey); // the whole target
    const auto composition = makeComposition({first, second, billboard});
    connect(composition->rootPatch(), first, TKPatchCoreImageFilter::ImageOutputPortKey, second,
            TKPatchCoreImageFilter::ImageInputPortKey);
    connect(composition->rootPatch(), second, TKPatchCoreImageFilter::ImageOutputPortKey, billboard,
            TKPatchBillboard::ImageInputPortKey);
    const auto renderer = TKRenderer::make(composition);

    // Two inversions cancel out, so each source colour is expected back: red (255, 0, 0) becomes
    // (0, 255, 255) and then red again. If either patch missed a change, the frame would show an
    // older colour or an inverted one.
    const std::vector<std::pair<QColor, Pixel>> sources = {
        {Qt::red, {255, 0, 0, 255}}, {Qt::blue, {0, 0, 255, 255}}, {Qt::green, {0, 255, 0, 255}}};
    TKMetalImagePtr shown;
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        // Only the first patch is given a value. The second has to learn of the change through its
        // connection, from the image the first one publishes.
        first->setValueForInputKey(TKValue(TKMetalImage::fromImage(solidImage(4, 4, sources[i].first))),
                                   TKPatchCoreImageFilter::ImageInputPortKey);
        const QImage frame = renderFrame(renderer, double(i) / 60.0);
        ASSERT_FALSE(frame.isNull());
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), sources[i].second, 1)) << pixelAt(frame, 32, 32);
        const TKMetalImagePtr output = coreFilterOutputImage(*second);
        // In the first round "shown" is null, so this asks for any image at all; later it asks for
        // a new one. Keeping the last image in "shown" stops its address from being used again.
        EXPECT_NE(output.get(), shown.get());
        shown = output;
    }
}

TEST_F(TKPatchCoreImageFilterTest, SizesAndWhatRendersNothing)
{
    CoreFilterRegistryScope scope(coreFilterTestRegistry());
    // No input: 0 x 0 and no texture.
    {
        const auto filter = makePatch<TKPatchCoreImageFilter>();
        filter->setCoreImageFilterIdentifier(QStringLiteral("TestEveryAttribute"));
        CoreFilterFrame frame(device);
        // Having no input is not an error: execute succeeds and publishes an image of width 0. The
        // output is then an image without a texture, not a missing value.
        ASSERT_TRUE(filter->execute(0, 0, frame.arguments));
        frame.finish();
        const TKMetalImagePtr image = coreFilterOutputImage(*filter);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 0);
        EXPECT_FALSE(image->metalTexture());
    }
    // A generator fills its size, transparent where its image is.
    {
        const auto filter = makePatch<TKPatchCoreImageFilter>();
        filter->setCoreImageFilterIdentifier(QStringLiteral("TestGenerator"));
        CoreFilterFrame frame(device);
        ASSERT_TRUE(filter->execute(0, 0, frame.arguments));
        frame.finish();
        const QImage picture = coreFilterPicture(coreFilterOutputImage(*filter));
        // The size is the default of the two size ports, since the filter's own image is empty and
        // has no extent to offer.
        ASSERT_EQ(picture.size(), QSize(256, 256));
        EXPECT_EQ(pixelAt(picture, 128, 128), (Pixel{0, 0, 0, 0}));
    }
}

TEST_F(TKPatchCoreImageFilterTest, VectorPortsReachTheFilterComponentByComponent)
{
    // A generator that notes the vector it was given.
    auto seen = std::make_shared<std::vector<double>>();
    imf::FilterDescriptor noting;
    noting.name = QStringLiteral("TestNotesVector");
    noting.categories = {N::CategoryGenerator};
    imf::Attribute center = coreFilterAttribute(QStringLiteral("inputCenter"), N::ClassVector, N::TypePosition);
    // Three components this time, so a third port appears and its default 7 must come from the
    // third place of the vector.
    center.defaultValue = imf::Value(imf::Vector{{1, 2, 7}});
    noting.inputs = {center};
    // Runs when the frame is rendered, with the values the filter has by then. If it never ran,
    // the noted vector would stay empty, and the size check below stops the test before an element
    // is read.
    noting.output = [seen](const imf::Filter& filter) {
        *seen = filter.vector(QStringLiteral("inputCenter"));
        return std::optional<imf::Image>(imf::Image::empty());
    };
    CoreFilterRegistryScope scope(std::make_shared<const imf::FilterRegistry>(std::vector<imf::FilterDescriptor>{noting}));
    const auto filter = makePatch<TKPatchCoreImageFilter>();
    filter->setCoreImageFilterIdentifier(noting.name);
    // A port per component of the default, each at its component.
    EXPECT_EQ(filter->filterInputKeys(), (QStringList{"inputCenter_X", "inputCenter_Y", "inputCenter_Z", "_ImageWidth", "_ImageHeight"}));
    EXPECT_EQ(filter->getValueForInputKey("inputCenter_Z").toDouble(), 7.0);
    filter->setValueForInputKey(TKValue(3.25), "inputCenter_X");
    filter->setValueForInputKey(TKValue(-4.5), "inputCenter_Y");
    // Far beyond the range of a 32-bit integer but exact in a float as well as a double, so it can
    // be compared for equality. A value that was clamped or went through an integer on its way
    // would differ.
    filter->setValueForInputKey(TKValue(1e10), "inputCenter_Z");
    CoreFilterFrame frame(device);
    ASSERT_TRUE(filter->execute(0, 0, frame.arguments));
    frame.finish();
    ASSERT_EQ(seen->size(), 3u);
    EXPECT_NEAR((*seen)[0], 3.25, 1e-9);
    EXPECT_NEAR((*seen)[1], -4.5, 1e-9);
    EXPECT_EQ((*seen)[2], 1e10);
}

TEST_F(TKPatchCoreImageFilterTest, ARefusedValuePrintsItsLineAndLeavesATransparentTexture)
{
    // "inputMask" takes numbers but makes an image port: the image set on it is refused. Were it
    // not, the input image would come out.
    imf::FilterDescriptor refusing;
    refusing.name = QStringLiteral("TestRefusesMask");
    refusing.categories = {N::CategoryStylize};
    refusing.inputs = {coreFilterAttribute(QStringLiteral("inputImage"), N::ClassImage, N::TypeImage),
                       coreFilterAttribute(QStringLiteral("inputMask"), N::ClassNumber, N::TypeImage)};
    // Passes the input through, so a frame rendered in spite of the refusal would show the
    // source's red pixel and not four transparent ones.
    refusing.output = [](const imf::Filter& filter) { return filter.image(QStringLiteral("inputImage")); };
    CoreFilterRegistryScope scope(std::make_shared<const imf::FilterRegistry>(std::vector<imf::FilterDescriptor>{refusing}));
    const TKMetalImagePtr source = coreFilterSource(device);
    ASSERT_TRUE(source);
    const auto filter = makePatch<TKPatchCoreImageFilter>();
    filter->setCoreImageFilterIdentifier(refusing.name);
    filter->setValueForInputKey(TKValue(source), "inputImage");
    filter->setValueForInputKey(TKValue(source), "inputMask");

    CoreFilterFrame frame(device);
    ASSERT_TRUE(filter->execute(0, 0, frame.arguments));
    // Starts after execute, so the line must come from the rendering. GoogleTest allows one
    // capture of the standard output at a time, so each one has to be ended by fetching its text
    // before the next begins.
    testing::internal::CaptureStdout();
    frame.finish();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(printed, QStringLiteral("The input \"inputMask\" of TestRefusesMask takes a number, not an image.\n"));
    const QImage picture = coreFilterPicture(coreFilterOutputImage(*filter));
    // The texture still has the size of the input image, so consumers get a picture of the
    // expected extent that is merely empty.
    ASSERT_EQ(picture.size(), QSize(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(pixelAt(picture, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
}

// A value refused frame after frame is reported once; again after a frame without the refusal.
TEST_F(TKPatchCoreImageFilterTest, ARefusedValueIsReportedOncePerCause)
{
    const auto filter = filterOverSource(QStringLiteral("CIExposureAdjust"));
    const QString refusal = QStringLiteral("The input \"inputEV\" of CIExposureAdjust takes finite numbers only.\n");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first NaN prints and the next two are silent; 0.5 is accepted and ends the cause; the
    // NaN after it prints again and the last one is silent. That makes two lines in six frames.
    const struct {
        double ev;
        QString printed;
    } frames[] = {{nan, refusal}, {nan, {}}, {nan, {}}, {0.5, {}}, {nan, refusal}, {nan, {}}};
    int index = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(index++);
        filter->setValueForInputKey(TKValue(f.ev), "inputEV");
        // A new frame object each round, so what was already reported has to be remembered outside
        // the frame's arguments and contexts.
        CoreFilterFrame frame(device);
        ASSERT_TRUE(filter->execute(0, 0, frame.arguments));
        testing::internal::CaptureStdout();
        frame.finish();
        EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()), f.printed);
    }
}

// A refused figure that changes every frame is one kind of refusal: a radius animated past what the
// device's textures hold prints one line in a hundred frames, and again only after a frame renders.
// Kinds of refusal that alternate (a radius that is no number, one too large) print once each.
TEST_F(TKPatchCoreImageFilterTest, AnAnimatedRefusalPrintsOneLinePerKind)
{
    const auto filter = filterOverSource(QStringLiteral("CIGaussianBlur"));
    TKPrintCapture printed;
    // Sets the radius and plays one whole frame. The index gives both the frame number and the
    // time at 60 frames a second, so callers count it upwards through the test.
    const auto frameWith = [&](double radius, int64_t index) {
        filter->setValueForInputKey(TKValue(radius), "inputRadius");
        CoreFilterFrame frame(device);
        ASSERT_TRUE(filter->execute(index / 60.0, index, frame.arguments));
        frame.finish();
    };
    // The radius runs from 20000 to 20742.5, so the figure in the message would differ in every
    // frame. Comparing whole messages would let all hundred through; one line shows that the kind
    // is compared.
    for (int64_t i = 0; i < 100; ++i)
        frameWith(20000.0 + double(i) * 7.5, i);
    // A function and not a stored list, because the captured lines grow as more frames are played.
    const auto refusals = [&] { return printed.lines().filter(QStringLiteral("exceeds")); };
    ASSERT_EQ(refusals().size(), 1) << printed.lines().join(u'\n').toStdString();
    // The first frame's figure: three times its radius.
    EXPECT_TRUE(refusals().front().contains(QStringLiteral("60000"))) << refusals().front().toStdString();

    // A radius the device can hold: this frame renders and so ends the earlier refusal. Without it
    // the two frames below would stay silent and the count would remain 1.
    frameWith(1.0, 100);
    EXPECT_TRUE(coreFilterOutputImage(*filter) && coreFilterOutputImage(*filter)->metalTexture());
    frameWith(30000.0, 101);
    frameWith(30001.0, 102);
    EXPECT_EQ(refusals().size(), 2) << "again after a frame that rendered";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Even rounds are too large (40000 to 40018) and odd ones are not a number, ten of each. The
    // size refusal was already printed and no frame has rendered since, so its count stays at 2,
    // and the other kind adds one line. Remembering only the latest kind would print on every
    // change between them.
    for (int64_t i = 0; i < 20; ++i)
        frameWith(i % 2 ? nan : 40000.0 + double(i), 103 + i);
    EXPECT_EQ(refusals().size(), 2) << printed.lines().join(u'\n').toStdString();
    EXPECT_EQ(printed.lines().filter(QStringLiteral("finite numbers only")).size(), 1) << printed.lines().join(u'\n').toStdString();
}

namespace {

// The state of the node of the saved file's root patch with the key.
TKDictionaryPtr keptFilterSavedNodeState(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const std::optional<TKValue> top = TKPropertyList::read(file.readAll());
    const TKDictionaryPtr root = top ? top->dictionary() : nullptr;
    const TKDictionaryPtr rootRecord = root ? root->value(C::TKCompositionRootPatchKey).dictionary() : nullptr;
    const TKDictionaryPtr rootState = rootRecord ? rootRecord->value(C::TKCompositionPatchStateKey).dictionary() : nullptr;
    const TKArrayPtr nodes = rootState ? rootState->value(C::TKCompositionPatchNodesKey).array() : nullptr;
    // Without a node list the loop runs over an empty array, which the range-for keeps alive for
    // its whole length.
    for (const TKValue& node : nodes ? *nodes : TKArray()) {
        const TKDictionaryPtr record = node.dictionary();
        if (record && record->value(C::TKCompositionPatchNodeKeyKey) == TKValue(key))
            return record->value(C::TKCompositionPatchStateKey).dictionary();
    }
    return nullptr;
}

// Counts messages and not kinds, since one kind can hold several. Without a type it counts all of
// them.
size_t keptFilterProblemCount(const TKImportErrors& errors, std::optional<TKImportErrorType> type = std::nullopt)
{
    size_t count = 0;
    for (const auto& [kind, messages] : errors)
        if (!type || kind == *type)
            count += size_t(messages.size());
    return count;
}

// Gives null when there is no composition, no node with the fixture's identifier, or a node of
// another class, so one check at the caller covers the three.
std::shared_ptr<TKPatchCoreImageFilter> keptFilterIn(const TKCompositionPtr& composition)
{
    return composition ? std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
                             composition->rootPatch()->subnodeForId(tkkeptfilter::filterId))
                       : nullptr;
}

} // namespace

TEST_F(TKPatchCoreImageFilterTest, AFilterTheLibraryLacksKeepsItsRecord)
{
    namespace K = tkkeptfilter;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kept.") + Document::nativeFileExtension);
    ASSERT_TRUE(K::writeFixture(path));

    TKNativeImporter importer;
    TKCompositionPtr composition;
    {
        TKPrintCapture printed;
        composition = importer.convertFile(path);
    }
    const auto filter = keptFilterIn(composition);
    ASSERT_TRUE(filter);
    // The two counts belong together: one problem in all and one of this type mean that nothing
    // else was reported.
    EXPECT_EQ(keptFilterProblemCount(importer.errors()), 1u);
    EXPECT_EQ(keptFilterProblemCount(importer.errors(), TKImportErrorType::missingPatchType), 1u);
    // The name survives although no installed filter has it. Saving the patch and recognising the
    // filter later both depend on that.
    EXPECT_EQ(filter->coreImageFilterIdentifier(), K::filterName);
    EXPECT_TRUE(filter->keptRecordState());

    // One unknown port per stored port state, with its identifier; the stored connections attach.
    const struct {
        bool input;
        QString key;
        QString id;
    } kept[] = {{true, "inputImage", "IMAGE-IN-ID"}, {true, "inputRadius", "RADIUS-ID"}, {false, "outputImage", "IMAGE-OUT-ID"}};
    EXPECT_EQ(filter->inputPorts().size(), 2u);
    EXPECT_EQ(filter->outputPorts().size(), 1u);
    for (const auto& c : kept) {
        SCOPED_TRACE(c.key.toStdString());
        const TKPortMap& ports = c.input ? filter->inputPortsByKey() : filter->outputPortsByKey();
        ASSERT_TRUE(ports.count(c.key));
        // The ports are of the unknown kind because, without the filter's records, nothing tells
        // whether a key takes a number or an image.
        EXPECT_TRUE(dynamic_cast<const TKPortUnknown*>(ports.at(c.key).get()));
        EXPECT_EQ(ports.at(c.key)->id(), c.id);
    }
    EXPECT_EQ(K::links(*composition->rootPatch()), K::storedLinks());
    const TKPortPtr radiusBefore = filter->inputPortsByKey().at("inputRadius");
    // For an ordinary patch an unknown filter name empties the ports. A patch with a kept record
    // has to be left out of that, or the connections would go with the ports.
    filter->generatePorts();
    EXPECT_EQ(filter->inputPortsByKey().at("inputRadius"), radiusBefore) << "port generation leaves the kept ports alone";

    // It plays without a word.
    {
        // Two captures, because text can come out through the program's own print function or
        // straight to the standard output, and both must stay empty.
        testing::internal::CaptureStdout();
        TKPrintCapture printed;
        renderOnce(composition);
        // A second rendering, so that a message which appears only once the patch has already been
        // played is caught as well.
        renderOnce(composition);
        EXPECT_EQ(printed.lines(), QStringList());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(takeValidationMessages().empty());
    }

    // A save writes the name, the port states and the connections as they were read.
    const QString saved = dir.filePath(QStringLiteral("Saved.") + Document::nativeFileExtension);
    Document reread;
    {
        TKPrintCapture printed;
        // A fatal assertion inside the helper ends the helper alone. The wrapper ends this test
        // too, before it looks at a document that was not read.
        ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, saved, reread));
    }
    EXPECT_TRUE(K::keepsStoredState(keptFilterSavedNodeState(saved, K::filterId)));
    const auto again = keptFilterIn(reread.composition());
    ASSERT_TRUE(again);
    // The record must still be a kept one after being saved and read again, so that opening and
    // saving can be repeated without loss.
    EXPECT_TRUE(again->keptRecordState());
    EXPECT_EQ(K::links(*reread.composition()->rootPatch()), K::storedLinks());

    // Choosing a filter ends the kept record: the kept ports it has become its ports with their
    // stored states and connections; the image input it lacks goes.
    K::InstalledRegistry registry(K::knowingRegistry());
    filter->setCoreImageFilterIdentifier(K::radiusOnlyName);
    EXPECT_FALSE(filter->keptRecordState());
    ASSERT_EQ(filter->inputPorts().size(), 1u);
    // The port is a new object of the number kind, yet it must carry on with the stored identifier
    // and the value 3.5. Connections and saved states refer to that identifier.
    const auto* radius = dynamic_cast<const TKPortNumber*>(filter->inputPorts().front().get());
    ASSERT_TRUE(radius);
    EXPECT_EQ(radius->id(), QStringLiteral("RADIUS-ID"));
    EXPECT_NEAR(radius->getDoubleValue(), 3.5, 1e-9);
    ASSERT_EQ(filter->outputPorts().size(), 1u);
    EXPECT_TRUE(dynamic_cast<const TKPortImage*>(filter->outputPorts().front().get()));
    EXPECT_EQ(K::links(*composition->rootPatch()), K::storedLinks());
    // The record written now must come from the live patch: the new name, and a state for the
    // radius alone. A kept record still in use would bring back the old name and the image input.
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*filter);
    const TKDictionaryPtr state = record->value(C::TKCompositionPatchStateKey).dictionary();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value(TKPatchCoreImageFilter::FilterIdentifierSettingsKey), TKValue(K::radiusOnlyName));
    EXPECT_EQ(state->value("inputPortStates").dictionary()->keys(), QStringList{"inputRadius"});
}

TEST_F(TKPatchCoreImageFilterTest, AFilterTheLibraryGainsOpensAsAWorkingPatch)
{
    namespace K = tkkeptfilter;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kept.") + Document::nativeFileExtension);
    ASSERT_TRUE(K::writeFixture(path));
    // Must be installed before the file is converted, since the patch decides while it is read
    // whether its filter is known. The test above installs it afterwards and therefore gets a kept
    // record first.
    K::InstalledRegistry registry(K::knowingRegistry());
    TKNativeImporter importer;
    const TKCompositionPtr composition = importer.convertFile(path);
    const auto filter = keptFilterIn(composition);
    ASSERT_TRUE(filter);
    // Each message becomes a failure of its own, so an unexpected problem is shown by its text and
    // not just as a count.
    for (const auto& [kind, messages] : importer.errors())
        for (const QString& message : messages)
            ADD_FAILURE() << message.toStdString();
    EXPECT_FALSE(filter->keptRecordState());
    // The same value and identifier as in the test that chooses a filter later, so a stored port
    // state ends up alike whether the filter is known on reading or only afterwards.
    const auto* radius = dynamic_cast<const TKPortNumber*>(filter->inputPortsByKey().at("inputRadius").get());
    ASSERT_TRUE(radius);
    EXPECT_NEAR(radius->getDoubleValue(), 3.5, 1e-9);
    EXPECT_EQ(radius->id(), QStringLiteral("RADIUS-ID"));
    EXPECT_TRUE(dynamic_cast<const TKPortImage*>(filter->inputPortsByKey().at("inputImage").get()));
    EXPECT_EQ(K::links(*composition->rootPatch()), K::storedLinks());
}
