#pragma once

#include "TKNumberFormat.h"
#include "TKPatch.h"

#include <array>
#include <optional>

class TKPortNumber;
class TKPortString;

// Writes the number on its input as text in the user's locale: with a decimal pattern in ICU's
// syntax, or spelled out in words. The inspector offers five preset styles, each of which puts
// its own pattern into formatString (spell-out ignores the pattern).
//
// Threads: the settings are written under the graph lock, so a frame never sees one change
// half made; the formatter belongs to the patch and is used only in execute().
class TKPatchNumberFormatter : public TKPatch {
    TK_PATCH_CLASS(TKPatchNumberFormatter)
public:
    static inline const QString NumberInputPortKey = QStringLiteral("Number");
    static inline const QString StringOutputPortKey = QStringLiteral("String");
    // Settings keys: a record holds the pattern of the none type, or the raw value of another.
    static inline const QString FormatSettingsKey = QStringLiteral("format");
    static inline const QString StyleSettingsKey = QStringLiteral("style");

    // The inspector's styles, in menu order; none stands for the user's own pattern.
    enum class NumberFormatType { none, currency, decimal, percent, scientific, spellOut };
    static constexpr std::array<NumberFormatType, 6> allCases{NumberFormatType::none,    NumberFormatType::currency,
                                                              NumberFormatType::decimal, NumberFormatType::percent,
                                                              NumberFormatType::scientific, NumberFormatType::spellOut};
    // "format", "Currency", "Decimal", "Percent", "Scientific", "SpellOut": the settings value.
    static QString rawValue(NumberFormatType type);
    // The type of exactly one of the raw values (case counts); none for any other text.
    static std::optional<NumberFormatType> numberFormatTypeFromRawValue(const QString& raw);
    // The menu text, translated: "None", "Currency", ..., "Spell Out".
    static QString description(NumberFormatType type);
    // The menu texts of allCases, in order.
    static QStringList allCaseName();
    // The type's preset pattern ("#,##0.###", "¤#,##0.00", "#,##0.##", "#,##0%", "#E0"; empty
    // for spell-out).
    static QString format(NumberFormatType type);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.numberformatter"); }
    static QString localizedName() { return QStringLiteral("Number Formatter"); }
    static QString localizedDescription();

    // The pattern of every type but spell-out. Every assignment, also of the text already held,
    // makes the patch execute at its next render.
    const QString& formatString() const { return m_formatString; }
    void setFormatString(const QString& format);
    // The chosen type. An assignment alone makes nothing execute: the next execution that
    // something else causes uses it.
    NumberFormatType numberFormatType() const { return m_numberFormatType; }
    void setNumberFormatType(NumberFormatType type);
    // Whether the pattern is the user's to edit: true for the none type only.
    bool canEditFormat() const { return m_numberFormatType == NumberFormatType::none; }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    // Any key gets the number (input) or string (output) table, named by the key.
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "format" or else "style" (one report when neither gives a type), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // "format" for the none type, "style" for the others.
    TKDictionaryPtr stateDictionary() const override;

    // The base answer, or true once after each assignment of formatString.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // The output is the number's text; the empty text when the pattern is unusable.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    QString m_formatString = format(NumberFormatType::none);
    NumberFormatType m_numberFormatType = NumberFormatType::none;
    bool m_formatStringDidChange = false;
    TKNumberFormat m_numberFormatter;
    TKPortRef<TKPortNumber> m_numberInputPort;
    TKPortRef<TKPortString> m_stringOutputPort;
};
