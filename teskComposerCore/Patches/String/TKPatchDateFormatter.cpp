/*
 * Turns a number of seconds into date text, with the work split between setters that record a
 * change and an execution that acts on it. A setter stores its value and raises that setting's
 * flag through changeSetting(); execute() has setDateFormatter() rebuild the formatter when a flag
 * is up, and then formats the input. setUp() goes through the same setters, so loaded and edited
 * settings take one path. The flags start true, so the first execution configures the formatter
 * even if no setter ran.
 */
#include "TKPatchDateFormatter.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

#include <mutex>

namespace {

using C = TKCompositionConstants;
using Style = TKPatchDateFormatter::TKFormattingStyleType;

struct StyleEntry {
    Style style;
    const char* rawValue;
    TKDateFormat::Style formatStyle;
};
// Custom maps to None because it turns a part off. Date Custom with time Short gives None and
// Short, so only the time appears; Custom twice gives None twice, the case in which the pattern is
// used. Custom must stay in the first row, as entry() falls back to it.
constexpr StyleEntry kStyles[] = {
    {Style::Custom, "Custom", TKDateFormat::Style::None}, {Style::Short, "Short", TKDateFormat::Style::Short},
    {Style::Medium, "Medium", TKDateFormat::Style::Medium}, {Style::Long, "Long", TKDateFormat::Style::Long},
    {Style::Full, "Full", TKDateFormat::Style::Full},
};

const StyleEntry& entry(Style style)
{
    for (const StyleEntry& e : kStyles) {
        if (e.style == style)
            return e;
    }
    return kStyles[0];
}

const TKPortAttributeTables& dateFormatterInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchDateFormatter::SecondsInputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

const TKPortAttributeTables& dateFormatterOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchDateFormatter::DateStringOutputPortKey, C::TKPortTypeString),
    };
    return tables;
}

} // namespace

QString TKPatchDateFormatter::rawValue(TKFormattingStyleType style)
{
    return QString::fromLatin1(entry(style).rawValue);
}

std::optional<TKPatchDateFormatter::TKFormattingStyleType> TKPatchDateFormatter::formattingStyleFromRawValue(const QString& raw)
{
    for (const StyleEntry& e : kStyles) {
        if (raw == QLatin1String(e.rawValue))
            return e.style;
    }
    return std::nullopt;
}

// The setters share this step so that none can store a value without also asking for an execution.
// The value, its changed flag and the request are written in one locked section. The template can
// be defined here because its uses are in this source file.
template <typename Assign>
void TKPatchDateFormatter::changeSetting(Assign&& assign)
{
    {
        std::lock_guard graph(graphLock());
        assign();
        setNeedsExecution(true);
    }
    // Sent after the lock is released, so code that reacts to the change does not run inside this
    // locked section.
    notifyChanged(TKPatchProperty::other);
}

void TKPatchDateFormatter::setTimeZoneActivityFlag(bool on)
{
    changeSetting([&] {
        m_timeZoneActivityFlag = on;
        m_timeZoneSelectionActivityFlagChanged = true;
    });
}

// Returns a copy made under the lock; a reference would let the caller read the zone while
// setDateFormatter() assigns it.
TKTimeZone TKPatchDateFormatter::selectedTimeZone() const
{
    // A configuration in execute() may replace it on the composition thread.
    std::lock_guard graph(const_cast<TKPatchDateFormatter*>(this)->graphLock());
    return m_selectedTimeZone;
}

void TKPatchDateFormatter::setSelectedTimeZone(const TKTimeZone& zone)
{
    changeSetting([&] {
        m_selectedTimeZone = zone;
        m_selectedTimeZoneChanged = true;
    });
}

void TKPatchDateFormatter::setSelectedTimeZoneIdentifier(const QString& identifier)
{
    // An unknown name is lost at once: the current zone is stored instead, and stateDictionary()
    // then saves that zone's identifier.
    setSelectedTimeZone(TKTimeZone::withIdentifier(identifier).value_or(TKTimeZone::current()));
}

void TKPatchDateFormatter::setDateFormattingStyleType(TKFormattingStyleType style)
{
    changeSetting([&] {
        m_dateFormattingStyleType = style;
        m_dateFormattingStyleChanged = true;
    });
}

void TKPatchDateFormatter::setTimeFormattingStyleType(TKFormattingStyleType style)
{
    changeSetting([&] {
        m_timeFormattingStyleType = style;
        m_timeFormattingStyleChanged = true;
    });
}

void TKPatchDateFormatter::setCustomFormattingStyleType(const QString& pattern)
{
    changeSetting([&] {
        m_customFormattingStyleType = pattern;
        m_customFormattingStyleChanged = true;
    });
}

std::optional<QStringList> TKPatchDateFormatter::sortedPropertyInputPortKeys() const
{
    return dateFormatterInputTables().keys();
}

std::optional<QStringList> TKPatchDateFormatter::sortedPropertyOutputPortKeys() const
{
    return dateFormatterOutputTables().keys();
}

