// The formatting side of the locale facade: number and date formats and time zones.

#include "TKDateFormat.h"
#include "TKLocaleSettings.h"
#include "TKNumberFormat.h"
#include "TKTestPrinters.h"
#include "TKTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An unknown identifier fails the test without ending it, since gtest's ASSERT macros cannot be
// used in a function that returns a value. The current zone then stands in so that the caller
// still has one to work with.
TKTimeZone zone(const char* identifier)
{
    const std::optional<TKTimeZone> found = TKTimeZone::withIdentifier(QString::fromLatin1(identifier));
    EXPECT_TRUE(found) << identifier;
    return found.value_or(TKTimeZone::current());
}

TEST(TKNumberFormat, PatternsInLocales)
{
    // The pattern places the currency sign, while the locale supplies the symbol and the
    // separators, so the euro sign stays in front even for de_DE. A percent pattern multiplies by
    // 100 before rounding: 0.256 becomes 25.6 and then 26%. A negative number that rounds to zero
    // keeps its sign, as -0.0004 does at three places. 2.005 at two places gives 2.00, and the
    // optional digits then fall away to leave 2.
    const struct {
        const char* locale;
        QString pattern;
        double number;
        QString expected;
    } cases[] = {
        {"en_US", "#,##0.###", 1234.5678, "1,234.568"},
        {"de_DE", "#,##0.###", 1234.5678, "1.234,568"},
        {"en_US", "#,##0.###", 0, "0"},
        {"en_US", "#,##0.###", -0.0004, "-0"},
        {"en_US", QStringLiteral("\u00A4#,##0.00"), 1234.5, "$1,234.50"},
        {"de_DE", QStringLiteral("\u00A4#,##0.00"), 1234.5, QStringLiteral("\u20AC1.234,50")},
        {"en_US", "#,##0.##", 2.005, "2"},
        {"en_US", "#,##0%", 0.256, "26%"},
        {"en_US", "#E0", 1234.5, "1.2345E3"},
        {"en_US", "0000", 42, "0042"},
        {"en_US", "", 1234.5, "1234.5"},
        // Ties go to the even neighbour.
        {"en_US", "0", 2.5, "2"},
        {"en_US", "0", 3.5, "4"},
        {"en_US", "#,##0.###", kNaN, "NaN"},
        {"en_US", "#,##0.###", kInfinity, QStringLiteral("\u221E")},
        {"en_US", "#,##0.###", -kInfinity, QStringLiteral("-\u221E")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.pattern.toStdString() + " " + std::to_string(c.number));
        TKNumberFormat format(QString::fromLatin1(c.locale));
        format.setPattern(c.pattern);
        // Holds for the empty pattern too: once set, it counts as usable and writes plain digits
        // without grouping.
        EXPECT_TRUE(format.isUsable());
        EXPECT_EQ(format.format(c.number), c.expected);
    }
}

TEST(TKNumberFormat, UnusablePatternsWriteNothing)
{
    TKNumberFormat format(QStringLiteral("en_US"));
    EXPECT_FALSE(format.isUsable());
    EXPECT_EQ(format.format(1), std::nullopt); // nothing set yet
    // One object takes these patterns in turn, so each refusal has to stand on its own and must
    // not leave an earlier format in use.
    for (const char* pattern : {"0#", "#.#.#", "'abc", "#,##0.###;;", "*", "@#0"}) {
        SCOPED_TRACE(pattern);
        format.setPattern(QString::fromLatin1(pattern));
        EXPECT_FALSE(format.isUsable());
        EXPECT_EQ(format.format(1234.5), std::nullopt);
        // A refused pattern can still be read back as it was given.
        EXPECT_EQ(format.pattern(), QString::fromLatin1(pattern));
    }
    // A refusal is not final: the next valid pattern makes the same object usable again.
    format.setPattern("0.0");
    EXPECT_EQ(format.format(1234.56), "1234.6");
}

TEST(TKNumberFormat, SpellOutAndSwitchingBack)
{
    TKNumberFormat format(QStringLiteral("en_US"));
    format.setSpellOut();
    EXPECT_TRUE(format.isSpellOut());
    // Spelling out has no pattern to report, so the getter gives an empty string.
    EXPECT_EQ(format.pattern(), "");
    EXPECT_EQ(format.format(1234.5678), "one thousand two hundred thirty-four point five six seven eight");
    EXPECT_EQ(format.format(-1), "minus one");
    EXPECT_EQ(format.format(kNaN), "not a number");
    EXPECT_EQ(format.format(kInfinity), "infinity");
    // Only the presence of a text is checked here, as the words for so large a number are beside
    // the point.
    EXPECT_TRUE(format.format(1e300).has_value());

    TKNumberFormat german(QStringLiteral("de_DE"));
    german.setSpellOut();
    EXPECT_EQ(german.format(21), "ein\u00ADund\u00ADzwanzig"); // with soft hyphens

    // The same pattern again keeps the format; spell-out and back opens it anew.
    format.setPattern("0");
    format.setPattern("0");
    EXPECT_FALSE(format.isSpellOut());
    EXPECT_EQ(format.format(7.2), "7");
    // Switching to spell-out must also forget that "0" was the last pattern. If it were still
    // remembered, setting "0" again would look like no change and 7.2 would go on being written in
    // words.
    format.setSpellOut();
    format.setPattern("0");
    EXPECT_EQ(format.format(7.2), "7");
}

