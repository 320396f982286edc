// The bar above the canvas: hidden at the root outside debug mode, the entered macros with the
// back button, the debug legend and its chips' colours.

#include "TKCanvasTestSupport.h"

#include "App/TKPreferences.h"
#include "Canvas/DebugLegendItem.h"
#include "Canvas/DebugLegendView.h"
#include "Canvas/GraphView.h"
#include "Canvas/NavigationView.h"

#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using tkeditortest::TKPatchEditorTestMacro;

// The tests drive the editor controller (entering patches, debug mode) and read the result from
// the bar's widgets and from the geometry of a filler below it. makeBar has to run before anything
// uses bar or legendTexts, since both pointers are null until then. Tests that change the
// controller afterwards call settle before they look at the widgets. One test adds a GraphView to
// the same host to see that the canvas follows the back button.
class NavigationViewTest : public tkcanvastest::WidgetHostFixture {
protected:
    // The bar above a filler, as the editor stacks it above the canvas.
    NavigationView& makeBar()
    {
        // The bar and the filler are children of the host, which deletes them; the raw pointers
        // only observe.
        bar = new NavigationView(controller, host.get());
        filler = new QWidget(host.get());
        hostLayout->addWidget(bar);
        // The stretch of 1 gives the filler all the height the bar leaves, so the filler's top
        // edge measures how much height the bar takes.
        hostLayout->addWidget(filler, 1);
        showHost();
        return *bar;
    }

    QStringList legendTexts() const
    {
        QStringList texts;
        // The texts keep the order of the legend's items, so comparing the list checks the order
        // as well.
        for (const DebugLegendItem* item : bar->legend()->items())
            texts << item->text();
        return texts;
    }

    NavigationView* bar = nullptr;
    QWidget* filler = nullptr;
};

TEST_F(NavigationViewTest, AtTheRootWithoutDebugModeTheBarIsHiddenAndTakesNoHeight)
{
    makeBar();
    EXPECT_FALSE(bar->isVisible());
    // A bar that was invisible but still held its place would push the filler down and make it
    // shorter than 400.
    EXPECT_EQ(filler->geometry().top(), 0);
    EXPECT_EQ(filler->height(), 400);
}

TEST_F(NavigationViewTest, DebugModeAtTheRootShowsTheLegendAlone)
{
    makeBar();
    controller->setDebugMode(true);
    settle();

    ASSERT_TRUE(bar->isVisible());
    EXPECT_GT(filler->geometry().top(), 0);
    EXPECT_FALSE(bar->backButton()->isVisible());
    EXPECT_TRUE(bar->entryTexts().isEmpty());
    ASSERT_TRUE(bar->legend()->isVisible());
    EXPECT_EQ(legendTexts(), (QStringList{"processed", "evaluated", "untouched"}));
    // The legend stands at the right end.
    EXPECT_GT(bar->legend()->geometry().left(), bar->width() / 2);

    // The way back matters too: the bar has to give up the height it took when the legend
    // appeared.
    controller->setDebugMode(false);
    settle();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(filler->geometry().top(), 0);
}

TEST_F(NavigationViewTest, TwoMacrosDeepListsTheStackAndBackLeavesOneLevel)
{
    auto outer = tkeditortest::addPatch<TKPatchEditorTestMacro>(root());
    outer->setDisplayName(QStringLiteral("Outer"));
    auto inner = tkeditortest::addPatch<TKPatchEditorTestMacro>(outer);
    inner->setDisplayName(QStringLiteral("Inner"));
    // Both macros are entered before the bar exists, so its entries must come from the
    // controller's present state and not only from later change notices.
    controller->enterPatch(outer);
    controller->enterPatch(inner);
    makeBar();

    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->backButton()->isVisible());
    EXPECT_FALSE(bar->legend()->isVisible());
    // The root is an entry as well. Three entries have two chevrons between them, and after one
    // step back two entries have one.
    EXPECT_EQ(bar->entryTexts(), (QStringList{root()->resolvedDisplayName(), "Outer", "Inner"}));
    EXPECT_EQ(bar->chevronCount(), 2);

    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(controller->currentPatch(), outer);
    EXPECT_EQ(bar->entryTexts(), (QStringList{root()->resolvedDisplayName(), "Outer"}));
    EXPECT_EQ(bar->chevronCount(), 1);

    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(controller->currentPatch(), root());
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(NavigationViewTest, BackShowsTheOuterMacroOnTheCanvas)
{
    auto outer = tkeditortest::addPatch<TKPatchEditorTestMacro>(root());
    auto outerChild = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(outer);
    auto inner = tkeditortest::addPatch<TKPatchEditorTestMacro>(outer);
    auto innerChild = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(inner);
    controller->enterPatch(outer);
    controller->enterPatch(inner);
    QTemporaryDir settingsDir;
    TKPreferences preferences(std::make_unique<QSettings>(settingsDir.filePath("prefs.ini"), QSettings::IniFormat));
    // The canvas is made while the inner macro is current, but joins the layout only after
    // makeBar, so it stands below the bar and the filler.
    auto* canvas = new GraphView(controller, preferences, host.get());
    makeBar();
    hostLayout->addWidget(canvas, 1);
    settle();
    // The canvas shows the children of the current patch, here the inner macro's child.
    ASSERT_NE(canvas->itemForPatch(innerChild.get()), nullptr);

    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    settle();
    // One level up, the inner macro's child has no item any more, while the inner macro itself
    // appears as a node beside the outer macro's other child.
    EXPECT_EQ(canvas->itemForPatch(innerChild.get()), nullptr);
    EXPECT_NE(canvas->itemForPatch(outerChild.get()), nullptr);
    EXPECT_NE(canvas->itemForPatch(inner.get()), nullptr);
    // Deleted by hand because the preferences it was given, and their directory, are locals. They
    // end with this test, while the host would delete the canvas only later.
    delete canvas;
}

