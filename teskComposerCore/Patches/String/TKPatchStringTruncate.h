#pragma once

#include "TKPatch.h"

#include <array>
#include <optional>

class TKPortIndex;
class TKPortNumber;
class TKPortString;

// Shortens a text to a maximum number of characters or words, keeping its start, its end, or
// both ends around the middle, and marks the cut with a token (which is added in every case).
// Words are the parts between single spaces.
class TKPatchStringTruncate : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringTruncate)
public:
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString DirectionInputPortKey = QStringLiteral("Direction");
    static inline const QString UnitsInputPortKey = QStringLiteral("Units");
    static inline const QString MaximumLengthInputPortKey = QStringLiteral("Maximum Length");
    static inline const QString TokenInputPortKey = QStringLiteral("Token");
    static inline const QString StringOutputPortKey = QStringLiteral("String");

    // The "Direction" and "Units" menus: cases in menu order, the menu texts their raw values.
    enum class TKStringTruncateDirectionTypes : int64_t { start, middle, end };
    enum class TKStringTruncateUnitTypes : int64_t { characters, words };
    static constexpr std::array<TKStringTruncateDirectionTypes, 3> allDirections{
        TKStringTruncateDirectionTypes::start, TKStringTruncateDirectionTypes::middle, TKStringTruncateDirectionTypes::end};
    static constexpr std::array<TKStringTruncateUnitTypes, 2> allUnits{TKStringTruncateUnitTypes::characters,
                                                                       TKStringTruncateUnitTypes::words};
    static QString rawValue(TKStringTruncateDirectionTypes direction);
    static QString rawValue(TKStringTruncateUnitTypes unit);
    static std::optional<TKStringTruncateDirectionTypes> directionFromRawValue(const QString& text);
    static std::optional<TKStringTruncateUnitTypes> unitFromRawValue(const QString& text);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringtruncate"); }
    static QString localizedName() { return QStringLiteral("String Truncate"); }
    static QString localizedDescription();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The cut text. The limit is lowered to the text's number of characters (in either unit); a
    // limit of 0 or less gives the token alone.
    static QString truncate(const QString& text, TKStringTruncateDirectionTypes direction, TKStringTruncateUnitTypes unit,
                            int64_t maximumLength, const QString& token);

private:
    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortIndex> m_directionInputPort;
    TKPortRef<TKPortIndex> m_unitsInputPort;
    TKPortRef<TKPortNumber> m_maximumLengthInputPort;
    TKPortRef<TKPortString> m_tokenInputPort;
    TKPortRef<TKPortString> m_stringOutputPort;
};
