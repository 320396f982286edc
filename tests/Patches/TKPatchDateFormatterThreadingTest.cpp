// The formatters' settings change on the main thread while the composition thread plays.

#include "TKValuePatchTestSupport.h"

#include "Patches/String/TKPatchDateFormatter.h"
#include "Patches/String/TKPatchNumberFormatter.h"
#include "TKLocaleSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tkvaluetest;

namespace {

using Number = TKPatchNumberFormatter;
using Type = TKPatchNumberFormatter::NumberFormatType;
using Date = TKPatchDateFormatter;
using Style = TKPatchDateFormatter::TKFormattingStyleType;

// en_US and UTC for the test's lifetime.
class TKPatchDateFormatterThreadingTest : public ::testing::Test {
    // The expected "0.0" depends on this locale, as others write a decimal comma.
    TKLocaleSettings::Scope m_scope{QStringLiteral("en_US"), QStringLiteral("UTC")};
};

QString text(TKValuePatchHarness& h, const QString& key)
{
    return h.output(key).toString();
}

// The inspector changes settings on the main thread while the composition thread plays: every
// change waits for the frame and is configured by the next one.
TEST_F(TKPatchDateFormatterThreadingTest, SettingsChangeWhilePlaying)
{
    auto h = TKValuePatchHarness::make<Date>();
    auto numbers = TKValuePatchHarness::make<Number>();
    h.renderFrame();
    numbers.renderFrame();
    std::atomic<bool> done{false};
    // The captures are references, so the thread must be joined before the harnesses and the flag
    // go out of scope.
    std::thread player([&h, &numbers, &done] {
        const TKFrameArguments arguments = TKDictionary::make();
        double time = 1;
        while (!done.load()) {
            // A patch runs once per time, so each pass needs a later time to take up changed
            // settings.
            time += 1.0 / 60.0;
            h.root()->render(time, 0, arguments);
            numbers.root()->render(time, 0, arguments);
        }
    });
    Date& date = h.patchAs<Date>();
    Number& number = numbers.patchAs<Number>();
    // The index patterns repeat together every 30 passes, so 200 passes go through each
    // combination at least six times. The date and time styles always differ: i = 4 picks cases 4
    // and 1.
    for (int i = 0; i < 200; ++i) {
        date.setDateFormattingStyleType(Date::allCases[i % 5]);
        date.setTimeFormattingStyleType(Date::allCases[(i + 2) % 5]);
        date.setCustomFormattingStyleType(i % 2 ? "HH:mm" : "yyyy");
        date.setTimeZoneActivityFlag(i % 3 == 0);
        date.setSelectedTimeZoneIdentifier(i % 2 ? "Asia/Tokyo" : "Europe/Berlin");
        (void)date.stateDictionary();
        number.setNumberFormatType(Number::allCases[i % 6]);
        number.setFormatString(i % 2 ? "0.0" : "#,##0");
    }
    // Set before the join, which would otherwise wait forever. After it only this thread renders.
    done.store(true);
    player.join();

    date.setDateFormattingStyleType(Style::Custom);
    date.setTimeFormattingStyleType(Style::Custom);
    // The last pass, i = 199, left "HH:mm" here, so a year in the output shows that this change
    // arrived.
    date.setCustomFormattingStyleType("yyyy");
    // Far beyond the player's times, which start at 1 and grow by 1/60, so the patch runs again.
    h.renderFrame(1e6);
    EXPECT_EQ(text(h, Date::DateStringOutputPortKey), "2001");
    number.setNumberFormatType(Type::none);
    number.setFormatString("0.0");
    numbers.renderFrame(1e6);
    EXPECT_EQ(text(numbers, Number::StringOutputPortKey), "0.0");
}

} // namespace
