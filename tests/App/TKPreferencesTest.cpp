/*
 * Checks how the preferences behave over an INI file in a temporary directory: their defaults, the
 * events they send, the raw values they write and what they make of values they do not know. The
 * tests build their preferences on settings opened at one path, so a second object in the same
 * test reads what the first one stored. The fixture, and the directory with it, is made anew for
 * each test, so no test sees another's values.
 */
#include "App/TKPreferences.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class TKPreferencesTest : public testing::Test {
protected:
    std::unique_ptr<QSettings> freshSettings()
    {
        return std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    }
    QTemporaryDir dir;
};

TEST_F(TKPreferencesTest, DefaultsOfAFreshDomain)
{
    TKPreferences prefs(freshSettings());
    EXPECT_EQ(prefs.userInterfaceTheme(), TKPreferences::UserInterfaceTheme::dark);
    EXPECT_FALSE(prefs.showGrid());
    EXPECT_EQ(prefs.gridSize(), TKPreferences::GridSize::medium);
    EXPECT_EQ(static_cast<int>(prefs.gridSize()), 200);
    EXPECT_EQ(prefs.lineStyle(), TKPreferences::LineStyle::curves);
    EXPECT_EQ(prefs.dafaultEditorZoom(), 1.0);
}

TEST_F(TKPreferencesTest, OneEventPerRealChangeAfterTheStore)
{
    TKPreferences prefs(freshSettings());
    int events = 0;
    bool storedWhenAnnounced = false;
    // The handler reads the preference back inside the event, so the flag turns true only if the
    // new value can already be read when the event goes out.
    auto c = prefs.objectWillChange.connect([&] {
        ++events;
        storedWhenAnnounced = prefs.showGrid();
    });
    prefs.setShowGrid(false);
    EXPECT_EQ(events, 0);
    prefs.setShowGrid(true);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(storedWhenAnnounced);
    // Medium, curves and dark are the defaults, so the count stays at 1; the three real changes
    // after them bring it to 4.
    prefs.setGridSize(TKPreferences::GridSize::medium);
    prefs.setLineStyle(TKPreferences::LineStyle::curves);
    prefs.setUserInterfaceTheme(TKPreferences::UserInterfaceTheme::dark);
    EXPECT_EQ(events, 1);
    prefs.setLineStyle(TKPreferences::LineStyle::rectangular);
    prefs.setGridSize(TKPreferences::GridSize::large);
    prefs.setUserInterfaceTheme(TKPreferences::UserInterfaceTheme::system);
    EXPECT_EQ(events, 4);
}

TEST_F(TKPreferencesTest, StoredRawValuesPersist)
{
    {
        TKPreferences prefs(freshSettings());
        prefs.setLineStyle(TKPreferences::LineStyle::lines);
        prefs.setGridSize(TKPreferences::GridSize::small);
        prefs.setUserInterfaceTheme(TKPreferences::UserInterfaceTheme::light);
    }
    // Keys and raw values are the file format: a changed one would make existing files read as
    // defaults.
    QSettings raw(dir.filePath("prefs.ini"), QSettings::IniFormat);
    EXPECT_EQ(raw.value("lineStyle").toString(), "straight");
    EXPECT_EQ(raw.value("gridSize").toInt(), 100);
    EXPECT_EQ(raw.value("userInterfaceTheme").toInt(), 2);
    TKPreferences reread(freshSettings());
    EXPECT_EQ(reread.lineStyle(), TKPreferences::LineStyle::lines);
    EXPECT_EQ(reread.gridSize(), TKPreferences::GridSize::small);
}

TEST_F(TKPreferencesTest, UnknownStoredValuesReadAsDefaults)
{
    {
        QSettings raw(dir.filePath("prefs.ini"), QSettings::IniFormat);
        // 250 is not moved to a near size: it matches no grid size, so the getter gives medium,
        // 200.
        raw.setValue("gridSize", 250);
        raw.setValue("lineStyle", "wavy");
        raw.setValue("userInterfaceTheme", 0);
    }
    TKPreferences prefs(freshSettings());
    EXPECT_EQ(prefs.gridSize(), TKPreferences::GridSize::medium);
    EXPECT_EQ(prefs.lineStyle(), TKPreferences::LineStyle::curves);
    EXPECT_EQ(prefs.userInterfaceTheme(), TKPreferences::UserInterfaceTheme::dark);
    EXPECT_FALSE(TKPreferences::gridSizeFromRawValue(250).has_value());
    // The title is apart from the stored value: this style shows as "Lines" and is stored as
    // "straight".
    EXPECT_EQ(TKPreferences::title(TKPreferences::LineStyle::lines), "Lines");
}

} // namespace
