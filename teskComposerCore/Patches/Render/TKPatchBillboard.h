#pragma once

#include "TKInputPorts.h"
#include "TKPatchRendering.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <atomic>
#include <memory>
#include <optional>

// How a billboard's width and height are found.
enum class TKBillboardSizeMode : int64_t {
    realSize = 0,   // the image's pixel size
    customSize = 1, // Width and Height as given
    autoWidth = 2,  // Height given, the width follows the image's aspect ratio
    autoHeight = 3, // Width given, the height follows the image's aspect ratio
};
// The mode of a raw value; none outside 0...3.
std::optional<TKBillboardSizeMode> TKBillboardSizeModeFromRawValue(int64_t rawValue);
// The inspector text: "Real Size", "Custom", "Auto Width", "Auto Height".
QString stringRepresentation(TKBillboardSizeMode mode);
// The value stored under "sizeMode": "real", "custom", "autoWidth", "autoHeight".
QString settingsValue(TKBillboardSizeMode mode);

// Draws an image as a flat, tinted quad in the render target's own 2D coordinates (x from -1 to 1
// across the target's width, origin in the middle, y up), centred on a position, turned by a
// rotation in degrees and sized by its size mode. It draws with a pipeline of its own for its
// blending and is not moved by the transformation containers around it.
class TKPatchBillboard : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchBillboard)
public:
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString MaskInputPortKey = QStringLiteral("Mask");
    static inline const QString XPositionInputPortKey = QStringLiteral("X Position");
    static inline const QString YPositionInputPortKey = QStringLiteral("Y Position");
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString BlendingInputPortKey = QStringLiteral("Blending");
    static inline const QString RotationInputPortKey = QStringLiteral("Rotation");
    static inline const QString PixelAlignedInputPortKey = QStringLiteral("Pixel Aligned");
    // Settings key of the size mode.
    static inline const QString SizeModeSettingsKey = QStringLiteral("sizeMode");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.billboard"); }
    static QString localizedName() { return QStringLiteral("Billboard"); }
    static QString localizedDescription() { return QString(); }

    TKBillboardSizeMode sizeMode() const { return m_sizeMode.load(std::memory_order_relaxed); }
    // Every assignment generates the ports again, under the graph lock: Width and Height come and
    // go with the mode.
    void setSizeMode(TKBillboardSizeMode mode);

    // Width and/or Height by size mode, then Image, Mask, X Position, Y Position, Rotation, Color,
    // Blending, Pixel Aligned.
    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads "sizeMode" (reporting a missing one), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // The settings written to composition files.
    TKDictionaryPtr stateDictionary() const override;
    // Reads the ports and queues the drawing when there is a context and an image; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> widthInputPort() const { return m_inputs.port<TKPortNumber>(WidthInputPortKey); }
    std::shared_ptr<TKPortNumber> heightInputPort() const { return m_inputs.port<TKPortNumber>(HeightInputPortKey); }
    std::shared_ptr<TKPortNumber> xPositionInputPort() const { return m_inputs.port<TKPortNumber>(XPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> yPositionInputPort() const { return m_inputs.port<TKPortNumber>(YPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> rotationInputPort() const { return m_inputs.port<TKPortNumber>(RotationInputPortKey); }
    std::shared_ptr<TKPortNumber> pixelAlignedInputPort() const { return m_inputs.port<TKPortNumber>(PixelAlignedInputPortKey); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return m_inputs.port<TKPortImage>(ImageInputPortKey); }
    std::shared_ptr<TKPortImage> maskInputPort() const { return m_inputs.port<TKPortImage>(MaskInputPortKey); }
    std::shared_ptr<TKPortColor> colorInputPort() const { return m_inputs.port<TKPortColor>(ColorInputPortKey); }
    std::shared_ptr<TKPortIndex> blendingInputPort() const { return m_inputs.port<TKPortIndex>(BlendingInputPortKey); }

    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

    // The quad's width and height for a size mode, from the values read (width, height), the
    // image's pixel size and the target's pixel width; none for a target without width and when
    // they give no finite size.
    static std::optional<TKFloat2> quadSize(TKBillboardSizeMode mode, double width, double height, int64_t imageWidth,
                                            int64_t imageHeight, double targetWidth);

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    std::atomic<TKBillboardSizeMode> m_sizeMode{TKBillboardSizeMode::autoHeight};
    TKInputPorts m_inputs;
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
