/*
 * Checks the editor's colours: names, values, the choice between light and dark, and the selection
 * colour. The first test casts the numbers from 0 up to nameCount to the enum and compares them
 * with kNames, so that list has to follow the enum's order. The appearance test works through the
 * application-wide palette and puts the saved one back at the end. The other tests ask for fixed
 * values and need no application object.
 */
#include "Editor/EditorColors.h"

#include "TKEditorTestSupport.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using N = EditorColors::Name;
using A = EditorColors::Appearance;

// Every colour name the editor's views use.
const QStringList kNames{
    "PatchColorExecutionModeProcessor", "PatchColorExecutionModeProvider", "PatchColorExecutionModeConsumer",
    "PatchColorProcessStateUntouched",  "PatchColorProcessStateEvaluated", "PatchColorProcessStateProcessed",
    "ConnectionLineStateNotConnected",  "ConnectionLineStatePassedThrough", "ConnectionLineStateNeedsConversion",
    "ConnectionLineStateCantConvert",   "EditorCanvasBackground",          "EditorCanvasGridLines",
    "EditorToolbarBackground",
};

TEST(EditorColors, EveryNameHasAnOpaqueLightAndDarkValue)
{
    // The loop runs to nameCount and indexes kNames, so a shorter list must stop the test here
    // instead of being read past its end.
    ASSERT_EQ(kNames.size(), EditorColors::nameCount);
    QSet<QRgb> executionModeColors;
    for (int i = 0; i < EditorColors::nameCount; ++i) {
        const auto name = static_cast<N>(i);
        EXPECT_EQ(EditorColors::name(name), kNames[i]);
        EXPECT_EQ(EditorColors::fromName(kNames[i]), name) << qPrintable(kNames[i]);
        const QColor light = EditorColors::color(name, A::light);
        const QColor dark = EditorColors::color(name, A::dark);
        EXPECT_TRUE(light.isValid() && dark.isValid()) << qPrintable(kNames[i]);
        EXPECT_EQ(light.alpha(), 255) << qPrintable(kNames[i]);
        EXPECT_EQ(dark.alpha(), 255) << qPrintable(kNames[i]);
        EXPECT_NE(light, dark) << qPrintable(kNames[i]);
        // The dark appearance darkens what stands behind text.
        if (kNames[i].startsWith("PatchColor") || kNames[i].startsWith("Editor")) {
            // The connection line colours are left out: they have to differ between the
            // appearances, but either may be the lighter one.
            EXPECT_LT(dark.lightness(), light.lightness()) << qPrintable(kNames[i]);
        }
        // A set drops duplicates, so two modes sharing a light colour would leave fewer than three
        // entries.
        if (kNames[i].startsWith("PatchColorExecutionMode"))
            executionModeColors.insert(light.rgb());
    }
    // The three execution modes tell apart.
    EXPECT_EQ(executionModeColors.size(), 3);
    // One letter in the wrong case is enough for no match: the lookup is case-sensitive and
    // returns an empty optional.
    EXPECT_FALSE(EditorColors::fromName("PatchColorExecutionModeprocessor").has_value());
    EXPECT_FALSE(EditorColors::fromName("").has_value());
}

TEST(EditorColors, ExecutionModeColours)
{
    using M = TKPlugInExecutionMode;
    EXPECT_EQ(EditorColors::executionModeColorName(M::kTKPlugInExecutionModeProcessor), N::PatchColorExecutionModeProcessor);
    EXPECT_EQ(EditorColors::executionModeColorName(M::kTKPlugInExecutionModeProvider), N::PatchColorExecutionModeProvider);
    EXPECT_EQ(EditorColors::executionModeColorName(M::kTKPlugInExecutionModeConsumer), N::PatchColorExecutionModeConsumer);
    // A raw number cast to the enum still gets a colour name: 7 comes out as the consumer's.
    EXPECT_EQ(EditorColors::executionModeColorName(static_cast<M>(7)), N::PatchColorExecutionModeConsumer);
}

TEST(EditorColors, TheAppearanceFollowsThePalettesWindowColour)
{
    tkeditortest::ensureApplication();
    // Saved because the palette outlives this test. The checks below use EXPECT, not ASSERT, so a
    // failure still reaches the line that restores it.
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(EditorColors::currentAppearance(), A::dark);
    // Without an appearance argument, color() has to follow the palette that was just set.
    EXPECT_EQ(EditorColors::color(N::EditorCanvasBackground), EditorColors::color(N::EditorCanvasBackground, A::dark));

    QPalette light = original;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    QGuiApplication::setPalette(light);
    EXPECT_EQ(EditorColors::currentAppearance(), A::light);
    EXPECT_EQ(EditorColors::color(N::EditorCanvasBackground), EditorColors::color(N::EditorCanvasBackground, A::light));
    QGuiApplication::setPalette(original);
}

TEST(EditorColors, SelectionColour)
{
    // QColor keeps 16 bits a component.
    const QColor color = EditorColors::patchSelectionColor();
    // Components are held in steps of 1/65535, and 0.3 * 65535 is 19660.5, so 0.3 can't be stored
    // exactly. The alpha of 1 is 65535 steps and compares equal.
    EXPECT_NEAR(color.redF(), 0.3, 1e-4);
    EXPECT_NEAR(color.greenF(), 0.3, 1e-4);
    EXPECT_NEAR(color.blueF(), 0.8, 1e-4);
    EXPECT_EQ(color.alphaF(), 1.0f);
}

} // namespace
