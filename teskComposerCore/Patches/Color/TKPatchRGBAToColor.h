/*
 * Declares a patch with four number inputs, one for each component, and a single colour output.
 * The static keys are shared by the attribute tables, the key lists and the binding of ports, so a
 * key is changed in one place. The overrides describe and bind the ports, after which execute can
 * build the colour from the bound references.
 */
#pragma once

#include "TKPatch.h"

class TKPortColor;
class TKPortNumber;

// Builds an sRGB colour from red, green, blue and alpha components.
// Every component is a number in 0...1, held so by its port.
class TKPatchRGBAToColor : public TKPatch {
    TK_PATCH_CLASS(TKPatchRGBAToColor)
public:
    // These keys mirror those of TKPatchColorToRGBA, with inputs and outputs exchanged.
    static inline const QString RedInputPortKey = QStringLiteral("Red");
    static inline const QString GreenInputPortKey = QStringLiteral("Green");
    static inline const QString BlueInputPortKey = QStringLiteral("Blue");
    static inline const QString AlphaInputPortKey = QStringLiteral("Alpha");
    static inline const QString ColorOutputPortKey = QStringLiteral("Color");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.rgbatocolor"); }
    static QString localizedName() { return QStringLiteral("RGB Color"); }
    static QString localizedDescription() { return QStringLiteral("This patch creates a color from red, green and blue color components."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when an output changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // Set through addInputPort and addOutputPort; until all five are bound, execute returns false
    // and leaves the output alone.
    TKPortRef<TKPortNumber> m_redInputPort;
    TKPortRef<TKPortNumber> m_greenInputPort;
    TKPortRef<TKPortNumber> m_blueInputPort;
    TKPortRef<TKPortNumber> m_alphaInputPort;
    TKPortRef<TKPortColor> m_colorOutputPort;
};
