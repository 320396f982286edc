// The compositing operations and blend modes of the catalogue (category CompositeOperation):
// point-wise stages of two inputs, the source S ("inputImage") over the backdrop B
// ("inputBackgroundImage"), both premultiplied, in Shaders/CompositeOperationFilters.glsl.
#include "ImageFilters/CatalogueConventions.h"
#include "ImageFilters/Filter.h"

#include <QCoreApplication>

#include <array>
#include <string>

namespace imf {

namespace {

// The part of the plane an operation covers.
enum class CompositeExtent { Union, Intersection, Source, Backdrop };

// One row of the table from which the descriptor, the kernel and the extent of an operation are
// all taken.
struct CompositeOperation {
    // Also decides which shader function is used, so renaming an operation here requires the
    // function in the shader file to be renamed with it.
    const char* name;
    // The untranslated text; the QT_TRANSLATE_NOOP around each literal only marks it for
    // extraction and leaves the string as it is.
    const char* description;
    // Which of the two input extents, or which combination of them, bounds the result.
    CompositeExtent extent;
    // Exact unless a row says otherwise, so only the rows that differ need a fourth value.
    catalogue::Look look = catalogue::Look::Exact;
};

// A row's position is its identity: the same index selects its kernel, its extent and its
// descriptor, so rows can be added or moved without touching other code here. A new row needs a
// function of the derived name in the shader file, taking two inputs and no parameters.
const CompositeOperation kCompositeOperations[] = {
    {"CIAdditionCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Adds the image to the background image, colour and alpha."),
     CompositeExtent::Union},
    {"CIMaximumCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Keeps the larger of the two images' values in each colour component and the alpha."),
     CompositeExtent::Union},
    {"CIMinimumCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Keeps the smaller of the two images' values in each colour component and the alpha."),
     CompositeExtent::Union},
    {"CIMultiplyCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Multiplies the image by the background image, colour and alpha, where both lie."),
     CompositeExtent::Intersection},
    {"CISourceAtopCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Places the image over the background image where the background lies, and only there."),
     CompositeExtent::Backdrop},
    {"CISourceInCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Keeps the image where the background image lies, faded by its alpha."),
     CompositeExtent::Intersection},
    {"CISourceOverCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Places the image over the background image."),
     CompositeExtent::Union},
    {"CISourceOutCompositing",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Keeps the image where the background image does not lie, faded by its transparency."),
     CompositeExtent::Source},

    {"CIColorBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Gives the background the image's hue and saturation, keeping the background's luminosity."),
     CompositeExtent::Union},
    {"CIColorBurnBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Darkens the background to reflect the image, raising its contrast."),
     CompositeExtent::Union},
    {"CIColorDodgeBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Brightens the background to reflect the image, lowering its contrast."),
     CompositeExtent::Union},
    {"CIDarkenBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Keeps the darker of the image and the background in each component."),
     CompositeExtent::Union},
    {"CIDifferenceBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Gives the difference between the image and the background in each component."),
     CompositeExtent::Union},
    {"CIExclusionBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Like the difference blend, with less contrast in the middle tones."),
     CompositeExtent::Union},
    {"CIHardLightBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Multiplies or screens the background by the image, as the image is dark or light."),
     CompositeExtent::Union},
    {"CIHueBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Gives the background the image's hue, keeping the background's luminosity and saturation."),
     CompositeExtent::Union},
    {"CILightenBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Keeps the lighter of the image and the background in each component."),
     CompositeExtent::Union},
    {"CILuminosityBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Gives the background the image's luminosity, keeping the background's hue and saturation."),
     CompositeExtent::Union},
    {"CIMultiplyBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry", "Multiplies the background's colours by the image's, darkening it."),
     CompositeExtent::Union},
    {"CIOverlayBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Multiplies or screens the image onto the background, as the background is dark or light."),
     CompositeExtent::Union},
    {"CISaturationBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Gives the background the image's saturation, keeping the background's hue and luminosity."),
     CompositeExtent::Union},
    {"CIScreenBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Multiplies the inverses of the image's and the background's colours, lightening it."),
     CompositeExtent::Union},
    // The W3C's soft light curve; the platform's may differ.
    {"CISoftLightBlendMode",
     QT_TRANSLATE_NOOP("imf::FilterRegistry",
                       "Darkens or lightens the background gently, as the image is dark or light."),
     CompositeExtent::Union, catalogue::Look::Approximate},
};

