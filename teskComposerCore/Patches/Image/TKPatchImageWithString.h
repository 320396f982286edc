#pragma once

#include "TKPatch.h"
#include "TKRepeatedFailure.h"
#include "TKTextImageLayout.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

class TKImageCache;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;
class TKPortString;

// Units of the size inputs of the text image patch.
enum class TKImageWithStringFontSizeMode : int64_t {
    // Composition units: the width of the frame's render destination measures 2.
    dynamic = 0,
    // Pixels.
    fixed = 1,
};

// Renders a string as an image: laid out and drawn on the CPU (TKTextImageLayout) into a pooled
// texture within execute(), and kept in the shared image cache under a key made of every input
// that shapes the image, so that equal inputs in any text image patch reuse one image.
class TKPatchImageWithString : public TKPatch {
    TK_PATCH_CLASS(TKPatchImageWithString)
public:
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString FontNameInputPortKey = QStringLiteral("Font Name");
    static inline const QString FontSizeInputPortKey = QStringLiteral("Font Size");
    static inline const QString FontLeadingOffsetInputPortKey = QStringLiteral("Font Leading Offset");
    static inline const QString FontKerningShiftInputPortKey = QStringLiteral("Font Kerning Shift");
    static inline const QString ImageWidthInputPortKey = QStringLiteral("Image Width");
    static inline const QString ImageHeightInputPortKey = QStringLiteral("Image Height");
    static inline const QString HorizontalAllignmentInputPortKey = QStringLiteral("Horizontal Allignment");
    static inline const QString VerticalAllignmentInputPortKey = QStringLiteral("Vertical Allignment");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");
    static inline const QString DisplayWidthOutputPortKey = QStringLiteral("Display Width");
    static inline const QString DisplayHeightOutputPortKey = QStringLiteral("Display Height");
    static inline const QString LineCountOutputPortKey = QStringLiteral("Line Count");
    static inline const QString CharacterCountOutputPortKey = QStringLiteral("Character Count");
    // Settings keys.
    static inline const QString FontDimenionsModeSettingsKey = QStringLiteral("fontDimenionsMode");
    static inline const QString ManualLayoutSettingsKey = QStringLiteral("manualLayout");

    static constexpr std::array<TKImageWithStringFontSizeMode, 2> allFontSizeModes{
        TKImageWithStringFontSizeMode::dynamic, TKImageWithStringFontSizeMode::fixed};
    // "Dynamic", "Fixed": the texts the application shows.
    static QString stringRepresentation(TKImageWithStringFontSizeMode mode);
    // "dynamic", "fixed": the texts of the settings.
    static QString settingsValue(TKImageWithStringFontSizeMode mode);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.imagewithstring"); }
    static QString localizedName() { return QStringLiteral("Image With String"); }
    static QString localizedDescription()
    {
        return QStringLiteral(
            "This patch renders a string as an image using the specified font attributes and text alignment mode.");
    }

    // Read on the composition thread, written on the main thread; every assignment makes the
    // patch execute in the next frame and sends the patch's change notification.
    TKImageWithStringFontSizeMode fontDimenionsMode() const { return m_fontDimenionsMode.load(); }
    void setFontDimenionsMode(TKImageWithStringFontSizeMode mode);
    // The Font Name input's text ("" without the port); assigning stores it into the port.
    QString fontName() const;
    void setFontName(const QString& name);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "manualLayout" (an integer: not 0 fixed, 0 dynamic) or else "fontDimenionsMode" ("fixed"
    // fixed, any other text dynamic; missing or not a text: reported, the mode kept), then the base
    // set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"fontDimenionsMode": "dynamic" | "fixed"}.
    TKDictionaryPtr stateDictionary() const override;
    // The image of the inputs from the shared cache, or laid out and drawn and cached; without a
    // render context, device or destination width, or with inputs that make no image (too long a
    // text, lengths beyond the layout's, a texture that cannot be made), the Image output empty and
    // the sizes 0, the reason reported once per cause. True when the Image output changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The cache key of the inputs: every field length-prefixed, then the mode and the vertical
    // alignment, and in dynamic mode the destination width (none: no destination).
    struct Inputs {
        QString text;
        QString fontName;
        double fontSize = 0;
        double leading = 0;
        double kerning = 0;
        double imageWidth = 0;
        double imageHeight = 0;
        int64_t horizontalAlignment = 0;
        int64_t verticalAlignment = 0;
        TKImageWithStringFontSizeMode mode = TKImageWithStringFontSizeMode::dynamic;
    };
    static QString cacheKey(const Inputs& inputs, std::optional<double> destinationWidth);
    // The layout parameters of the inputs at the display scale (2 / destination width): sizes in
    // dynamic mode divided by it; a width above 0 fixes the container width, and with a height
    // above 0 its height too.
    static TKTextImageParameters layoutParameters(const Inputs& inputs, double displayScale);

    // The measuring steps of the layout (see TKTextImageLayout).
    static double effectiveWidth(double width, std::optional<double> autoWrapWidth)
    {
        return TKTextImageLayout::effectiveWidth(width, autoWrapWidth);
    }
    static std::pair<QSizeF, double> physicalSize(QSizeF logical, double requestedScale)
    {
        return TKTextImageLayout::physicalSize(logical, requestedScale);
    }

    const QString& imageHash() const { return m_imageHash; }
    TKImageCache* imageCache() const { return m_imageCache; }

    std::shared_ptr<TKPortString> stringInputPort() const { return m_stringInputPort.lock(); }
    std::shared_ptr<TKPortString> fontNameInputPort() const { return m_fontNameInputPort.lock(); }
    std::shared_ptr<TKPortNumber> fontSizeInputPort() const { return m_fontSizeInputPort.lock(); }
    std::shared_ptr<TKPortNumber> imageWidthInputPort() const { return m_imageWidthInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPort() const { return m_imageOutputPort.lock(); }

private:
    Inputs readInputs() const;
    void publishSizes(double width, double height, int64_t lineCount);

    std::atomic<TKImageWithStringFontSizeMode> m_fontDimenionsMode{TKImageWithStringFontSizeMode::dynamic};
    TKRepeatedFailure m_failure;
    TKImageCache* m_imageCache = nullptr;
    QString m_imageHash;
    // The line count of the last image this patch laid out, and its key.
    QString m_lineCountHash;
    int64_t m_lineCount = 0;

    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortString> m_fontNameInputPort;
    TKPortRef<TKPortNumber> m_fontSizeInputPort;
    TKPortRef<TKPortNumber> m_fontLeadingOffsetInputPort;
    TKPortRef<TKPortNumber> m_fontKerningShiftInputPort;
    TKPortRef<TKPortNumber> m_imageWidthInputPort;
    TKPortRef<TKPortNumber> m_imageHeightInputPort;
    TKPortRef<TKPortIndex> m_horizontalAllignmentInputPort;
    TKPortRef<TKPortIndex> m_verticalAllignmentInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
    TKPortRef<TKPortNumber> m_displayWidthOutputPort;
    TKPortRef<TKPortNumber> m_displayHeightOutputPort;
    TKPortRef<TKPortIndex> m_lineCountOutputPort;
    TKPortRef<TKPortIndex> m_charactersCountOutputPort;
};
