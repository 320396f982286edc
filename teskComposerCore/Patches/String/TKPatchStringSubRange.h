#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortString;

// A piece of a text by start and length, both counted in characters (TKCharacterBoundaries); a
// piece that would run past the end is cut there, a start past the end gives the empty text.
class TKPatchStringSubRange : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringSubRange)
public:
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString IndexInputPortKey = QStringLiteral("Index");
    static inline const QString LengthInputPortKey = QStringLiteral("Length");
    static inline const QString ResultOutputPortKey = QStringLiteral("String");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringsubrange"); }
    static QString localizedName() { return QStringLiteral("String Subrange"); }
    static QString localizedDescription() { return QStringLiteral("This patch extracts substring from a string."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The characters index ... index + length - 1 of the text, as many as there are. Negative
    // values count as 0.
    static QString substring(const QString& text, int64_t index, int64_t length);

private:
    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortIndex> m_indexInputPort;
    TKPortRef<TKPortIndex> m_lengthInputPort;
    TKPortRef<TKPortString> m_resultOutputPort;
};
