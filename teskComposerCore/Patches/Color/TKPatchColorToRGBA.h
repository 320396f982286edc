/*
 * Declares a patch with one colour input and four number outputs, one for each component. The
 * static keys tie the parts together: the attribute tables, the sorted key lists and the port
 * binding all use them. The overrides describe and bind the ports, and execute works on the bound
 * references alone.
 */
#pragma once

#include "TKPatch.h"

class TKPortColor;
class TKPortNumber;

// Splits a colour into its sRGB red, green, blue and alpha components.
// Every component is a number in 0...1, held so by its port.
class TKPatchColorToRGBA : public TKPatch {
    TK_PATCH_CLASS(TKPatchColorToRGBA)
public:
    // Input and output keys are looked up in separate tables, so a key has to be unique only
    // within its own direction.
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString RedOutputPortKey = QStringLiteral("Red");
    static inline const QString GreenOutputPortKey = QStringLiteral("Green");
    static inline const QString BlueOutputPortKey = QStringLiteral("Blue");
    static inline const QString AlphaOutputPortKey = QStringLiteral("Alpha");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.colortorgba"); }
    static QString localizedName() { return QStringLiteral("Color To RGB"); }
    static QString localizedDescription() { return QStringLiteral("This patch creates red, green and blue color components from a color."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when an output changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // Filled by addInputPort and addOutputPort as ports arrive; execute tests each one for null
    // before use and gives up if one is missing.
    TKPortRef<TKPortColor> m_colorInputPort;
    TKPortRef<TKPortNumber> m_redOutputPort;
    TKPortRef<TKPortNumber> m_greenOutputPort;
    TKPortRef<TKPortNumber> m_blueOutputPort;
    TKPortRef<TKPortNumber> m_alphaOutputPort;
};