TKDictionaryPtr TKPatchDateFormatter::inputPortAttributes(const QString& key) const
{
    return dateFormatterInputTables().find(key);
}

TKDictionaryPtr TKPatchDateFormatter::outputPortAttributes(const QString& key) const
{
    return dateFormatterOutputTables().find(key);
}

void TKPatchDateFormatter::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, SecondsInputPortKey, m_timeInputPort);
}

void TKPatchDateFormatter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, DateStringOutputPortKey, m_dateOutputPort);
}

void TKPatchDateFormatter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const auto stored = [&](const QString& settingsKey) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(settingsKey, this)) : nullptr;
    };
    const auto missing = [&](const char* ivar) {
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find ivar '%1' for Date Formatter patch.").arg(QLatin1String(ivar)));
    };
    // An absent value, a value that is not text and a text that names no style all end as nullopt,
    // so setUp() reports them alike.
    const auto storedStyle = [&](const QString& settingsKey) -> std::optional<TKFormattingStyleType> {
        const TKValue* value = stored(settingsKey);
        return value && value->isString() ? formattingStyleFromRawValue(value->string()) : std::nullopt;
    };

    if (const std::optional<TKFormattingStyleType> style = storedStyle(DateStyleSettingsKey))
        setDateFormattingStyleType(*style);
    else
        missing("dateStyle");
    if (const std::optional<TKFormattingStyleType> style = storedStyle(TimeStyleSettingsKey))
        setTimeFormattingStyleType(*style);
    else
        missing("timeStyle");
    if (const TKValue* format = stored(FormatSettingsKey); format && format->isString())
        setCustomFormattingStyleType(format->string());
    else
        missing("format");
    if (const TKValue* flag = stored(TimeZoneSelectionActivityFlagSettingsKey); flag && flag->isBoolean())
        setTimeZoneActivityFlag(flag->toBool());
    else
        missing("timeZoneSelectionActive");
    // The flag read just above decides how long this zone lasts. With the flag false, a saved
    // "Europe/Paris" is held only until the next configuration puts the current zone in its place.
    if (const TKValue* zone = stored(TimeZoneSettingsKey); zone && zone->isString())
        setSelectedTimeZoneIdentifier(zone->string());
    else
        missing("timeZone");
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchDateFormatter::stateDictionary() const
{
    // Styles are saved by name, not by number, so reordering the enum leaves saved records
    // readable.
    return TKDictionary::make({
        {DateStyleSettingsKey, rawValue(m_dateFormattingStyleType)},
        {TimeStyleSettingsKey, rawValue(m_timeFormattingStyleType)},
        {FormatSettingsKey, m_customFormattingStyleType},
        {TimeZoneSelectionActivityFlagSettingsKey, m_timeZoneActivityFlag},
        {TimeZoneSettingsKey, selectedTimeZone().identifier()},
    });
}

bool TKPatchDateFormatter::settingsChanged() const
{
    return m_timeZoneSelectionActivityFlagChanged || m_dateFormattingStyleChanged || m_timeFormattingStyleChanged ||
           m_customFormattingStyleChanged || m_selectedTimeZoneChanged;
}

// Passes all the settings to the formatter, whichever flag is up. With no flag up the last
// configuration is reused, so while the time zone flag is off, the current zone is looked up only
// when some setting has been assigned, not on every frame.
void TKPatchDateFormatter::setDateFormatter()
{
    if (!settingsChanged())
        return;
    {
        std::lock_guard graph(graphLock());
        // The current zone is written into the setting itself, so selectedTimeZone() and the saved
        // state show the zone in use. The lock pairs with the one in that getter.
        if (!m_timeZoneActivityFlag)
            m_selectedTimeZone = TKTimeZone::current();
    }
    m_dateFormatter.configure(entry(m_dateFormattingStyleType).formatStyle, entry(m_timeFormattingStyleType).formatStyle,
                              m_customFormattingStyleType, m_selectedTimeZone);
    m_timeZoneSelectionActivityFlagChanged = false;
    m_dateFormattingStyleChanged = false;
    m_timeFormattingStyleChanged = false;
    m_customFormattingStyleChanged = false;
    m_selectedTimeZoneChanged = false;
}

bool TKPatchDateFormatter::execute(double, int64_t, const TKFrameArguments&)
{
    setDateFormatter();
    TKPortString* output = m_dateOutputPort.get();
    if (!output)
        return false;
    const TKPortNumber* time = m_timeInputPort.get();
    // Fractions are cut off: 59.9 becomes 59 and -0.5 becomes 0. Without a time port the 0 stands
    // for the reference moment, 1 January 2001 00:00:00 UTC.
    const int64_t seconds = time ? TKDateFormat::wholeSeconds(time->getDoubleValue()) : 0;
    // When the formatter gives no text, an empty string is written, so an older date does not stay
    // on the port.
    return output->setValue(m_dateFormatter.format(static_cast<double>(seconds)).value_or(QString()));
}
