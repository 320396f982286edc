/*
 * Exercises the patch library list over a fixed fake catalogue, from the search field through the
 * model to the painted rows. The fixture shows one list view, reads the expected rows from its
 * model, and uses their positions in that same order to find where to send mouse events or sample
 * pixels. Events are delivered straight to the list's viewport, so no real pointer is needed, and
 * work that the widgets put off is run by letting the event loop turn before checking. Two further
 * groups of tests cover the scroll area cleaner and the bundled icons without the fixture.
 */
#include "Library/PatchLibraryListView.h"

#include "App/EditorIcons.h"
#include "App/ScrollViewCleaner.h"
#include "Editor/EditorColors.h"
#include "Editor/PatchDragItem.h"
#include "Editor/TKFakePatchLibrary.h"
#include "Library/PatchDescriptionPopover.h"
#include "Library/PatchLibraryModel.h"
#include "Library/PatchListItemView.h"
#include "Library/SearchView.h"

#include "App/TKAppTestSupport.h"

#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace tkapptest;
using tkeditortest::FakePatchLibrary;

// In the order the list shows them; comparisons against this list check the order as well as the
// names.
const QStringList kAllNames{"Clear", "Color Mixer", "Image Loader", "LFO", "Orphan", "Round", "Sprite"};

// The library is declared before the view, so it is destroyed after it and stays valid for the
// view's whole life.
class PatchLibraryListViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        view = std::make_unique<PatchLibraryListView>(library);
        // Tall enough for every row to be in view: seven rows of 28 pixels take 196 of the 600.
        view->resize(250, 600);
        view->show();
        endTurns();
    }

    // Read from the model, so it follows the current search, and a name's position here is also
    // its row number.
    QStringList listedNames() const
    {
        QStringList names;
        for (const PatchListItem& item : view->model()->items())
            names << item.patchName;
        return names;
    }

    // In viewport coordinates. A name that is not listed gives row -1: the failure is recorded,
    // but the test goes on with the rectangle of an invalid index.
    QRect rowRect(const QString& name) const
    {
        const int row = static_cast<int>(listedNames().indexOf(name));
        EXPECT_GE(row, 0) << qPrintable(name);
        return view->listView()->visualRect(view->model()->index(row));
    }

    // The position is in viewport coordinates. The button is the one that caused the event, the
    // buttons are those held after it: a move has none and left, a release has left and none. The
    // event can live on the stack because sendEvent delivers it before returning.
    void sendMouse(QEvent::Type type, const QPoint& position, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget* viewport = view->listView()->viewport();
        QMouseEvent event(type, QPointF(position), QPointF(viewport->mapToGlobal(position)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    // Presses at a point of the list, drags away and reports the item the drag carries. (The
    // offscreen platform ends a drag at once; its QDrag is deleted later, so it is read just after
    // the move that started it.)
    std::optional<QString> dragFrom(const QPoint& start)
    {
        std::optional<QString> carried;
        // Each move goes past the start distance: with a distance of 10 the three moves end 12, 24
        // and 36 pixels below the start. The loop stops at the first move that yields a drag.
        const int distance = QGuiApplication::styleHints()->startDragDistance();
        sendMouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 3 && !carried; ++step) {
            sendMouse(QEvent::MouseMove, start + QPoint(0, step * (distance + 2)), Qt::NoButton, Qt::LeftButton);
            // An item view makes itself the parent of the drag it starts, so the drag is found
            // among its children until it is deleted.
            const QDrag* drag = view->listView()->findChild<QDrag*>();
            if (!drag || !drag->mimeData())
                continue;
            const PatchDragItem::ReadResult read = PatchDragItem::fromMimeData(*drag->mimeData());
            const auto* item = std::get_if<PatchDragItem>(&read);
            // Three outcomes stay apart: no value when no drag started, the marker text when its
            // data could not be read, and otherwise the identifier, which may be empty.
            carried = item ? item->patchIdentifier() : QStringLiteral("<unreadable>");
        }
        sendMouse(QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
        // Deletes the finished drag, or the next call would find it and report the wrong item.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        endTurns();
        EXPECT_EQ(view->listView()->findChild<QDrag*>(), nullptr);
        return carried;
    }

    const FakePatchLibrary library = FakePatchLibrary::standard();
    std::unique_ptr<PatchLibraryListView> view;
};

TEST_F(PatchLibraryListViewTest, ListsTheCatalogueWithoutTheGenericPatch)
{
    EXPECT_EQ(listedNames(), kAllNames);
    EXPECT_EQ(view->foundPatchNames(), kAllNames);
    EXPECT_TRUE(view->searchString().isEmpty());
    EXPECT_EQ(view->searchView()->textField()->placeholderText(), "Search");
}

TEST_F(PatchLibraryListViewTest, TypingFiltersTheRows)
{
    // By name, then by description ("A low-frequency oscillator.").
    QTest::keyClicks(view->searchView()->textField(), "LO");
    EXPECT_EQ(view->searchString(), "LO");
    // Matching ignores case and position: "Color Mixer" has "lo" in the middle of its first word,
    // while LFO is found only through "low" in its description.
    EXPECT_EQ(listedNames(), (QStringList{"Color Mixer", "Image Loader", "LFO"}));
    // The text is now "LOa", which only "Loader" contains.
    QTest::keyClicks(view->searchView()->textField(), "a");
    EXPECT_EQ(listedNames(), QStringList{"Image Loader"});
    // A shorter text must bring rows back, so the filter has to work on the whole catalogue and
    // not on the rows left by the previous search.
    QTest::keyClick(view->searchView()->textField(), Qt::Key_Backspace);
    EXPECT_EQ(listedNames(), (QStringList{"Color Mixer", "Image Loader", "LFO"}));

    // Nothing found: the list is empty and the legend stays.
    view->setSearchString("xyz");
    EXPECT_TRUE(listedNames().isEmpty());
    EXPECT_EQ(view->listView()->model()->rowCount(), 0);
    EXPECT_TRUE(view->legend()->isVisible());
}

TEST_F(PatchLibraryListViewTest, ACreatorsSearchTextFiltersFromTheStart)
{
    PatchLibraryListView filtered(library, 28.0, "round");
    EXPECT_EQ(filtered.searchString(), "round");
    // Fatal, since the next line reads the first item.
    ASSERT_EQ(filtered.model()->items().size(), 1u);
    EXPECT_EQ(filtered.model()->items()[0].patchID, "teskComposer.patch.round");
}

TEST_F(PatchLibraryListViewTest, TheClearButtonShowsOnlyWithTextAndRestoresTheList)
{
    SearchView* search = view->searchView();
    EXPECT_FALSE(search->clearButton()->isVisible());
    search->textField()->setFocus();
    QTest::keyClicks(search->textField(), "sp");
    EXPECT_TRUE(search->clearButton()->isVisible());
    EXPECT_EQ(listedNames(), QStringList{"Sprite"});

    // One click has to do everything checked below: empty the text, hide the button, leave the
    // field and list all patches again.
    QTest::mouseClick(search->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(search->searchString().isEmpty());
    EXPECT_FALSE(search->clearButton()->isVisible());
    EXPECT_FALSE(search->isTextFieldFocused());
    EXPECT_EQ(listedNames(), kAllNames);
}

TEST_F(PatchLibraryListViewTest, ReturnAndShowingLeaveTheTextField)
{
    SearchView* search = view->searchView();
    // Qt gives keyboard focus only to widgets of the active window, so the window is activated
    // before the field asks for it.
    QApplication::setActiveWindow(view.get());
    search->textField()->setFocus();
    ASSERT_TRUE(processUntil([&] { return search->isTextFieldFocused(); }));
    QTest::keyClick(search->textField(), Qt::Key_Return);
    EXPECT_FALSE(search->isTextFieldFocused());

    // Showing again leaves the field once, on the next turn.
    view->hide();
    view->show();
    QApplication::setActiveWindow(view.get());
    // The field takes the focus before the turn in which showing makes it leave, so it still has
    // it at the next check and loses it in endTurns. The second time nothing is pending any more
    // and the focus stays.
    search->textField()->setFocus();
    ASSERT_TRUE(search->isTextFieldFocused());
    endTurns();
    EXPECT_FALSE(search->isTextFieldFocused());
    search->textField()->setFocus();
    endTurns();
    EXPECT_TRUE(search->isTextFieldFocused());
}

TEST_F(PatchLibraryListViewTest, LegendChipsInOrder)
{
    QStringList texts;
    // Direct children only: the default search is recursive and would also list widgets inside the
    // chips.
    for (QWidget* chip : view->legend()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        texts << chip->accessibleName();
    EXPECT_EQ(texts, (QStringList{"Provider", "Processor", "Renderer"}));

    const std::pair<TKPlugInExecutionMode, EditorColors::Name> modes[] = {
        {TKPlugInExecutionMode::kTKPlugInExecutionModeProvider, EditorColors::Name::PatchColorExecutionModeProvider},
        {TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor, EditorColors::Name::PatchColorExecutionModeProcessor},
        {TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer, EditorColors::Name::PatchColorExecutionModeConsumer},
    };
    for (const auto& [mode, colorName] : modes) {
        // The chip comes without a parent, so the caller owns it.
        std::unique_ptr<QWidget> chip(PatchLibraryListView::legendFor(mode, "Chip"));
        // The chip is never shown or laid out, so it gets its size by hand before it is painted.
        chip->resize(chip->sizeHint());
        EXPECT_EQ(chip->font().pointSizeF(), 9.0);
        const QImage image = chip->grab().toImage();
        // One pixel in from the left edge at half height, where the background shows and no text
        // is expected.
        EXPECT_EQ(image.pixelColor(1, image.height() / 2), EditorColors::color(colorName));
    }
}

TEST_F(PatchLibraryListViewTest, RowsPaintTheSwatchOfTheirExecutionMode)
{
    const QImage list = view->listView()->viewport()->grab().toImage();
    // The grabbed image is in device pixels, the row rectangles in logical ones. At a ratio of 2
    // the point (20, 14) is read at (40, 28).
    const qreal ratio = list.devicePixelRatio();
    for (const auto& [name, colorName] : {std::pair{QStringLiteral("Sprite"), EditorColors::Name::PatchColorExecutionModeConsumer},
                                          std::pair{QStringLiteral("LFO"), EditorColors::Name::PatchColorExecutionModeProvider},
                                          std::pair{QStringLiteral("Orphan"), EditorColors::Name::PatchColorExecutionModeProcessor}}) {
        // Orphan, the name without a class, is expected in the processor colour.
        const QPoint centre = PatchListItemView::swatchRect(rowRect(name)).center();
        EXPECT_EQ(list.pixelColor(centre * ratio), EditorColors::color(colorName)) << qPrintable(name);
    }
    EXPECT_GE(rowRect("Clear").height(), 28);
}

TEST_F(PatchLibraryListViewTest, OnlyRowsWithADescriptionHaveAnInformationButton)
{
    EXPECT_TRUE(PatchListItemView::hasInformationButton(view->model()->index(static_cast<int>(listedNames().indexOf("Sprite")))));
    EXPECT_FALSE(PatchListItemView::hasInformationButton(view->model()->index(static_cast<int>(listedNames().indexOf("Color Mixer")))));
    EXPECT_FALSE(PatchListItemView::hasInformationButton(view->model()->index(static_cast<int>(listedNames().indexOf("Orphan")))));

    // Where a row without description would have the button, a press is the row's.
    const QPoint blank = PatchListItemView::informationButtonRect(rowRect("Color Mixer")).center();
    // The place alone must not count as a button: the press has to reach the row and make it
    // current.
    sendMouse(QEvent::MouseButtonPress, blank, Qt::LeftButton, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, blank, Qt::LeftButton, Qt::NoButton);
    endTurns();
    EXPECT_EQ(view->descriptionPopover(), nullptr);
    EXPECT_EQ(view->listView()->currentIndex().data().toString(), "Color Mixer");
}

TEST_F(PatchLibraryListViewTest, TheInformationButtonShowsTheDescription)
{
    const QPoint button = PatchListItemView::informationButtonRect(rowRect("Sprite")).center();
    sendMouse(QEvent::MouseButtonPress, button, Qt::LeftButton, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, button, Qt::LeftButton, Qt::NoButton);
    endTurns();
    PatchDescriptionPopover* popover = view->descriptionPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    // A popup window closes by itself when the user clicks outside it.
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popover->description(), "Draws a quad.");
    // The press was the button's: the row is neither selected nor current.
    EXPECT_FALSE(view->listView()->currentIndex().isValid());

    // Below the button.
    const QPoint buttonBottom = view->listView()->viewport()->mapToGlobal(PatchListItemView::informationButtonRect(rowRect("Sprite")).bottomLeft());
    // Compared in screen coordinates because the popover is a window of its own.
    EXPECT_GE(popover->geometry().top(), buttonBottom.y());
    popover->close();
    endTurns();
    // The view has let go of the popover by now, so the local pointer must not be used any more.
    EXPECT_EQ(view->descriptionPopover(), nullptr);
}

TEST_F(PatchLibraryListViewTest, ALongDescriptionWrapsWithinItsFrame)
{
    // 43 characters repeated 12 times make 516, far too many for one line of 300 pixels.
    const QString description = QString("A long description of what the patch does. ").repeated(12);
    PatchDescriptionPopover popover(description);
    // The popover is never shown, so its layout has to be applied by hand before the label is
    // measured.
    popover.adjustSize();
    const QLabel* text = popover.findChild<QLabel*>();
    ASSERT_TRUE(text);
    // Markup in a description appears as typed.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_LE(text->width(), 300);
    EXPECT_EQ(text->height(), 100);
    EXPECT_TRUE(text->wordWrap());

    PatchDescriptionPopover brief("Short.");
    brief.adjustSize();
    // The width follows the text up to the limit, so a short description gets a narrower label.
    EXPECT_LT(brief.findChild<QLabel*>()->width(), 300);
}

TEST_F(PatchLibraryListViewTest, ADragStartedOnARowCarriesTheItemOfItsType)
{
    // From the name, and from the blank area right of it.
    const QRect imageLoader = rowRect("Image Loader");
    // Comparing an optional with a string succeeds only if it holds a value, so each of these
    // checks also proves that a drag began.
    EXPECT_EQ(dragFrom(PatchListItemView::nameRect(imageLoader, true).topLeft() + QPoint(4, 8)), "teskComposer.patch.imageloader");
    const QRect lfo = rowRect("LFO");
    // Ten pixels left of the button, as a press on the button itself would not belong to the row.
    EXPECT_EQ(dragFrom(PatchListItemView::informationButtonRect(lfo).topLeft() + QPoint(-10, 8)), "teskComposer.patch.lfo");
    // A name without class drags an item with an empty identifier.
    EXPECT_EQ(dragFrom(rowRect("Orphan").topRight() + QPoint(-10, 8)), QString());
}

TEST_F(PatchLibraryListViewTest, ModelDragsCopies)
{
    PatchLibraryModel* model = view->model();
    EXPECT_EQ(model->supportedDragActions(), Qt::CopyAction);
    EXPECT_EQ(model->mimeTypes(), QStringList{"application/x-tesk-composer.patch"});
    EXPECT_TRUE(model->flags(model->index(0)).testFlag(Qt::ItemIsDragEnabled));
    // Without rows there is nothing to carry, and a null result keeps a view from starting a drag.
    EXPECT_EQ(model->mimeData({}), nullptr);
}

TEST(ScrollViewCleaner, TheEnclosingScrollAreaDrawsNoBackground)
{
    ensureApplication();
    QScrollArea area;
    auto* content = new QWidget();
    auto* row = new QWidget(content);
    // The area takes ownership of the content, and the content owns the row, so neither is deleted
    // here.
    area.setWidget(content);
    // Establishes the starting state, without which the final check could pass with nothing done.
    ASSERT_TRUE(area.viewport()->autoFillBackground());
    EXPECT_EQ(ScrollViewCleaner::enclosingScrollArea(row), &area);
    ScrollViewCleaner::clean(row);
    EXPECT_TRUE(area.viewport()->autoFillBackground()) << "the change waits for the next turn";
    endTurns();
    EXPECT_FALSE(area.viewport()->autoFillBackground());

    QListView list;
    // A list view is a scroll area itself, so the cleaner has to accept the area as well as a
    // widget inside one.
    ScrollViewCleaner::clean(&list);
    endTurns();
    EXPECT_FALSE(list.viewport()->autoFillBackground());

    QWidget alone;
    EXPECT_EQ(ScrollViewCleaner::enclosingScrollArea(&alone), nullptr);
    // With no area around the widget, or no widget at all, there is nothing to clean. The turn
    // that follows lets any work put off by these calls run inside this test.
    ScrollViewCleaner::clean(&alone);
    ScrollViewCleaner::clean(nullptr);
    endTurns();
}

TEST(EditorIcons, TheBundledIconsDraw)
{
    ensureApplication();
    for (const char* symbol : {"magnifyingglass", "multiply.circle.fill"}) {
        const QIcon icon = EditorIcons::bundledIcon(symbol);
        ASSERT_FALSE(icon.isNull()) << symbol;
        const QImage image = icon.pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull()) << symbol << ": is the SVG icon engine installed?";
        // An icon can be valid and still render blank, so the scan looks for one pixel that is not
        // fully transparent and stops at the first.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = image.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(drawn) << symbol;
        EXPECT_FALSE(EditorIcons::icon(symbol).isNull()) << symbol;
    }
    // An unknown symbol gives a null icon, which callers can test for.
    EXPECT_TRUE(EditorIcons::bundledIcon("no.such.symbol").isNull());
}

} // namespace