// Taken from the table, so the kernel array and the loops grow with it.
constexpr size_t kCompositeOperationCount = std::size(kCompositeOperations);

// The kernels, made once, in the order of kCompositeOperations: each operation's function is
// "imf" and its name without "CI".
const std::shared_ptr<const PointKernel>& compositeKernel(size_t index)
{
    // A function-local static is initialised on the first call, and the language makes that happen
    // once even if several threads arrive together. The first composite evaluated therefore makes
    // the kernels of the whole table.
    static const auto kernels = [] {
        std::array<std::shared_ptr<const PointKernel>, kCompositeOperationCount> made;
        // Skipping two characters turns "CISourceOverCompositing" into "imfSourceOverCompositing";
        // a name must have at least those two characters for the pointer arithmetic to be valid.
        for (size_t i = 0; i < kCompositeOperationCount; ++i)
            made[i] = catalogue::pointKernel(("imf" + std::string(kCompositeOperations[i].name + 2)).c_str(), 2, 0,
                                             "CompositeOperationFilters.glsl");
        return made;
    }();
    // The reference stays valid after the call because the array is static; an index beyond the
    // table throws std::out_of_range.
    return kernels.at(index);
}

// Captures just the index and looks up the row and the kernel when the filter is evaluated, so
// building the catalogue makes no composite kernels. Both image inputs must be set by then, as
// they are dereferenced without a test.
FilterOutput compositeOutput(size_t index)
{
    return [index](const Filter& filter) -> std::optional<Image> {
        const Image source = *filter.image(QStringLiteral("inputImage"));
        const Image backdrop = *filter.image(QStringLiteral("inputBackgroundImage"));
        Rect extent;
        // There is no default case, so a compiler that checks enum switches can point out a
        // CompositeExtent added without an extent rule.
        switch (kCompositeOperations[index].extent) {
        // For operations that can leave something visible where only one input lies. A source over
        // x = 0 to 10 and a backdrop over 5 to 20 give 0 to 20.
        case CompositeExtent::Union:
            extent = source.extent().united(backdrop.extent());
            break;
        // For results that are a product of both inputs and so vanish where either is transparent;
        // the same two inputs give 5 to 10.
        case CompositeExtent::Intersection:
            extent = source.extent().intersected(backdrop.extent());
            break;
        // Source-out leaves nothing where there is no source, but keeps the source beyond the
        // backdrop's edge, so the backdrop does not limit it.
        case CompositeExtent::Source:
            extent = source.extent();
            break;
        // Source-atop is the mirror case: nothing appears outside the backdrop, and the backdrop
        // remains where the source is missing.
        case CompositeExtent::Backdrop:
            extent = backdrop.extent();
            break;
        }
        // Reached, for example, when an intersection is taken of inputs that do not touch. The
        // answer is an empty image, not an absent one, and no kernel is looked up for it.
        if (extent.isEmpty())
            return Image::empty();
        // Source first, backdrop second: the operations that are not symmetric, such as
        // source-over, depend on this order.
        return Image::withPointKernel(compositeKernel(index), {source, backdrop}, {}, extent);
    };
}

} // namespace

// Builds one descriptor per table row, in table order. They differ in name, description, look and
// output function; the category and the two inputs are common to them all.
std::vector<FilterDescriptor> catalogue::compositeOperationFilters()
{
    const QStringList category{names::CategoryCompositeOperation};
    // These keys have to match the ones compositeOutput reads.
    const std::vector<Attribute> inputs{image(QStringLiteral("inputImage")),
                                        image(QStringLiteral("inputBackgroundImage"))};
    std::vector<FilterDescriptor> descriptors;
    for (size_t i = 0; i < kCompositeOperationCount; ++i) {
        const CompositeOperation& operation = kCompositeOperations[i];
        // compositeOutput gets the same i as the row, which is what keeps a filter's name and its
        // kernel together.
        descriptors.push_back(
            descriptor(operation.name, category, operation.description, inputs, compositeOutput(i), operation.look));
    }
    return descriptors;
}

} // namespace imf
