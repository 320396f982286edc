/*
 * Declares a patch with one text input and one index output, whose state is just the two port
 * bindings. The add methods fill the bindings, and execute reads the text through one and writes
 * the count through the other.
 */
#pragma once

#include "TKPatch.h"

// Declarations are enough for the TKPortRef members below; the source file includes the full port
// classes before it calls them.
class TKPortIndex;
class TKPortString;

// The number of characters of a text, counted as a reader sees them (TKCharacterBoundaries).
class TKPatchStringLength : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringLength)
public:
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString LengthOutputPortKey = QStringLiteral("Length");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringlength"); }
    static QString localizedName() { return QStringLiteral("String Length"); }
    static QString localizedDescription() { return QStringLiteral("This patch returns the number of characters in a string."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // False while either port is unbound, otherwise whatever setting the output returns.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortIndex> m_lengthOutputPort;
};