TEST(TKNumberFormat, CurrentLocaleWhenMade)
{
    // The scope makes de_DE the current locale until it is destroyed, and a format made without a
    // locale takes the one current at that moment.
    TKLocaleSettings::Scope scope(QStringLiteral("de_DE"));
    TKNumberFormat format;
    EXPECT_EQ(format.locale(), "de_DE");
    format.setPattern("#,##0.###");
    {
        TKLocaleSettings::Scope english(QStringLiteral("en_US"));
        EXPECT_EQ(format.format(1234.5678), "1.234,568"); // the locale it was made in
    }
}

TEST(TKDateFormat, WholeSeconds)
{
    // Fractions are cut towards zero, so -1.9 gives -1 and -0.5 gives 0, where rounding down would
    // give -2 and -1. NaN counts as 0. The value has to be limited before it is converted: 9.3e18
    // lies beyond the int64_t maximum of about 9.22e18, and converting it directly would be
    // undefined. 1e15 would fit the integer but is past the latest date, so it is limited as well.
    const struct {
        double seconds;
        int64_t expected;
    } cases[] = {
        {0, 0},
        {1.9, 1},
        {-1.9, -1},
        {-0.5, 0},
        {1e15, static_cast<int64_t>(TKDateFormat::kLatestDate)},
        {kNaN, 0},
        {kInfinity, static_cast<int64_t>(TKDateFormat::kLatestDate)},
        {-kInfinity, static_cast<int64_t>(TKDateFormat::kEarliestDate)},
        {1e300, static_cast<int64_t>(TKDateFormat::kLatestDate)},
        {-1e300, static_cast<int64_t>(TKDateFormat::kEarliestDate)},
        {9.3e18, static_cast<int64_t>(TKDateFormat::kLatestDate)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TKDateFormat::wholeSeconds(c.seconds), c.expected);
    }
}

