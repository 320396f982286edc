// The note on the canvas: its look (size, colour, text in the palette's ink), its text edited in
// place as plain text, its grip resizing it with the top-left corner fixed, and the action
// button that opens its inspector.

#include "TKCanvasTestSupport.h"

#include "Canvas/NodeActionButton.h"
#include "Canvas/NotePatchView.h"
#include "Canvas/NoteResizeGrip.h"
#include "Canvas/NoteTextItem.h"
#include "Inspectors/TKPatchNoteInspectorView.h"

#include "Patches/Editor/TKPatchNote.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsSceneHoverEvent>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;

// Each test adds notes to the root patch, builds the view with makeView and compares three things:
// the stored note, the item showing it and, where it matters, the undo manager or the controller.
// Input arrives as mouse events sent to the viewport, as edits on the text item's document, or as
// calls on the controller. Changes reach the items through the event loop, so settle stands
// between most changes and the checks on them. The palette belongs to the whole application, and
// the fixture puts it back after every test.
class NotePatchViewTest : public CanvasFixture {
protected:
    void TearDown() override
    {
        // Without this, a dark or light palette set by one test would stay for the tests that run
        // after it in the same process.
        QApplication::setPalette(m_originalPalette);
        CanvasFixture::TearDown();
    }

    std::shared_ptr<TKPatchNote> addNote(const QPointF& position)
    {
        auto note = std::make_shared<TKPatchNote>();
        note->setPosition(position);
        root()->addSubnode(note);
        return note;
    }

    // Needs makeView first. The result is null when the patch has no item or an item of another
    // type. Callers look the item up again after a change that might have replaced it.
    NotePatchView* noteView(const std::shared_ptr<TKPatchNote>& note) const
    {
        return dynamic_cast<NotePatchView*>(view->itemForPatch(note.get()));
    }

    void setAppearance(EditorColors::Appearance appearance)
    {
        // Starts from the saved palette each time, so switches don't add up. Only the Window
        // colour differs, a grey of 30 or 240, and that alone has to decide the appearance.
        QPalette palette = m_originalPalette;
        palette.setColor(QPalette::Window, appearance == EditorColors::Appearance::dark ? QColor(30, 30, 30)
                                                                                          : QColor(240, 240, 240));
        QApplication::setPalette(palette);
        settle();
    }

