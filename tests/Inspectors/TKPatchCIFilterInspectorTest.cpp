// The kernel editor of the Core Image Filter: its rows (under an empty first line, never marked),
// its status line and the mapping back from a status text, typing a kernel, a save, and the
// connections of inputs that come back during an edit.

#include "TKInspectorTestSupport.h"
#include "TKCodeEditorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Document/Document.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "Inspectors/CodeEditors/CodeEditorView.h"
#include "Inspectors/CodeEditors/CoreImageKernelEditorView.h"
#include "Inspectors/CodeEditors/TKPatchCIFilterInspectorView.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "TKConnection.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextCursor>
#include <QTemporaryDir>

using namespace tkinspectortest;

namespace {

// Qt widgets can be created only once an application object exists, so SetUp calls
// ensureApplication before each test. The fixture holds no other state; each test builds its own
// patch and view.
class TKPatchCIFilterInspectorTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

// The status line is a text made from a status, and code that has just the text must get the
// status back. The same table is therefore checked in both directions.
TEST_F(TKPatchCIFilterInspectorTest, StatusTextsAndTheirMappingBack)
{
    using Status = TKPatchCIFilter::Status;
    const std::vector<std::pair<Status, QString>> texts = {
        {Status::error, QStringLiteral("🔴 Error")},
        {Status::no_error, QStringLiteral("🟢 No Error")},
        {Status::not_compiled, QStringLiteral("🟠 No Input or Output -> Not compiled")},
    };
    for (const auto& [status, text] : texts) {
        EXPECT_EQ(TKPatchCIFilterInspectorView::statusText(status), text);
        EXPECT_EQ(TKPatchCIFilterInspectorView::statusForText(text), status);
    }
    // A text that matches no entry falls back to no_error, the empty text included. The lower-case
    // "error" shows that the match is exact: a near miss isn't read as an error.
    for (const QString& other : {QString(), QStringLiteral("🔴 error"), QStringLiteral("anything")})
        EXPECT_EQ(TKPatchCIFilterInspectorView::statusForText(other), Status::no_error) << qPrintable(other);
}

// Drives the editor with key events and compares three things after each step: the text in the
// view, the kernel held by the patch and the rows beside the text.
TEST_F(TKPatchCIFilterInspectorTest, TypingAKernelMakesItsInputsAndKeepsTheCursor)
{
    const auto kernel = makePatch<TKPatchCIFilter>();
    const auto view = inspectorFor<TKPatchCIFilterInspectorView>(kernel);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    CoreImageKernelEditorView& editor = *view->editor();
    EXPECT_EQ(editor.textView()->text(), kernel->kernelString());
    // A new patch has not run yet.
    EXPECT_EQ(editor.statusLabel()->text(), QStringLiteral("🟠 No Input or Output -> Not compiled"));

    ZRTextView& text = *editor.textView();
    text.setFocus();
    text.selectAll();
    QTest::keyClick(&text, Qt::Key_Delete);
    QCoreApplication::processEvents();
    // The deletion is in the patch while the text view still has the focus, so the kernel follows
    // each change and doesn't wait for the edit to end.
    EXPECT_EQ(kernel->kernelString(), QString());
    // An empty text still counts as one line, so row 1 stays, below the empty first line of the
    // rows.
    EXPECT_EQ(editor.rowColumn()->rowsText(), QStringLiteral("\n 1\n"));

    // Cleared here so that the flag found set further down must come from the typing and not from
    // the setup of a new patch.
    kernel->setNeedsExecution(false);
    typeCode(text, QStringLiteral("kernel vec4 k(sampler image, float gain)\n{ return sample(image, samplerCoord(image)) * gain; }"));
    QCoreApplication::processEvents();
    EXPECT_EQ(kernel->kernelString(), text.text());
    EXPECT_TRUE(kernel->needsExecutionFlag());
    // The input comes from the parameter list of the typed kernel: "float gain" gives an input
    // with the key "gain".
    EXPECT_TRUE(kernel->inputVariables().contains(QStringLiteral("gain"))) << qPrintable(kernel->inputVariables().join(u','));
    // The text goes from the view to the patch, and the patch's change comes back to the view. If
    // the view then set its text anew, the cursor would leave the end, where the last typed
    // character put it.
    EXPECT_EQ(text.textCursor().position(), text.text().size());
    // Never marked, whatever the text.
    EXPECT_EQ(editor.rowColumn()->rowsText(), QStringLiteral("\n 1\n 2\n"));
    EXPECT_FALSE(editor.rowColumn()->errorRow().has_value());

    // Keys sent to the rows change nothing.
    typeCode(*editor.rowColumn(), QStringLiteral("9"));
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.rowColumn()->rowsText(), QStringLiteral("\n 1\n 2\n"));
    EXPECT_EQ(kernel->kernelString(), text.text());
}

