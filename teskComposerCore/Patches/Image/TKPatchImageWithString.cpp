/*
 * Turns a text and its font, spacing, size and alignment inputs into an image with its size, line
 * count and character count. On each execute the inputs are copied once into an Inputs value,
 * which yields both the cache key and the layout parameters. The key is looked up in the shared
 * image cache first; only a miss is laid out, checked against the device's texture limit, drawn
 * into a texture and cached. Lengths are converted between composition units and pixels by one
 * display scale, 2 divided by the destination width, so nothing is made before that width is
 * known.
 */
#include "TKPatchImageWithString.h"

#include "TKCompositionImporterProtocol.h"
#include "TKImageCache.h"
#include "TKNumberText.h"
#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKRenderContext.h"
#include "TKText.h"
#include "TKTextureDrawing.h"

#include "GPU/Device.h"

#include <QPainter>

#include <cmath>

namespace {

using C = TKCompositionConstants;
using ImageWithStringPatch = TKPatchImageWithString;

// The key list and the attribute lookups both come from this table. An input added here must also
// be bound in addInputPort, read in readInputs, and, if it changes the image, added to cacheKey
// and layoutParameters; otherwise a change to it would find the old image under an unchanged key.
const TKPortAttributeTables& imageWithStringInputTables()
{
    // Built once, on first use. The alignment values are 0-based positions in the menus, so the
    // horizontal default 5 is "Center" and the vertical default 2 is "Center"; reordering a menu
    // changes the meaning of stored values.
    static const TKPortAttributeTables tables{
        TKPortAttributes(ImageWithStringPatch::StringInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("Hello World.")),
        TKPortAttributes(ImageWithStringPatch::FontNameInputPortKey, C::TKPortTypeString).defaultValue(QStringLiteral("Helvetica")),
        TKPortAttributes(ImageWithStringPatch::FontSizeInputPortKey, C::TKPortTypeNumber).defaultValue(0.1).minimum(0.0),
        TKPortAttributes(ImageWithStringPatch::FontLeadingOffsetInputPortKey, C::TKPortTypeNumber).defaultValue(0.0).minimum(0.0),
        TKPortAttributes(ImageWithStringPatch::FontKerningShiftInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(ImageWithStringPatch::ImageWidthInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(ImageWithStringPatch::ImageHeightInputPortKey, C::TKPortTypeNumber).defaultValue(0),
        TKPortAttributes(ImageWithStringPatch::HorizontalAllignmentInputPortKey, C::TKPortTypeIndex)
            .defaultValue(5)
            .maximum(6)
            .menuItems({"Justified", "Justified Left", "Justified Center", "Justified Right", "Left", "Center", "Right"}),
        TKPortAttributes(ImageWithStringPatch::VerticalAllignmentInputPortKey, C::TKPortTypeIndex)
            .defaultValue(2)
            .maximum(3)
            .menuItems({"Justified", "Top", "Center", "Bottom"}),
    };
    return tables;
}

const TKPortAttributeTables& imageWithStringOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(ImageWithStringPatch::ImageOutputPortKey, C::TKPortTypeImage),
        TKPortAttributes(ImageWithStringPatch::DisplayWidthOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(ImageWithStringPatch::DisplayHeightOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(ImageWithStringPatch::LineCountOutputPortKey, C::TKPortTypeIndex),
        TKPortAttributes(ImageWithStringPatch::CharacterCountOutputPortKey, C::TKPortTypeIndex),
    };
    return tables;
}

// Appends a field as its length, a colon and its text, so that no two field lists read alike.
void appendKeyField(QString& key, const QString& field)
{
    // The length counts UTF-16 units, as QString does. The fields "ab" and "c" give "2:ab1:c"
    // while "a" and "bc" give "1:a2:bc"; joined without lengths both would read "abc".
    key += QString::number(field.size());
    key += QLatin1Char(':');
    key += field;
}

// Keeps the image referenced by the frame's arguments for as long as they exist.
void captureImageInFrame(const TKFrameArguments& arguments, const TKMetalImagePtr& image)
{
    if (!arguments)
        return;
    // The list is copied, extended and stored again, so an array that others may already hold is
    // not changed under them. A stored value that is not an array is replaced by a new list.
    auto images = std::make_shared<TKArray>();
    if (const TKValue* stored = arguments->find(TKMetalImagesCaptureArrayKey); stored && stored->isArray())
        if (TKArrayPtr existing = stored->array())
            *images = *existing;
    images->push_back(TKValue(image));
    arguments->insert(TKMetalImagesCaptureArrayKey, TKValue(images));
}

} // namespace

QString TKPatchImageWithString::stringRepresentation(TKImageWithStringFontSizeMode mode)
{
    return mode == TKImageWithStringFontSizeMode::fixed ? QStringLiteral("Fixed") : QStringLiteral("Dynamic");
}

QString TKPatchImageWithString::settingsValue(TKImageWithStringFontSizeMode mode)
{
    return mode == TKImageWithStringFontSizeMode::fixed ? QStringLiteral("fixed") : QStringLiteral("dynamic");
}

void TKPatchImageWithString::setFontDimenionsMode(TKImageWithStringFontSizeMode mode)
{
    // The mode is stored before execution is requested, so the execute this triggers reads the new
    // one. There is no comparison with the old mode: assigning the same mode also requests
    // execution and notifies.
    m_fontDimenionsMode.store(mode);
    setNeedsExecution(true);
    notifyChanged(TKPatchProperty::other);
}

QString TKPatchImageWithString::fontName() const
{
    const std::shared_ptr<TKPortString> port = fontNameInputPort();
    return port ? port->getStringValue() : QString();
}

void TKPatchImageWithString::setFontName(const QString& name)
{
    // The port is the only place the name is kept, so without the port the name is dropped.
    if (const std::shared_ptr<TKPortString> port = fontNameInputPort())
        port->setValue(TKValue(name));
}

std::optional<QStringList> TKPatchImageWithString::sortedPropertyInputPortKeys() const
{
    return imageWithStringInputTables().keys();
}

std::optional<QStringList> TKPatchImageWithString::sortedPropertyOutputPortKeys() const
{
    return imageWithStringOutputTables().keys();
}

TKDictionaryPtr TKPatchImageWithString::inputPortAttributes(const QString& key) const
{
    return imageWithStringInputTables().find(key);
}

TKDictionaryPtr TKPatchImageWithString::outputPortAttributes(const QString& key) const
{
    return imageWithStringOutputTables().find(key);
}

void TKPatchImageWithString::addInputPort(const TKPortPtr& port)
{
    // The base class takes the port first. The member references bound below are what readInputs
    // reads; an input left unbound falls back to the values given there.
    TKPatch::addInputPort(port);
    bindPort(port, StringInputPortKey, m_stringInputPort);
    bindPort(port, FontNameInputPortKey, m_fontNameInputPort);
    bindPort(port, FontSizeInputPortKey, m_fontSizeInputPort);
    bindPort(port, FontLeadingOffsetInputPortKey, m_fontLeadingOffsetInputPort);
    bindPort(port, FontKerningShiftInputPortKey, m_fontKerningShiftInputPort);
    bindPort(port, ImageWidthInputPortKey, m_imageWidthInputPort);
    bindPort(port, ImageHeightInputPortKey, m_imageHeightInputPort);
    bindPort(port, HorizontalAllignmentInputPortKey, m_horizontalAllignmentInputPort);
    bindPort(port, VerticalAllignmentInputPortKey, m_verticalAllignmentInputPort);
}

void TKPatchImageWithString::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
    bindPort(port, DisplayWidthOutputPortKey, m_displayWidthOutputPort);
    bindPort(port, DisplayHeightOutputPortKey, m_displayHeightOutputPort);
    bindPort(port, LineCountOutputPortKey, m_lineCountOutputPort);
    bindPort(port, CharacterCountOutputPortKey, m_charactersCountOutputPort);
}

// An integer "manualLayout" wins over "fontDimenionsMode": with 0 for the first and "fixed" for
// the second the mode becomes dynamic. A "manualLayout" of another type is passed over and the
// second key is tried. Null attributes behave like a dictionary with neither key.
void TKPatchImageWithString::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* manualLayout = attributes ? attributes->find(ManualLayoutSettingsKey) : nullptr;
    if (manualLayout && manualLayout->isInteger()) {
        setFontDimenionsMode(manualLayout->toInt64() != 0 ? TKImageWithStringFontSizeMode::fixed
                                                          : TKImageWithStringFontSizeMode::dynamic);
    } else if (const TKValue* mode = attributes ? attributes->find(FontDimenionsModeSettingsKey) : nullptr;
               mode && mode->isString()) {
        // The comparison is exact, so "Fixed", the text shown to the user, would give dynamic;
        // only the settings text "fixed" matches.
        setFontDimenionsMode(mode->string() == settingsValue(TKImageWithStringFontSizeMode::fixed)
                                 ? TKImageWithStringFontSizeMode::fixed
                                 : TKImageWithStringFontSizeMode::dynamic);
    } else {
        // The report does not end the set-up; the base class still gets the attributes afterwards.
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find Ivar 'fontDimenionsMode' for Image With String."));
    }
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchImageWithString::stateDictionary() const
{
    // Only "fontDimenionsMode" is written, so a saved state is read back through the second branch
    // of setUp.
    return TKDictionary::make({{FontDimenionsModeSettingsKey, settingsValue(fontDimenionsMode())}});
}

// The order of the fields is free but must be the same for every patch that shares the cache.
// Numbers are written as text, so values count as equal when their texts are.
QString TKPatchImageWithString::cacheKey(const Inputs& inputs, std::optional<double> destinationWidth)
{
    QString key;
    key.reserve(inputs.text.size() + inputs.fontName.size() + 96);
    appendKeyField(key, inputs.text);
    appendKeyField(key, inputs.fontName);
    for (double value : {inputs.fontSize, inputs.leading, inputs.kerning, inputs.imageWidth, inputs.imageHeight})
        appendKeyField(key, TKShortestNumberText(value));
    appendKeyField(key, QString::number(inputs.horizontalAlignment));
    appendKeyField(key, QString::number(inputs.verticalAlignment));
    appendKeyField(key, settingsValue(inputs.mode));
    // In dynamic mode the pixels depend on the destination: a font size of 0.1 is 96 pixels at a
    // width of 1920 but 64 at 1280, so each width needs its own image. In fixed mode the width is
    // left out, and one image serves all destinations.
    if (inputs.mode == TKImageWithStringFontSizeMode::dynamic)
        appendKeyField(key, destinationWidth ? TKShortestNumberText(*destinationWidth) : QStringLiteral("none"));
    return key;
}

// The scale must not be 0 in dynamic mode, where lengths are divided by it; execute calls this
// only after it has found a finite width above 0.
TKTextImageParameters TKPatchImageWithString::layoutParameters(const Inputs& inputs, double displayScale)
{
    const bool dynamic = inputs.mode == TKImageWithStringFontSizeMode::dynamic;
    // At a destination width of 1920 the scale is 2 / 1920, so a dynamic length of 0.5 becomes 480
    // pixels. Fixed lengths are pixels already.
    const auto pixels = [&](double value) { return dynamic ? value / displayScale : value; };
    TKTextImageParameters parameters;
    parameters.text = inputs.text;
    parameters.fontName = inputs.fontName;
    parameters.fontSize = pixels(inputs.fontSize);
    parameters.lineSpacing = pixels(inputs.leading);
    parameters.kerning = pixels(inputs.kerning);
    parameters.horizontalAlignment = inputs.horizontalAlignment;
    parameters.verticalAlignment = inputs.verticalAlignment;
    // A negative height (or one that is no number) keeps both sides automatic.
    if (inputs.imageWidth > 0 && inputs.imageHeight >= 0) {
        parameters.containerWidth = pixels(inputs.imageWidth);
        if (inputs.imageHeight > 0)
            parameters.containerHeight = pixels(inputs.imageHeight);
    }
    return parameters;
}

// Taken once per execute, so the key and the layout describe the same inputs even if the mode is
// assigned on another thread meanwhile. Without their ports the texts are empty, the numbers 0 and
// the alignments 0, which is "Justified" and not the default of the port tables.
TKPatchImageWithString::Inputs TKPatchImageWithString::readInputs() const
{
    Inputs inputs;
    if (const TKPortString* port = m_stringInputPort.get())
        inputs.text = port->getStringValue();
    if (const TKPortString* port = m_fontNameInputPort.get())
        inputs.fontName = port->getStringValue();
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        return port ? port->getDoubleValue() : 0.0;
    };
    inputs.fontSize = number(m_fontSizeInputPort);
    inputs.leading = number(m_fontLeadingOffsetInputPort);
    inputs.kerning = number(m_fontKerningShiftInputPort);
    inputs.imageWidth = number(m_imageWidthInputPort);
    inputs.imageHeight = number(m_imageHeightInputPort);
    if (const TKPortIndex* port = m_horizontalAllignmentInputPort.get())
        inputs.horizontalAlignment = port->getIntValue();
    if (const TKPortIndex* port = m_verticalAllignmentInputPort.get())
        inputs.verticalAlignment = port->getIntValue();
    inputs.mode = fontDimenionsMode();
    return inputs;
}