    // A pointer move without a button, as hovering makes.
    void hover(const QPointF& viewportPoint)
    {
        QMouseEvent event(QEvent::MouseMove, viewportPoint, view->viewport()->mapToGlobal(viewportPoint), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers at once and bypasses the window system, so the real pointer's place
        // doesn't matter.
        QCoreApplication::sendEvent(view->viewport(), &event);
        settle();
    }

    // The scene takes focus as it does in an active window.
    void activateScene()
    {
        // A graphics scene gives an item keyboard focus only while it is active, which a test
        // window may never become by itself.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(view->scene(), &activate);
    }

    // Read when the fixture is constructed, before SetUp and the test body can change the palette.
    QPalette m_originalPalette = QApplication::palette();
};

TEST_F(NotePatchViewTest, NewNoteShowsItsDefaultsInThePalettesInk)
{
    makeView();
    // "Add Note" at the centre of the visible area.
    for (QAction* action : view->contextMenuActions()) {
        // Triggers the action directly, without opening a menu. The size check below then proves
        // that exactly one patch was added, which also makes front() valid.
        if (action->text() == QStringLiteral("Add Note"))
            action->trigger();
    }
    settle();
    ASSERT_EQ(root()->subnodes().size(), 1u);
    const auto note = std::dynamic_pointer_cast<TKPatchNote>(root()->subnodes().front());
    ASSERT_NE(note, nullptr);
    NotePatchView* item = noteView(note);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shownSize(), QSizeF(150, 150));
    // A note's position is its centre, not its corner. The resize test depends on this.
    EXPECT_EQ(item->sceneBoundingRect().center(), note->position());
    const TKColor c = TKPatchNote::defaultColor();
    EXPECT_EQ(item->fillColor(), QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
    EXPECT_EQ(item->textItem()->toPlainText(), QStringLiteral("Empty Note (click to edit)"));

    struct Case {
        EditorColors::Appearance appearance;
        QColor ink;
    };
    // The palette changes while the note is already shown, so the ink has to follow the change and
    // not just be right at creation.
    for (const Case& testCase : {Case{EditorColors::Appearance::dark, Qt::white}, Case{EditorColors::Appearance::light, Qt::black}}) {
        SCOPED_TRACE(testCase.ink.name().toStdString());
        setAppearance(testCase.appearance);
        EXPECT_EQ(item->textItem()->defaultTextColor(), testCase.ink);
    }

}

TEST_F(NotePatchViewTest, SelectionAndDebugModeFrameTheNoteAsAnyNode)
{
    const auto note = addNote(QPointF(300, 200));
    makeView();
    NotePatchView* item = noteView(note);
    const QRectF frame = item->sceneBoundingRect();
    // In the grip's row, left of the grip: the note's own colour over what the node draws.
    const QPoint sample = view->mapFromScene(QPointF(frame.left() + 20, frame.bottom() - 5));
    // Grabs the painted viewport anew at each call, so comparing two results shows whether the
    // drawing changed, whatever the items report about themselves.
    const auto shown = [&] { return view->viewport()->grab().toImage().pixelColor(sample); };
    const QColor plain = shown();
    EXPECT_FALSE(item->selectionBorder()->isVisible());
    EXPECT_TRUE(frame.contains(item->border()->mapRectToScene(item->border()->rect())));

    controller->undoable_selectPatchExclusively(note);
    settle();
    EXPECT_TRUE(item->selectionBorder()->isVisible());
    // Inside the frame, over the text.
    EXPECT_TRUE(frame.contains(item->selectionBorder()->mapRectToScene(item->selectionBorder()->boundingRect())));
    // The higher z value draws the selection border over the text, which would otherwise cover it
    // where the two overlap.
    EXPECT_GT(item->selectionBorder()->zValue(), item->textItem()->zValue());
    controller->undoable_clearSelection();
    settle();
    EXPECT_FALSE(item->selectionBorder()->isVisible());

    controller->setDebugMode(true);
    settle();
    // Only a difference from the plain colour is asked for. The exact mix depends on the note's
    // colour and on what debug mode draws.
    EXPECT_NE(shown(), plain);
    controller->setDebugMode(false);
    settle();
    EXPECT_EQ(shown(), plain);
}

TEST_F(NotePatchViewTest, TextEditsAreStoredPlainWithoutUndo)
{
    const auto note = addNote(QPointF(300, 200));
    makeView();
    NoteTextItem* text = noteView(note)->textItem();
    // The baseline for all rows: an edit must leave the undo step count as it is and yet mark the
    // document as changed. markSaved isn't repeated in the loop, so the first row is the one that
    // shows the flag being raised.
    undoManager->markSaved();
    const size_t steps = undoManager->undoStepCount();

    struct Case {
        const char* name;
        std::function<void(QTextCursor&)> edit;
        QString stored;
    };
    const Case cases[] = {
        {"typed", [](QTextCursor& cursor) { cursor.insertText(QStringLiteral("Hello")); }, QStringLiteral("Hello")},
        // Rich text pasted or dropped in is kept as its plain text, without its formatting.
        {"rich", [](QTextCursor& cursor) { cursor.insertHtml(QStringLiteral("<b>Bold</b> <i>move</i>")); },
         QStringLiteral("Bold move")},
        {"lines", [](QTextCursor& cursor) { cursor.insertText(QStringLiteral("one\ntwo")); }, QStringLiteral("one\ntwo")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QTextCursor cursor(text->document());
        // Selecting the whole document makes each edit replace the text of the row before.
        // Otherwise "Bold move" would be stored with "Hello" still beside it.
        cursor.select(QTextCursor::Document);
        testCase.edit(cursor);
        settle();
        EXPECT_EQ(note->titleString(), testCase.stored);
        EXPECT_EQ(text->toPlainText(), testCase.stored);
        // Plain text can't reveal leftover formatting, so this walks the document itself: each
        // block is a paragraph, each fragment a run of characters in one format.
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                EXPECT_NE(fragment.fragment().charFormat().fontWeight(), QFont::Bold);
                EXPECT_FALSE(fragment.fragment().charFormat().fontItalic());
            }
        }
        // The settings keep the text alone.
        EXPECT_EQ(note->stateDictionary()->find(TKPatchNote::TitleStringSettingsKey)->string(), testCase.stored);
        EXPECT_EQ(undoManager->undoStepCount(), steps);
        EXPECT_TRUE(undoManager->hasUnsavedChanges());
    }