TEST(TKDateFormat, StylesAndPatterns)
{
    using S = TKDateFormat::Style;
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Seconds count from the start of 2001 in UTC, so -1 falls in the last second of 2000, and 365
    // days lead exactly to 2002 because 2001 has no leap day. The pattern applies only when both
    // styles are None; the rows with a style pass one too and show that it is ignored. U+202F is
    // the narrow no-break space before AM.
    const struct {
        S date;
        S time;
        QString pattern;
        double seconds;
        QString expected;
    } cases[] = {
        {S::None, S::None, pattern, 0, "2001-01-01 00:00:00"},
        {S::None, S::None, pattern, 1, "2001-01-01 00:00:01"},
        {S::None, S::None, pattern, -1, "2000-12-31 23:59:59"},
        {S::None, S::None, pattern, 86400 * 365.0, "2002-01-01 00:00:00"},
        {S::None, S::None, "d.MMMM yyyy 'at' HH:mm:ss", 0, "1.January 2001 at 00:00:00"},
        {S::None, S::None, "", 0, ""},
        {S::Long, S::Long, pattern, 1, "January 1, 2001 at 12:00:01\u202FAM UTC"},
        {S::None, S::Short, pattern, 0, "12:00\u202FAM"},
        {S::Short, S::None, pattern, 0, "1/1/01"},
        {S::Medium, S::None, pattern, 0, "Jan 1, 2001"},
        {S::Full, S::None, pattern, 0, "Monday, January 1, 2001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        TKDateFormat format(QStringLiteral("en_US"));
        format.configure(c.date, c.time, c.pattern, zone("UTC"));
        EXPECT_EQ(format.format(c.seconds), c.expected);
    }

    // The pattern that styles give can be read back.
    TKDateFormat styled(QStringLiteral("en_US"));
    EXPECT_EQ(styled.pattern(), "");
    // Not the same as an empty pattern, which is a valid configuration and writes an empty string.
    EXPECT_EQ(styled.format(0), std::nullopt); // nothing configured yet
    styled.configure(S::None, S::Short, pattern, zone("UTC"));
    EXPECT_EQ(styled.pattern(), "h:mm\u202Fa");
    // With both styles back at None, the given pattern must replace the one that the style left
    // behind.
    styled.configure(S::None, S::None, pattern, zone("UTC"));
    EXPECT_EQ(styled.pattern(), pattern);
}

TEST(TKDateFormat, ZonesAndLocales)
{
    using S = TKDateFormat::Style;
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm");
    // The same object is configured again with only the zone changed, so a format that compared
    // just styles and pattern would keep writing Tokyo time. At second 0 Tokyo is nine hours
    // ahead, and New York, five behind in January, is still on the previous day.
    TKDateFormat format(QStringLiteral("en_US"));
    format.configure(S::None, S::None, pattern, zone("Asia/Tokyo"));
    EXPECT_EQ(format.format(0), "2001-01-01 09:00");
    format.configure(S::None, S::None, pattern, zone("America/New_York"));
    EXPECT_EQ(format.format(0), "2000-12-31 19:00");
    format.configure(S::None, S::None, pattern, zone("GMT+05:30"));
    EXPECT_EQ(format.format(0), "2001-01-01 05:30");

    TKDateFormat german(QStringLiteral("de_DE"));
    german.configure(S::Long, S::None, pattern, zone("UTC"));
    EXPECT_EQ(german.format(0), QStringLiteral("1. Januar 2001"));

    TKLocaleSettings::Scope scope(QStringLiteral("de_DE"));
    EXPECT_EQ(TKDateFormat().locale(), "de_DE");
}

// Times far outside the calendar are written as its first or last date.
TEST(TKDateFormat, ExtremeTimes)
{
    TKDateFormat format(QStringLiteral("en_US"));
    format.configure(TKDateFormat::Style::Full, TKDateFormat::Style::Full, QString(), zone("UTC"));
    const std::optional<QString> latest = format.format(TKDateFormat::kLatestDate);
    const std::optional<QString> earliest = format.format(TKDateFormat::kEarliestDate);
    // Both optionals are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(latest && earliest);
    EXPECT_TRUE(latest->contains("5828963")) << latest->toStdString();
    // A minus sign would point to a negative year, as when a date past the limit wraps round.
    EXPECT_FALSE(latest->contains("-")) << latest->toStdString();
    for (double seconds : {kInfinity, 1e300, 1e20})
        EXPECT_EQ(format.format(seconds), latest) << seconds;
    for (double seconds : {-kInfinity, -1e300})
        EXPECT_EQ(format.format(seconds), earliest) << seconds;
    // NaN is written as the reference date, in keeping with wholeSeconds, which turns it into 0.
    EXPECT_EQ(format.format(kNaN), format.format(0));
}

TEST(TKTimeZone, ByIdentifier)
{
    // Names must match exactly: a different case or a trailing space is refused, not corrected. An
    // offset from GMT is accepted as well as a named zone.
    const struct {
        const char* identifier;
        bool known;
    } cases[] = {
        {"Europe/Berlin", true}, {"UTC", true},        {"GMT", true},          {"US/Pacific", true},
        {"GMT+05:00", true},     {"Foo/Bar", false},   {"", false},            {"Etc/Unknown", false},
        {"europe/berlin", false}, {"Europe/Berlin ", false}, {"Mars/Olympus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const std::optional<TKTimeZone> found = TKTimeZone::withIdentifier(QString::fromLatin1(c.identifier));
        EXPECT_EQ(found.has_value(), c.known);
        if (found) {
            // The identifier stays as it was asked for, so an alias such as US/Pacific is not
            // replaced by another name for the same zone.
            EXPECT_EQ(found->identifier(), QString::fromLatin1(c.identifier));
        }
    }
}

TEST(TKTimeZone, CurrentFollowsTheSettings)
{
    const TKTimeZone before = TKTimeZone::current();
    EXPECT_FALSE(before.identifier().isEmpty());
    {
        // The second argument overrides the time zone as well as the locale; leaving the block
        // must bring back the earlier zone.
        TKLocaleSettings::Scope scope(QStringLiteral("en_US"), QStringLiteral("Asia/Tokyo"));
        EXPECT_EQ(TKTimeZone::current().identifier(), "Asia/Tokyo");
    }
    EXPECT_EQ(TKTimeZone::current(), before);
}

TEST(TKTimeZone, KnownIdentifiers)
{
    // Bound as a reference, not copied, so that the last check can compare addresses.
    const QStringList& identifiers = TKTimeZone::knownIdentifiers();
    EXPECT_GT(identifiers.size(), 300);
    EXPECT_TRUE(identifiers.contains("Europe/Berlin"));
    EXPECT_TRUE(identifiers.contains("America/New_York"));
    // Aliases and both names of renamed zones, and the machine's own zone.
    for (const char* alias : {"UTC", "Etc/UTC", "US/Pacific", "Asia/Kolkata", "Asia/Calcutta", "Europe/Kyiv", "Europe/Kiev"})
        EXPECT_TRUE(identifiers.contains(alias)) << alias;
    EXPECT_TRUE(identifiers.contains(TKLocaleSettings::hostTimeZone())) << TKLocaleSettings::hostTimeZone().toStdString();
    QStringList sorted = identifiers;
    sorted.sort();
    EXPECT_EQ(identifiers, sorted);
    // A sorted list may still hold duplicates, so a set of the same names must come out at the
    // same size.
    EXPECT_EQ(std::set<QString>(identifiers.begin(), identifiers.end()).size(), size_t(identifiers.size()));
    // What the list offers, withIdentifier must accept, or a zone chosen from it could not be
    // made.
    for (const QString& identifier : identifiers)
        EXPECT_TRUE(TKTimeZone::withIdentifier(identifier)) << identifier.toStdString();
    // A second call returns the very same list, so it is not built anew and references to it
    // remain usable.
    EXPECT_EQ(&TKTimeZone::knownIdentifiers(), &identifiers);
}

} // namespace