TEST_F(NavigationViewTest, NamesAreResolvedAndShownAsPlainText)
{
    auto unnamed = tkeditortest::addPatch<TKPatchEditorTestMacro>(root());
    // An empty display name makes the bar fall back to the localized name of the macro's type.
    // Entry 0 is the root, so this macro is entry 1.
    unnamed->setDisplayName(QString());
    auto marked = tkeditortest::addPatch<TKPatchEditorTestMacro>(unnamed);
    marked->setDisplayName(QStringLiteral("<b>Bold</b>"));
    controller->enterPatch(unnamed);
    controller->enterPatch(marked);
    makeBar();

    EXPECT_EQ(bar->entryTexts().value(1), TKPatchEditorTestMacro::localizedName());
    EXPECT_EQ(bar->entryTexts().value(2), "<b>Bold</b>");
    // A QLabel left at its default text format guesses whether its text is rich, and would show
    // this name as a bold word without its tags. Labels without text are passed over because their
    // format has no effect.
    for (const QLabel* label : bar->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

TEST_F(NavigationViewTest, RenamingAnEnteredMacroShowsAtTheNextChange)
{
    auto macro = tkeditortest::addPatch<TKPatchEditorTestMacro>(root());
    macro->setDisplayName(QStringLiteral("Before"));
    controller->enterPatch(macro);
    makeBar();
    // Renamed after the bar has read the name once. The debug mode switch is the change that makes
    // the bar read it again, so a name cached at the first reading would still be "Before".
    macro->setDisplayName(QStringLiteral("After"));
    controller->setDebugMode(true);
    settle();
    EXPECT_EQ(bar->entryTexts().value(1), "After");
}

TEST(DebugLegendItemTest, ChipsUseTheNodeColoursOfTheirState)
{
    struct Case {
        TKProcessedState state;
        EditorColors::Name color;
    };
    // The last row casts the number 7 to the state type and expects the same colour as for
    // processed.
    const Case cases[] = {
        {TKProcessedState::untouched, EditorColors::Name::PatchColorProcessStateUntouched},
        {TKProcessedState::evaluated, EditorColors::Name::PatchColorProcessStateEvaluated},
        {TKProcessedState::processed, EditorColors::Name::PatchColorProcessStateProcessed},
        {static_cast<TKProcessedState>(7), EditorColors::Name::PatchColorProcessStateProcessed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebugLegendItem::colorName(c.state), c.color) << static_cast<int>(c.state);
}

TEST_F(NavigationViewTest, ChipsPaintTheirColourBehindTheText)
{
    makeBar();
    controller->setDebugMode(true);
    settle();
    for (DebugLegendItem* item : bar->legend()->items()) {
        const QImage image = item->grab().toImage();
        // Inside the top edge, clear of the rounded corner and of the text's inset.
        const QColor pixel = image.pixelColor(image.width() / 2, 1);
        // rgb() leaves the alpha out, so only red, green and blue have to match.
        EXPECT_EQ(pixel.rgb(), EditorColors::color(DebugLegendItem::colorName(item->processedState())).rgb()) << item->text().toStdString();
    }
}

} // namespace