    // A change of the note from elsewhere shows; showing it is no edit.
    undoManager->markSaved();
    // Showing the new title changes the text item's document just as typing does. If that were
    // taken for an edit, it would be written back and the flag cleared above would be set again.
    note->setTitleString(QStringLiteral("From a file"));
    settle();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("From a file"));
    EXPECT_FALSE(undoManager->hasUnsavedChanges());
}

TEST_F(NotePatchViewTest, TextHasATranslucentWhiteBackgroundWhileFocused)
{
    const auto note = addNote(QPointF(300, 200));
    makeView();
    activateScene();
    NoteTextItem* text = noteView(note)->textItem();
    // Without focus the text has the note's own fill colour, so the text area doesn't stand out
    // from the rest of the note.
    EXPECT_EQ(text->currentBackground(), noteView(note)->fillColor());
    text->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(text->hasFocus());
    EXPECT_EQ(text->currentBackground(), QColor::fromRgbF(1, 1, 1, 0.3f));
    text->clearFocus();
    EXPECT_EQ(text->currentBackground(), noteView(note)->fillColor());
}

TEST_F(NotePatchViewTest, GripResizesWithTheTopLeftFixedAndOnlyThatNoteShowsIt)
{
    const auto resized = addNote(QPointF(300, 200));
    const auto other = addNote(QPointF(600, 200));
    makeView();
    struct Case {
        double zoom;
        QPointF pull; // graph units
        QSizeF size;
    };
    // From 150 x 150, a pull of (50, 30) gives 200 x 180. A pull of (-200, -200) would give -50 in
    // both directions, so the width is held at 100 and the height at 40. Pulls are in graph units,
    // so zoom must not alter the result: at zoom 2 the same pull covers twice the viewport
    // distance.
    const Case cases[] = {
        {1, {50, 30}, {200, 180}},
        {2, {50, 30}, {200, 180}},
        // Up and left past the limits: 100 x 40 and no less.
        {1, {-200, -200}, {100, 40}},
        {0.5, {-200, -200}, {100, 40}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.zoom);
        // Each row starts from the same note, as the row before has stored another size. Keeping
        // the corner fixed also moves the centre: growing to 200 x 180 takes it from (300, 200) to
        // (325, 215), so the position is reset too.
        resized->setWidth(150);
        resized->setHeight(150);
        resized->setPosition(QPointF(300, 200));
        controller->setZoomFactor(testCase.zoom);
        settle();
        NotePatchView* item = noteView(resized);
        // With the centre at (300, 200) and a side of 150, this is (225, 125) in every row.
        const QPointF topLeft = item->sceneBoundingRect().topLeft();
        const QPointF grip = item->grip()->sceneBoundingRect().center();

        mouse(QEvent::MouseButtonPress, toViewport(grip));
        // Two moves show that the size follows the whole distance from the press. Adding up the
        // distance of each move instead would count (25, 15) and then (50, 30), ending at 225 x
        // 195 in the first row.
        mouse(QEvent::MouseMove, toViewport(grip + testCase.pull / 2));
        mouse(QEvent::MouseMove, toViewport(grip + testCase.pull));
        settle();
        // Pending: shown on the resized note only, its corner in place, nothing stored yet.
        EXPECT_EQ(item->shownSize(), testCase.size);
        EXPECT_EQ(item->sceneBoundingRect().topLeft(), topLeft);
        // The second note would change as well if the pending size were applied to all notes and
        // not just to the one being dragged.
        EXPECT_EQ(noteView(other)->shownSize(), QSizeF(150, 150));
        EXPECT_EQ(QSizeF(resized->width(), resized->height()), QSizeF(150, 150));
        // The grip follows the pending corner.
        EXPECT_EQ(item->grip()->sceneBoundingRect().bottomRight(),
                  item->sceneBoundingRect().bottomRight() - QPointF(NoteResizeGrip::padding, NoteResizeGrip::padding));

        mouse(QEvent::MouseButtonRelease, toViewport(grip + testCase.pull));
        settle();
        EXPECT_EQ(QSizeF(resized->width(), resized->height()), testCase.size);
        // Looked up again after the release, so the stored size is checked on whichever item now
        // shows the note.
        EXPECT_EQ(noteView(resized)->shownSize(), testCase.size);
        EXPECT_EQ(noteView(resized)->sceneBoundingRect().topLeft(), topLeft);
        // The drag has to end with the button. A state left over from it would carry into the next
        // row.
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
    }
}