// Width and height are in composition units in both modes; the caller has already multiplied the
// pixels by the display scale.
void TKPatchImageWithString::publishSizes(double width, double height, int64_t lineCount)
{
    if (TKPortNumber* port = m_displayWidthOutputPort.get())
        port->setDoubleValue(width);
    if (TKPortNumber* port = m_displayHeightOutputPort.get())
        port->setDoubleValue(height);
    if (TKPortIndex* port = m_lineCountOutputPort.get())
        port->setIndexValue(lineCount);
}

bool TKPatchImageWithString::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // May be null. The image is still made and cached then, and execute returns false.
    TKPortImage* imageOutput = m_imageOutputPort.get();
    const Inputs inputs = readInputs();
    // Published ahead of the early returns, because the count depends on the text alone and stays
    // valid when no image can be made.
    if (TKPortIndex* port = m_charactersCountOutputPort.get())
        port->setIndexValue(TKText::characterCount(inputs.text));

    const std::shared_ptr<TKRenderContext> context = TKRenderContext::fromArguments(arguments);
    const gpu::DevicePtr device = context ? context->device : nullptr;
    std::optional<double> destinationWidth;
    if (context && context->renderDestinationDimensions) {
        const double width = context->renderDestinationDimensions->width();
        // A width of 0 (or one that is no width) counts as no destination.
        if (std::isfinite(width) && width > 0)
            destinationWidth = width;
    }

    const QString key = cacheKey(inputs, destinationWidth);
    // A key always holds at least its length prefixes, so it differs from the initial empty hash
    // and the first execute sets m_imageCache. The hash follows the inputs even when no image
    // results.
    if (key != m_imageHash) {
        m_imageCache = &TKImageCache::shared();
        m_imageHash = key;
    }

    // Shared by every path that ends without an image, so that an image and sizes of earlier
    // inputs do not stay on the outputs.
    const auto publishNothing = [&] {
        publishSizes(0, 0, 0);
        return imageOutput ? imageOutput->setValue(TKValue()) : false;
    };
    // Fixed mode needs the destination width too: its layout is in pixels, but the published sizes
    // are not.
    if (!device || !destinationWidth)
        return publishNothing();
    // Composition units per pixel. At a destination width of 1920, an image 960 pixels wide is
    // published as 1.0.
    const double displayScale = 2.0 / *destinationWidth;

    if (TKMetalImagePtr cached = TKImageCache::shared().image(m_imageHash)) {
        // The cache gives back an image without its line count. While the key stays the same the
        // stored count is reused, so a steady input costs no layout per frame.
        if (m_lineCountHash != m_imageHash) {
            // An image another patch made: its lines are counted without drawing.
            std::unique_ptr<TKTextImageLayout> layout = TKTextImageLayout::make(layoutParameters(inputs, displayScale));
            // The returned size is not needed; measuring comes before lineCount() here just as it
            // does in the drawing path below.
            if (layout)
                layout->bitmapSize();
            // A layout that cannot be made counts as 0 lines, and its key is stored as well, so it
            // is not tried again each frame.
            m_lineCount = layout ? layout->lineCount() : 0;
            m_lineCountHash = m_imageHash;
        }
        publishSizes(double(cached->width()) * displayScale, double(cached->height()) * displayScale, m_lineCount);
        return imageOutput ? imageOutput->setValue(TKValue(cached)) : false;
    }

    const TKTextImageParameters parameters = layoutParameters(inputs, displayScale);
    const int64_t limit = device->maxTextureDimension2D();
    const auto refuseSize = [&](const QString& size) {
        m_failure.print(u"size", localizedName() + QStringLiteral(": a text image of %1 pixels cannot be made; at most %2 pixels a side.")
                                     .arg(size)
                                     .arg(limit));
        return publishNothing();
    };
    // Fixed sides beyond the device's textures are refused before the text is laid out (automatic
    // ones are never above the automatic limit).
    const auto beyondLimit = [limit](const std::optional<double>& side) {
        // Rounded up, since a part of a pixel needs a whole one: with a limit of 16384 a side of
        // 16384.2 is refused. Automatic sides and those that are not finite pass on to the layout.
        return side && std::isfinite(*side) && std::ceil(*side) > double(limit);
    };
    if (beyondLimit(parameters.containerWidth) || beyondLimit(parameters.containerHeight)) {
        const auto side = [](const std::optional<double>& value) {
            return value ? QString::number(std::ceil(*value), 'g', 12) : QStringLiteral("automatic");
        };
        return refuseSize(side(parameters.containerWidth) + QStringLiteral(" x ") + side(parameters.containerHeight));
    }

    QString refusal;
    std::unique_ptr<TKTextImageLayout> layout = TKTextImageLayout::make(parameters, &refusal);
    if (!layout) {
        m_failure.print(localizedName() + QStringLiteral(": ") + refusal);
        return publishNothing();
    }
    const QSize size = layout->bitmapSize();
    // Automatic sides are known only now, so the limit is checked again, this time on the whole
    // pixels the texture will have. An empty bitmap is refused here too.
    if (size.width() < 1 || size.height() < 1 || size.width() > limit || size.height() > limit)
        return refuseSize(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));

    const std::optional<TKCachedTexture> texture =
        TKDrawIntoCachedTexture(device, gpu::PixelFormat::RGBA8Unorm, gpu::TextureUsageShaderRead, QSizeF(size),
                                [&layout](QPainter& painter) { layout->draw(painter); });
    if (!texture) {
        // Never the image of the inputs before.
        m_failure.print(u"texture", localizedName() + QStringLiteral(": no texture of %1 x %2 pixels could be made.")
                                        .arg(size.width())
                                        .arg(size.height()));
        return publishNothing();
    }
    // Reached only once the new texture exists.
    m_failure.clear();
    auto image = std::make_shared<TKMetalImage>(size.width(), size.height());
    image->setMetalTexture(texture->metalTexture);
    image->setTextureStorage(texture->textureStorage);
    captureImageInFrame(arguments, image);
    if (m_imageCache)
        m_imageCache->cache(image, m_imageHash);
    // The count and its key are set together; the cache branch above trusts m_lineCount only while
    // m_lineCountHash equals the current key.
    m_lineCount = layout->lineCount();
    m_lineCountHash = m_imageHash;
    publishSizes(double(size.width()) * displayScale, double(size.height()) * displayScale, m_lineCount);
    return imageOutput ? imageOutput->setValue(TKValue(image)) : false;
}