// The view lives in an inner scope and is gone before the save, so what is written can come only
// from the patch.
TEST_F(TKPatchCIFilterInspectorTest, EditedKernelSurvivesSaveAndReopen)
{
    const auto kernel = std::make_shared<TKPatchCIFilter>();
    const auto composition = compositionOf({kernel});
    ASSERT_TRUE(composition);
    // The accented letters and the emoji test the encoding on the way to the file and back. The
    // emoji takes two UTF-16 units in a QString, so handling single units wrongly would show up
    // here.
    const QString source = QStringLiteral("kernel vec4 k(sampler image) // ünïcode 😀\n{ return sample(image, samplerCoord(image)); }");
    {
        const auto view = inspectorFor<TKPatchCIFilterInspectorView>(kernel);
        ASSERT_TRUE(view);
        ASSERT_TRUE(showActive(*view));
        ZRTextView& text = *view->editor()->textView();
        text.setFocus();
        text.selectAll();
        // Inserting over the full selection replaces the kernel the patch started with, so the
        // text equals source with nothing left before or after it.
        text.insertPlainText(source);
        QCoreApplication::processEvents();
    }
    // Separates the two halves of the test: a failure here means that the edit never reached the
    // patch, one further down that the save or the reading lost it.
    ASSERT_EQ(kernel->kernelString(), source);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Document reread;
    // A fatal assertion inside the helper returns from the helper alone. The macro makes it end
    // this test too, before the unread document is used.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("kernel.tkcomposition")), reread));
    const auto read = subnodeOf<TKPatchCIFilter>(*reread.composition()->rootPatch());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kernelString(), source);
}

// Typing in the kernel editor: an input that goes and comes back under the same name keeps its
// connection; one still gone when the editor loses the focus is one undo from coming back.
TEST_F(TKPatchCIFilterInspectorTest, AnInputBackDuringAnEditKeepsItsConnection)
{
    const QString source = QStringLiteral("kernel vec4 k(sampler image, float gain)\n{ return sample(image, samplerCoord(image)) * gain; }");
    const auto time = std::make_shared<TKPatchTime>();
    const auto kernel = makePatch<TKPatchCIFilter>();
    // The source is set before the connection is made, since the "gain" port looked up below
    // exists only through the kernel's parameter list.
    kernel->setKernelString(source);
    const auto composition = compositionOf({time, kernel});
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    // The ID of the connection is kept, not a pointer: a connection that comes back counts as the
    // same one if its ID is the same.
    const QString id = root->connect(outputPortOf(*time, TKPatchTime::TimeOutputPortKey), kernel->inputPortsByKey().at(QStringLiteral("gain")))->id();
    // Finds the connection that now ends at "gain" by the owner and key of its port, so it also
    // works after the port has been removed and made again. An empty string means that nothing
    // feeds the input.
    const auto feedOfGain = [&]() -> QString {
        for (const TKConnectionPtr& c : root->connections()) {
            if (c->destinationPort()->owner() == kernel && c->destinationPort()->key() == QStringLiteral("gain"))
                return c->id();
        }
        return QString();
    };
    // The controller gets the address of this manager, so the manager is declared first and is
    // destroyed after it.
    UndoManager undo;
    const std::shared_ptr<EditorController> controller = EditorController::make(composition, &undo, nullptr);
    {
        const auto view = inspectorFor<TKPatchCIFilterInspectorView>(kernel);
        ASSERT_TRUE(view);
        ASSERT_TRUE(showActive(*view));
        ZRTextView& text = *view->editor()->textView();
        // Puts the cursor right behind the first place where the given text occurs, which must be
        // present. "float gain" starts at 29 in source and is 10 long, so the cursor goes to 39.
        // It also gives the focus back, which the later call needs after clearFocus.
        const auto cursorAfter = [&](const QString& after) {
            text.setFocus();
            QTextCursor cursor = text.textCursor();
            cursor.setPosition(int(text.text().indexOf(after) + after.size()));
            text.setTextCursor(cursor);
        };

        // "gain" -> "gai" -> "gain"; "gain" -> "gains" -> "gain"; a text that does not parse between.
        cursorAfter(QStringLiteral("float gain"));
        // Removing the "n" leaves a kernel that still parses, now with an input "gai". The "gain"
        // port goes, and its connection with it, until the "n" is typed again.
        QTest::keyClick(&text, Qt::Key_Backspace);
        EXPECT_EQ(feedOfGain(), QString()) << "the input went with its connection";
        typeCode(text, QStringLiteral("n"));
        EXPECT_EQ(feedOfGain(), id);
        typeCode(text, QStringLiteral("s"));
        QTest::keyClick(&text, Qt::Key_Backspace);
        EXPECT_EQ(feedOfGain(), id);
        // The two Backspaces take away "k(", which leaves "kernel vec4 sampler image, ..." without
        // a function name or an opening bracket. Typing the two characters again must bring back
        // both the kernel and the connection.
        cursorAfter(QStringLiteral("kernel vec4 k("));
        QTest::keyClick(&text, Qt::Key_Backspace);
        QTest::keyClick(&text, Qt::Key_Backspace);
        typeCode(text, QStringLiteral("k("));
        EXPECT_EQ(kernel->kernelString(), source);
        EXPECT_EQ(feedOfGain(), id);

        // Losing the focus ends the edit. Text and connections are as they were at its start, so
        // no undo step may appear.
        text.clearFocus();
        QCoreApplication::processEvents();
        EXPECT_FALSE(undo.canUndo()) << "nothing lost, nothing changed";

        // Really removed: one undo brings it back.
        cursorAfter(QStringLiteral("float gain"));
        // The input is now "gain2", and "gain" is still missing when the focus goes. This time the
        // lost connection has to become part of an undo step.
        typeCode(text, QStringLiteral("2"));
        text.clearFocus();
        // The step may be registered a little after the focus is lost, so the test runs events
        // until it is there.
        ASSERT_TRUE(processUntil([&] { return undo.canUndo(); }));
        EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Edit Kernel"));
        EXPECT_EQ(feedOfGain(), QString());
        // A single undo has to restore the text and the connection together, the connection under
        // its old ID.
        ASSERT_TRUE(undo.undo());
        EXPECT_EQ(kernel->kernelString(), source);
        EXPECT_EQ(feedOfGain(), id);
    }
    // Called after the view of the inner scope is gone and while the undo manager still exists.
    controller->shutdown();
}