TEST_F(NotePatchViewTest, GripStrokesAreThreeDiagonals)
{
    const QPainterPath path = NoteResizeGrip::handlePath(QRectF(0, 0, 11, 11));
    // Three strokes of one moveTo and one lineTo each make six elements.
    ASSERT_EQ(path.elementCount(), 6);
    // Listed in pairs of start and end. Each stroke runs from the right edge (x = 11) to the
    // bottom edge (y = 11), and its start is as far down as its end is across: 0, then about 3.67,
    // then 7.26. The strokes therefore get shorter towards the bottom right corner.
    const QPointF expected[] = {{11, 0}, {0, 11}, {11, 11.0 / 3}, {11.0 / 3, 11}, {11, 11 * 0.66}, {11 * 0.66, 11}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(path.elementAt(i).x, expected[i].x());
        EXPECT_DOUBLE_EQ(path.elementAt(i).y, expected[i].y());
        EXPECT_EQ(path.elementAt(i).isMoveTo(), i % 2 == 0);
    }
}

TEST_F(NotePatchViewTest, ActionButtonShowsOnHoverAndOpensTheInspector)
{
    const auto note = addNote(QPointF(300, 200));
    makeView();
    NotePatchView* item = noteView(note);
    ASSERT_TRUE(item->hasInspector());
    NodeActionButton* button = item->actionButton();
    ASSERT_NE(button, nullptr);
    // The button has its place in the scene even while hidden, so its centre can be taken before
    // the first hover.
    const QPointF buttonCentre = button->mapToScene(button->boundingRect().center());
    const QPointF away = item->sceneBoundingRect().bottomRight() + QPointF(100, 100);

    EXPECT_FALSE(button->isShown());
    // Hidden, it opens nothing.
    item->showInspector();
    EXPECT_EQ(item->inspectorPopup(), nullptr);

    hover(toViewport(item->sceneBoundingRect().center()));
    EXPECT_TRUE(button->isShown());
    hover(toViewport(away));
    EXPECT_FALSE(button->isShown());

    // The pointer goes to the button first because the button has just been hidden again and has
    // to be shown to be clicked.
    hover(toViewport(buttonCentre));
    mouse(QEvent::MouseButtonPress, toViewport(buttonCentre));
    mouse(QEvent::MouseButtonRelease, toViewport(buttonCentre));
    settle();
    QWidget* popup = item->inspectorPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_NE(popup->findChild<TKPatchNoteInspectorView*>(), nullptr);
    // It stays while the popup is open, the pointer gone or not.
    hover(toViewport(away));
    EXPECT_TRUE(button->isShown());
    popup->close();
    settle();
    // A plain run of the event loop may leave deleteLater requests waiting. This carries them out
    // for all objects, so the closed popup is really gone when the item is asked for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(item->inspectorPopup(), nullptr);
    // The pointer left while the popup held the button visible, so closing the popup has to hide
    // the button without another mouse move.
    EXPECT_FALSE(button->isShown());
}

} // namespace
