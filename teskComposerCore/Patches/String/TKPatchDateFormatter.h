#pragma once

#include "TKDateFormat.h"
#include "TKPatch.h"
#include "TKTimeZone.h"

#include <array>
#include <optional>

class TKPortNumber;
class TKPortString;

// Writes a time, in seconds since 1 January 2001 00:00:00 UTC, as a date in the user's locale:
// with a date style and a time style, or with a pattern in ICU's date syntax when both styles are
// Custom. The date is shown in the current time zone or in a chosen one.
//
// The formatter keeps its configuration between frames: every assignment of one of the five
// settings (also of the value held) marks it changed and makes the patch execute at its next
// render, which configures the formatter once.
//
// Threads: the settings are written under the graph lock; the formatter belongs to the patch and
// is used only in execute().
class TKPatchDateFormatter : public TKPatch {
    TK_PATCH_CLASS(TKPatchDateFormatter)
public:
    static inline const QString SecondsInputPortKey = QStringLiteral("Time");
    static inline const QString DateStringOutputPortKey = QStringLiteral("String");
    // Settings keys.
    static inline const QString DateStyleSettingsKey = QStringLiteral("dateStyle");
    static inline const QString TimeStyleSettingsKey = QStringLiteral("timeStyle");
    static inline const QString FormatSettingsKey = QStringLiteral("format");
    static inline const QString TimeZoneSelectionActivityFlagSettingsKey = QStringLiteral("timeZoneSelectionActivityFlag");
    static inline const QString TimeZoneSettingsKey = QStringLiteral("timeZone");
    static inline const QString DefaultCustomFormat = QStringLiteral("d.MMMM yyyy 'at' HH:mm:ss");

    // The style of the date part or of the time part; Custom leaves the part out. ("short" and
    // "long" are reserved words in C++.)
    enum class TKFormattingStyleType { Custom, Short, Medium, Long, Full };
    static constexpr std::array<TKFormattingStyleType, 5> allCases{TKFormattingStyleType::Custom, TKFormattingStyleType::Short,
                                                                   TKFormattingStyleType::Medium, TKFormattingStyleType::Long,
                                                                   TKFormattingStyleType::Full};
    // "Custom", "Short", "Medium", "Long", "Full": the settings value and menu text.
    static QString rawValue(TKFormattingStyleType style);
    // The style of exactly one of the raw values (case counts); none for any other text.
    static std::optional<TKFormattingStyleType> formattingStyleFromRawValue(const QString& raw);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.dateformatter"); }
    static QString localizedName() { return QStringLiteral("Date Formatter"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Given an absolute time expressed in seconds since the reference date of January 1st 2001, "
                              "this patch creates a gregorian date and formats it as string representation");
    }

    // The zones the inspector offers: every known identifier, one list for all.
    static const QStringList& timeZoneIdentifiers() { return TKTimeZone::knownIdentifiers(); }

    // The settings. Each setter takes the graph lock, marks its setting changed and the patch for
    // execution, and sends the change notification.
    // True: dates in selectedTimeZone; false: in the current zone.
    bool timeZoneActivityFlag() const { return m_timeZoneActivityFlag; }
    void setTimeZoneActivityFlag(bool on);
    // The chosen zone; the current one when the patch is made. While the flag is off, the next
    // configuration replaces it with the zone current at that moment.
    TKTimeZone selectedTimeZone() const;
    void setSelectedTimeZone(const TKTimeZone& zone);
    // The zone of the identifier, or the current zone when none is known by it.
    void setSelectedTimeZoneIdentifier(const QString& identifier);
    TKFormattingStyleType dateFormattingStyleType() const { return m_dateFormattingStyleType; }
    void setDateFormattingStyleType(TKFormattingStyleType style);
    TKFormattingStyleType timeFormattingStyleType() const { return m_timeFormattingStyleType; }
    void setTimeFormattingStyleType(TKFormattingStyleType style);
    // The pattern used when both styles are Custom.
    const QString& customFormattingStyleType() const { return m_customFormattingStyleType; }
    void setCustomFormattingStyleType(const QString& pattern);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads the five settings (each missing or unusable one reported, keeping its value; an
    // unknown zone identifier gives the current zone), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    // Configures the formatter after a setting change, then writes the time as a date: whole
    // seconds, toward zero; NaN as 0, and beyond the dates ICU accepts the nearest of them.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    bool settingsChanged() const;
    void setDateFormatter();
    // Runs the assignment under the graph lock, marks the patch for execution and notifies.
    template <typename Assign>
    void changeSetting(Assign&& assign);

    bool m_timeZoneActivityFlag = false;
    bool m_timeZoneSelectionActivityFlagChanged = true;
    TKTimeZone m_selectedTimeZone = TKTimeZone::current();
    bool m_selectedTimeZoneChanged = true;
    TKFormattingStyleType m_dateFormattingStyleType = TKFormattingStyleType::Long;
    bool m_dateFormattingStyleChanged = true;
    TKFormattingStyleType m_timeFormattingStyleType = TKFormattingStyleType::Long;
    bool m_timeFormattingStyleChanged = true;
    QString m_customFormattingStyleType = DefaultCustomFormat;
    bool m_customFormattingStyleChanged = true;
    TKDateFormat m_dateFormatter;
    TKPortRef<TKPortNumber> m_timeInputPort;
    TKPortRef<TKPortString> m_dateOutputPort;
};
