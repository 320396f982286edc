/*
 * Formats a number by a pattern or in words, from two settings: the type and the pattern text.
 * Choosing a preset takes two calls, as setUp() shows: setFormatString() with the preset's
 * pattern, which raises the flag that needsExecution() reports, and setNumberFormatType(), which
 * raises none. execute() gives the formatter its mode or pattern again on every run, so a new type
 * needs no flag of its own to be applied there. Saved state holds one entry, the pattern or the
 * preset's name.
 */
#include "TKPatchNumberFormatter.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKLocalization.h"

#include <mutex>

namespace {

using C = TKCompositionConstants;
using Type = TKPatchNumberFormatter::NumberFormatType;

struct TypeEntry {
    Type type;
    const char* rawValue;
    const char* description;
    const char* pattern; // UTF-8
};
constexpr TypeEntry kTypes[] = {
    {Type::none, "format", "None", "#,##0.###"},
    {Type::currency, "Currency", "Currency", "\u00A4#,##0.00"},
    {Type::decimal, "Decimal", "Decimal", "#,##0.##"},
    {Type::percent, "Percent", "Percent", "#,##0%"},
    {Type::scientific, "Scientific", "Scientific", "#E0"},
    {Type::spellOut, "SpellOut", "Spell Out", ""},
};

const TypeEntry& entry(Type type)
{
    for (const TypeEntry& e : kTypes) {
        if (e.type == type)
            return e;
    }
    return kTypes[0];
}

} // namespace

QString TKPatchNumberFormatter::rawValue(NumberFormatType type)
{
    return QString::fromLatin1(entry(type).rawValue);
}

std::optional<TKPatchNumberFormatter::NumberFormatType> TKPatchNumberFormatter::numberFormatTypeFromRawValue(const QString& raw)
{
    for (const TypeEntry& e : kTypes) {
        if (raw == QLatin1String(e.rawValue))
            return e.type;
    }
    return std::nullopt;
}

// For display only: the text is translated, and even untranslated "Spell Out" differs from the raw
// value "SpellOut", so it cannot be used to save or look up a type.
QString TKPatchNumberFormatter::description(NumberFormatType type)
{
    return TKLocalized(QString::fromLatin1(entry(type).description));
}

// Entry i belongs to allCases[i], so a menu position can be turned back into a type through that
// array.
QStringList TKPatchNumberFormatter::allCaseName()
{
    QStringList names;
    for (NumberFormatType type : allCases)
        names << description(type);
    return names;
}

QString TKPatchNumberFormatter::format(NumberFormatType type)
{
    // Read as UTF-8, unlike the other columns, because the currency sign is not ASCII: its two
    // bytes would become two characters if read as Latin-1.
    return QString::fromUtf8(entry(type).pattern);
}

QString TKPatchNumberFormatter::localizedDescription()
{
    return QStringLiteral("Given a numerical value, this patch creates a string representation.\n"
                          "The string representation for the numerical value can be created using a predefined style, "
                          "or using a customized format described using ICU library syntax.\n"
                          "Note that predefined styles are localized and the resulting string will depend on the "
                          "settings in the International pane of the System Preferences.");
}

void TKPatchNumberFormatter::setFormatString(const QString& format)
{
    {
        std::lock_guard graph(graphLock());
        m_formatString = format;
        m_formatStringDidChange = true;
    }
    notifyChanged(TKPatchProperty::other);
}

void TKPatchNumberFormatter::setNumberFormatType(NumberFormatType type)
{
    {
        std::lock_guard graph(graphLock());
        m_numberFormatType = type;
    }
    notifyChanged(TKPatchProperty::other);
}

std::optional<QStringList> TKPatchNumberFormatter::sortedPropertyInputPortKeys() const
{
    return QStringList{NumberInputPortKey};
}

std::optional<QStringList> TKPatchNumberFormatter::sortedPropertyOutputPortKeys() const
{
    return QStringList{StringOutputPortKey};
}

TKDictionaryPtr TKPatchNumberFormatter::inputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(0);
}

TKDictionaryPtr TKPatchNumberFormatter::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeString);
}

void TKPatchNumberFormatter::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, NumberInputPortKey, m_numberInputPort);
}

void TKPatchNumberFormatter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, StringOutputPortKey, m_stringOutputPort);
}

void TKPatchNumberFormatter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const auto stored = [&](const QString& settingsKey) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(settingsKey, this)) : nullptr;
    };
    // A pattern wins over a style. A record with both "#,##0.00" and "Percent" gives the none type
    // with that pattern, and the style is not looked at.
    if (const TKValue* format = stored(FormatSettingsKey); format && format->isString()) {
        setFormatString(format->string());
        setNumberFormatType(NumberFormatType::none);
    } else {
        const TKValue* style = stored(StyleSettingsKey);
        const std::optional<NumberFormatType> type =
            style && style->isString() ? numberFormatTypeFromRawValue(style->string()) : std::nullopt;
        // The raw value "format" does name a type, but the none type is refused here because its
        // pattern belongs under the other key. It is reported just like an unknown style.
        if (type && *type != NumberFormatType::none) {
            setFormatString(TKPatchNumberFormatter::format(*type));
            setNumberFormatType(*type);
        } else {
            importer.reportError(TKImportErrorType::missingIvar,
                                 QStringLiteral("Can't find ivar 'format' or 'style' for Number Format patch."));
        }
    }
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchNumberFormatter::stateDictionary() const
{
    // A preset is saved by name alone. Pattern text assigned while a preset is chosen is therefore
    // not kept; loading brings back the pattern from the table.
    if (m_numberFormatType == NumberFormatType::none)
        return TKDictionary::make({{FormatSettingsKey, m_formatString}});
    return TKDictionary::make({{StyleSettingsKey, rawValue(m_numberFormatType)}});
}

bool TKPatchNumberFormatter::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const bool inputsAsk = TKPatch::needsExecution(time, iteration, arguments);
    const bool result = inputsAsk || m_formatStringDidChange;
    // Asking has a side effect: the flag is cleared even when the base class already asked for
    // execution. Otherwise a frame with both a new number and a new pattern would be followed by a
    // second, needless execution. A caller that ignores a true answer loses the request.
    m_formatStringDidChange = false;
    return result;
}

bool TKPatchNumberFormatter::execute(double, int64_t, const TKFrameArguments&)
{
    TKPortString* output = m_stringOutputPort.get();
    if (!output)
        return false;
    const TKPortNumber* input = m_numberInputPort.get();
    // Without a number port the text of 0 is written.
    const double number = input ? input->getDoubleValue() : 0.0;
    // The type decides, not the pattern: spell-out's empty pattern is never handed to the
    // formatter.
    if (m_numberFormatType == NumberFormatType::spellOut)
        m_numberFormatter.setSpellOut();
    else
        m_numberFormatter.setPattern(m_formatString);
    return output->setValue(m_numberFormatter.format(number).value_or(QString()));
}
