// The code editor panels of the Lua, Metal Shader and Mathematical Expression patches: typing
// reaches the patch as plain text and keeps the cursor, the line numbers follow the source and
// mark the error line, the status lines follow the patch, edited texts survive a save, and a
// script's ports that come back during an edit come back with their connections.

#include "TKInspectorTestSupport.h"
#include "TKCodeEditorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Document/Document.h"
#include "Editor/EditorController.h"
#include "Editor/TextEditUndo.h"
#include "Editor/UndoManager.h"
#include "Inspectors/CodeEditors/CodeEditorView.h"
#include "Inspectors/CodeEditors/TKPatchLUAInspectorView.h"
#include "Inspectors/CodeEditors/TKPatchMathematicalExpressionInspectorView.h"
#include "Inspectors/CodeEditors/TKPatchMetalShaderInspectorView.h"
#include "Maker/ZRDisclosureButton.h"
#include "Maker/ZRDisclosureView.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKConnection.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBlock>

#include <functional>

using namespace tkinspectortest;

namespace {

// Drives the code editor panels with key events, a paste and direct edits, then checks both sides:
// the patch's stored text and ports, and the panel's labels and row column. Two tests call the row
// and status formatters on their own, without a panel. A Lua edit reaches the patch at once, but
// its ports follow only after a background run, so those tests wait for luaScriptPending() to
// clear and then drain the event loop before they look. The connection tests share
// WiredScriptPanel, which adds an undo manager and two connections whose loss and return can be
// compared.
class TKCodeEditorInspectorsTest : public ::testing::Test {
protected:
    // Widgets and the clipboard need a running Qt application, so it has to exist before a test
    // body builds its first panel.
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(TKCodeEditorInspectorsTest, RowsOfTheSourceText)
{
    // `first` is the number of the top row, and `errorRow` is on that same scale, not an index
    // into the source. With first 3, error row 7 on a two-line source matches neither row 3 nor
    // row 4, so no marker appears.
    struct Rows {
        const char* name;
        int64_t first;
        QString source;
        std::optional<int64_t> errorRow;
        bool leadingEmptyLine;
        QString expected;
    };
    // Each row is one marker column, the number and a line break. The marker takes the place of
    // the leading space, so "a\nb\nc" with error row 2 gives " 1", "🔴2", " 3". An empty source
    // still counts as one line, and the leading empty line adds a break but no number.
    const std::vector<Rows> cases = {
        {"empty script", 1, QString(), std::nullopt, false, QStringLiteral(" 1\n")},
        {"empty kernel", 1, QString(), std::nullopt, true, QStringLiteral("\n 1\n")},
        {"final line break makes a last row", 1, QStringLiteral("a\n"), std::nullopt, false, QStringLiteral(" 1\n 2\n")},
        {"shader after a header of three pieces", 3, QStringLiteral("x\ny"), std::nullopt, true, QStringLiteral("\n 3\n 4\n")},
        {"marker right before the error row", 1, QStringLiteral("a\nb\nc"), 2, false, QStringLiteral(" 1\n🔴2\n 3\n")},
        {"error row outside the range", 3, QStringLiteral("a\nb"), 7, true, QStringLiteral("\n 3\n 4\n")},
        {"error row before the range", 3, QStringLiteral("a"), 1, false, QStringLiteral(" 3\n")},
    };
    for (const Rows& row : cases) {
        SCOPED_TRACE(row.name);
        // The line count comes from codeLineCount() rather than from the table, so a case fails if
        // either the counting or the formatting is off. "a\n" has to count as 2 for its expected
        // rows 1 and 2 to appear.
        EXPECT_EQ(codeRowsString(row.first, codeLineCount(row.source), row.errorRow, row.leadingEmptyLine), row.expected);
    }
    // A hundred thousand lines: one row each.
    const QString many = QStringLiteral("x\n").repeated(99999) + QStringLiteral("x");
    // The source holds 99999 breaks and a last line without one, which makes 100000 lines. Every
    // row ends in a break of its own, hence 100000 breaks in the column, one more than in the
    // source.
    const QString rows = codeRowsString(1, codeLineCount(many), 100000);
    EXPECT_EQ(rows.count(QLatin1Char('\n')), 100000);
    EXPECT_TRUE(rows.endsWith(QStringLiteral("🔴100000\n")));
}

TEST_F(TKCodeEditorInspectorsTest, StatusTexts)
{
    EXPECT_EQ(TKPatchLUAInspectorView::statusText(std::nullopt), QStringLiteral("🟢 No Error"));
    // An error that is present but empty is a different state from no error at all: the Lua label
    // goes blank for the first and shows the green text for the second.
    EXPECT_EQ(TKPatchLUAInspectorView::statusText(QString()), QString());
    EXPECT_EQ(TKPatchLUAInspectorView::statusText(QStringLiteral("🔴 Line 2: x")), QStringLiteral("🔴 Line 2: x"));
    EXPECT_EQ(TKPatchMathematicalExpressionInspectorView::statusText(std::nullopt), QStringLiteral("🟢 No Error"));
    EXPECT_EQ(TKPatchMathematicalExpressionInspectorView::statusText(QStringLiteral("🔴 bad")), QStringLiteral("🔴 bad"));
    EXPECT_EQ(TKPatchMetalShaderInspectorView::statusTitle(std::nullopt), QStringLiteral("🟢 No Error"));
    // The shader title depends only on whether an error is present. An empty message still reads
    // as a failure here, unlike on the Lua panel, and the message itself goes to a separate label.
    EXPECT_EQ(TKPatchMetalShaderInspectorView::statusTitle(QString()), QStringLiteral("🔴 Compilation Error"));
}

TEST_F(TKCodeEditorInspectorsTest, TypingAScriptAddsItsPortsAndKeepsTheCursor)
{
    const auto lua = makePatch<TKPatchLUA>();
    lua->setLuaScriptString(QStringLiteral("inA = TK_NUMBER\noutResult = TK_NUMBER\nmain = function() outResult = inA end"));
    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    ZRTextView& text = *view->textView();
    EXPECT_EQ(text.text(), lua->luaScriptString());
    EXPECT_EQ(view->rowColumn()->rowsText(), QStringLiteral(" 1\n 2\n 3\n"));

    moveCodeCursorToEnd(text);
    typeCode(text, QStringLiteral("\ninC = TK_NUMBER"));
    // The patch takes the text at once and runs it in the background.
    EXPECT_EQ(lua->luaScriptString(), text.text());
    // Ports and error row belong to the finished run. Checked earlier, they could still be those
    // of the previous text.
    ASSERT_TRUE(processUntil([&] { return !lua->luaScriptPending(); }));
    // Lets queued refreshes reach the panel. This is also the moment when a refresh that wrote the
    // text back into the editor would move the cursor, which the checks below would catch.
    QCoreApplication::processEvents();
    EXPECT_EQ(lua->luaScriptString(), text.text());
    EXPECT_TRUE(lua->luaScriptString().endsWith(QStringLiteral("\ninC = TK_NUMBER")));
    // A port's key is the global's name without its "in" prefix: inA gives A and inC gives C.
    EXPECT_EQ(inputKeys(*lua), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(text.textCursor().position(), text.text().size());
    EXPECT_EQ(view->rowColumn()->rowsText(), QStringLiteral(" 1\n 2\n 3\n 4\n"));
    EXPECT_EQ(view->statusLabel()->text(), QString()); // loaded: an empty error

    // An error on line 2: marked in the column and shown below.
    text.selectAll();
    typeCode(text, QStringLiteral("x = 1\ny = = 2"));
    ASSERT_TRUE(processUntil([&] { return !lua->luaScriptPending(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(lua->errorRow(), 2);
    EXPECT_EQ(view->rowColumn()->rowsText(), QStringLiteral(" 1\n🔴2\n"));
    EXPECT_TRUE(view->statusLabel()->text().startsWith(QStringLiteral("🔴"))) << qPrintable(view->statusLabel()->text());
    EXPECT_EQ(text.textCursor().position(), text.text().size());
}

TEST_F(TKCodeEditorInspectorsTest, PastedRichTextIsStoredPlainAndRecoloured)
{
    const auto lua = makePatch<TKPatchLUA>();
    // Starting from an empty script makes the pasted text the entire script, so the comparison
    // below is exact.
    lua->setLuaScriptString(QString());
    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    auto* mime = new QMimeData();
    // Both flavours are offered, so the editor has to choose the plain one. Had it taken the HTML,
    // the italic on "x" would show up in the character format checked below.
    mime->setHtml(QStringLiteral("<b style=\"color:#00ff00\">if</b> <i>x</i>"));
    mime->setText(QStringLiteral("if x"));
    // The clipboard takes ownership of the mime data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    moveCodeCursorToEnd(*view->textView());
    QTest::keyClick(view->textView(), Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(lua->luaScriptString(), QStringLiteral("if x"));
    // The document holds no pasted format: "x" is in the plain format, the colours are layout runs.
    const QTextBlock block = view->textView()->document()->firstBlock();
    QTextCursor atX(block);
    // A cursor's charFormat() describes the character before it. In "if x" the x is at index 3, so
    // position 4 is the one that reads its format.
    atX.setPosition(4);
    EXPECT_FALSE(atX.charFormat().font().italic());
    // Layout formats are drawn over the text without being part of the document. Finding runs here
    // shows the colouring is applied while the stored characters stay unformatted.
    const QList<QTextLayout::FormatRange> runs = block.layout()->formats();
    EXPECT_FALSE(runs.isEmpty());
}

TEST_F(TKCodeEditorInspectorsTest, TypingIntoARowColumnChangesNothing)
{
    const auto lua = makePatch<TKPatchLUA>();
    const auto view = inspectorFor<TKPatchLUAInspectorView>(lua);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    CodeRowColumn& rows = *view->rowColumn();
    const QString script = lua->luaScriptString();
    const QString before = rows.rowsText();
    EXPECT_EQ(rows.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(rows.testAttribute(Qt::WA_TransparentForMouseEvents));
    // QTest hands the keys straight to the widget it is given, whatever the focus policy says. The
    // column therefore has to ignore digits and Return itself; being unfocusable is not enough to
    // pass.
    typeCode(rows, QStringLiteral("42\n7"));
    QCoreApplication::processEvents();
    EXPECT_EQ(rows.rowsText(), before);
    EXPECT_EQ(lua->luaScriptString(), script);
}

TEST_F(TKCodeEditorInspectorsTest, MetalShaderNumbersOnFromTheHeaderAndShowsItsCompileStatus)
{
    const auto metal = makePatch<TKPatchMetalShader>();
    const auto view = inspectorFor<TKPatchMetalShaderInspectorView>(metal);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_FALSE(view->includesDisclosure()->isExpanded());
    EXPECT_FALSE(view->statusDisclosure()->isExpanded());
    EXPECT_TRUE(view->includesView()->isReadOnly());
    const QString includes = TKPatchMetalShader::includesString();
    EXPECT_EQ(view->includesView()->toPlainText(), includes);
    // The header's last piece shares its row with the shader's first line. A header "a\nb\n" has 3
    // pieces: its own column shows rows 1 and 2, and the shader starts at 3.
    const int64_t pieces = codeLineCount(includes);
    EXPECT_EQ(view->includesRowColumn()->rowsText(), codeRowsString(1, pieces - 1, std::nullopt));
    EXPECT_EQ(view->rowColumn()->firstRow(), pieces);
    // The shader column opens with an empty line before its first number, so the text starts with
    // a break and not with the number.
    EXPECT_TRUE(view->rowColumn()->rowsText().startsWith(QStringLiteral("\n ") + QString::number(pieces) + QStringLiteral("\n")));

    // Typing goes to the patch at once; the cursor stays.
    ZRTextView& text = *view->textView();
    moveCodeCursorToEnd(text);
    typeCode(text, QStringLiteral("\n// tail"));
    QCoreApplication::processEvents();
    EXPECT_EQ(metal->metalShaderCodeString(), text.text());
    EXPECT_TRUE(metal->metalShaderCodeString().endsWith(QStringLiteral("\n// tail")));
    EXPECT_EQ(text.textCursor().position(), text.text().size());

    // A failed compile: title, body, red border and the marker on the row the compiler names.
    QString broken = TKPatchMetalShader::defaultSource();
    // Relies on the default source containing exactly this expression. If that source changes and
    // the text is no longer found, nothing is replaced, the shader compiles and the assertion on
    // the compile result stops the test.
    broken.replace(QStringLiteral("inColor.rgb * 12.92;"), QStringLiteral("undeclaredName;"));
    metal->setMetalShaderCodeString(broken);
    // The return value is the error: present after a failed compile, empty after a good one. The
    // compile is called directly, so the test need not wait for a frame to trigger it.
    ASSERT_TRUE(metal->compileMetalShaderString().has_value());
    QCoreApplication::processEvents();
    ASSERT_TRUE(metal->error().has_value());
    EXPECT_EQ(view->statusButton()->title(), QStringLiteral("🔴 Compilation Error"));
    EXPECT_EQ(view->errorLabel()->text(), *metal->error());
    EXPECT_EQ(view->statusSection()->borderColor(), TKPatchMetalShaderInspectorView::failedBorderColor());
    // The row counts the header's lines too: the broken line is the shader's 13th.
    ASSERT_EQ(metal->errorRow(), pieces + 12);
    // The shader's first line is row `pieces`, so its 13th is pieces + 13 - 1. With a header of 3
    // pieces the marker would stand at row 15.
    EXPECT_TRUE(view->rowColumn()->rowsText().contains(QStringLiteral("🔴") + QString::number(pieces + 12) + QStringLiteral("\n")));
    EXPECT_EQ(view->rowColumn()->rowsText().count(QStringLiteral("🔴")), 1);

    // A good compile turns it back.
    metal->setMetalShaderCodeString(TKPatchMetalShader::defaultSource());
    ASSERT_FALSE(metal->compileMetalShaderString().has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->statusButton()->title(), QStringLiteral("🟢 No Error"));
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("-"));
    EXPECT_EQ(view->statusSection()->borderColor(), TKPatchMetalShaderInspectorView::compiledBorderColor());
    EXPECT_FALSE(view->rowColumn()->rowsText().contains(QStringLiteral("🔴")));
}

TEST_F(TKCodeEditorInspectorsTest, TypingAnExpressionMakesItsInputs)
{
    const auto expression = makePatch<TKPatchMathematicalExpression>();
    const auto view = inspectorFor<TKPatchMathematicalExpressionInspectorView>(expression);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    ZRTextView& text = *view->textView();
    text.setFocus();
    text.selectAll();
    typeCode(text, QStringLiteral("a + sin(b)"));
    QCoreApplication::processEvents();
    EXPECT_EQ(expression->expressionString(), QStringLiteral("a + sin(b)"));
    // Only free names become inputs: sin is taken as a function, which leaves a and b.
    EXPECT_EQ(inputKeys(*expression), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("🟢 No Error"));
    EXPECT_EQ(text.textCursor().position(), text.text().size());

    // Continues from where the cursor was left, so the text becomes "a + sin(b) +". The missing
    // right-hand operand is the error.
    typeCode(text, QStringLiteral(" +"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(expression->error().has_value());
    EXPECT_EQ(view->statusLabel()->text(), *expression->error());
}

TEST_F(TKCodeEditorInspectorsTest, EditedSourcesSurviveSaveAndReopen)
{
    const auto lua = std::make_shared<TKPatchLUA>();
    const auto metal = std::make_shared<TKPatchMetalShader>();
    const auto expression = std::make_shared<TKPatchMathematicalExpression>();
    const auto composition = compositionOf({lua, metal, expression});
    ASSERT_TRUE(composition);
    // The final line break, the accented letter and the emoji, which takes two UTF-16 units in a
    // QString, are the parts a careless save would drop or change.
    const QString script = QStringLiteral("inX = TK_NUMBER\n-- ünïcode 😀\n");
    const QString shader = TKPatchMetalShader::defaultSource() + QStringLiteral("\n// edited");
    const QString formula = QStringLiteral("x * 2 - y");
    {
        // The panels live only inside this block. By the time the document is saved they are gone,
        // so the texts must come from the patches and not from an open editor.
        const auto luaView = inspectorFor<TKPatchLUAInspectorView>(lua);
        const auto metalView = inspectorFor<TKPatchMetalShaderInspectorView>(metal);
        const auto expressionView = inspectorFor<TKPatchMathematicalExpressionInspectorView>(expression);
        ASSERT_TRUE(luaView && metalView && expressionView);
        // Only the first entry names the tuple type; the braced ones after it are converted to
        // that type, with each panel pointer becoming a plain QWidget.
        for (auto [widget, editor, text] : {std::tuple<QWidget*, ZRTextView*, QString>{luaView.get(), luaView->textView(), script},
                                            {metalView.get(), metalView->textView(), shader},
                                            {expressionView.get(), expressionView->textView(), formula}}) {
            ASSERT_TRUE(showActive(*widget));
            editor->setFocus();
            editor->selectAll();
            QTest::keyClick(editor, Qt::Key_Delete);
            // Inserted as a user's paste: one edit of the whole text.
            editor->insertPlainText(text);
            QCoreApplication::processEvents();
            widget->hide();
        }
    }
    // Checked before saving, so that an edit that never reached its patch is not mistaken for a
    // fault in writing or reading the file.
    ASSERT_EQ(lua->luaScriptString(), script);
    ASSERT_EQ(metal->metalShaderCodeString(), shader);
    ASSERT_EQ(expression->expressionString(), formula);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Document reread;
    // A fatal failure inside a helper only returns from that helper. The wrapper ends the test as
    // well, so `reread` is not used when it was never filled.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("code.tkcomposition")), reread));
    const TKPatch& root = *reread.composition()->rootPatch();
    const auto readLua = subnodeOf<TKPatchLUA>(root);
    const auto readMetal = subnodeOf<TKPatchMetalShader>(root);
    const auto readExpression = subnodeOf<TKPatchMathematicalExpression>(root);
    ASSERT_TRUE(readLua && readMetal && readExpression);
    EXPECT_EQ(readLua->luaScriptString(), script);
    EXPECT_EQ(readMetal->metalShaderCodeString(), shader);
    EXPECT_EQ(readExpression->expressionString(), formula);
}

// ---- Editing a script keeps its connections

namespace {

// Time feeds the script's Time, its Result feeds a sink; a controller with its undo manager shows
// the composition, the panel shows the script.
struct WiredScriptPanel {
    // The scripts are set before the ports are looked up, because at() throws for a key that does
    // not exist yet. If the composition cannot be built, the constructor returns early with
    // `controller` and `view` null, so tests must check `composition` and `view` before using the
    // panel.
    explicit WiredScriptPanel(const QString& script)
    {
        lua->setLuaScriptString(script);
        sink->setLuaScriptString(QStringLiteral("inResult = TK_NUMBER\nfunction main() end"));
        composition = compositionOf({time, lua, sink});
        if (!composition)
            return;
        const TKPatchPtr root = composition->rootPatch();
        root->connect(outputPortOf(*time, TKPatchTime::TimeOutputPortKey), lua->inputPortsByKey().at(QStringLiteral("Time")));
        root->connect(outputPortOf(*lua, QStringLiteral("Result")), sink->inputPortsByKey().at(QStringLiteral("Result")));
        controller = EditorController::make(composition, &undo, nullptr);
        view = inspectorFor<TKPatchLUAInspectorView>(lua);
    }
    ~WiredScriptPanel()
    {
        // The view goes first, while the controller is still working, and only then is the
        // controller shut down. The controller is null when the composition could not be built.
        view.reset();
        if (controller)
            controller->shutdown();
    }
    // Each connection as "source.key -> destination.key #id", sorted.
    QStringList wiring() const
    {
        QStringList lines;
        for (const TKConnectionPtr& c : composition->rootPatch()->connections())
            lines << c->sourcePort()->owner()->id() + QStringLiteral(".") + c->sourcePort()->key() + QStringLiteral(" -> ") +
                         c->destinationPort()->owner()->id() + QStringLiteral(".") + c->destinationPort()->key() +
                         QStringLiteral(" #") + c->id();
        // Sorting makes the comparison independent of the order in which connections are held.
        // Since each line carries the connection's id, equal wiring means the same connections
        // came back, not new ones between the same ports.
        lines.sort();
        return lines;
    }
    // Waits for the script's ports, and for the end of an ended edit.
    bool settle() const
    {
        // With the focus still in the editor an edit may stay open, so only the background run is
        // awaited. Once the focus has left, the edit must also have closed, or the undo checks
        // would come too early.
        const bool settled = processUntil([&] { return !lua->luaScriptPending() && (text()->hasFocus() || !TextEditUndo::isEditing(*lua)); });
        QCoreApplication::processEvents();
        return settled;
    }
    ZRTextView* text() const { return view->textView(); }
    // Puts the cursor right after the first `after` of the text, with the focus, as a click does.
    void placeCursorAfter(const QString& after) const
    {
        text()->setFocus();
        QTextCursor cursor = text()->textCursor();
        // `after` must occur in the text: indexOf() gives -1 otherwise and the cursor lands in the
        // wrong place. For "inTime" the first match is the declaration at index 0, so the cursor
        // goes to 6 and not to the later use inside main.
        cursor.setPosition(int(text()->text().indexOf(after) + after.size()));
        text()->setTextCursor(cursor);
    }

    std::shared_ptr<TKPatchTime> time = std::make_shared<TKPatchTime>();
    std::shared_ptr<TKPatchLUA> lua = std::make_shared<TKPatchLUA>();
    std::shared_ptr<TKPatchLUA> sink = std::make_shared<TKPatchLUA>();
    std::shared_ptr<TKComposition> composition;
    // Declared before `controller`, which is given its address, so it is destroyed after the
    // controller.
    UndoManager undo;
    std::shared_ptr<EditorController> controller;
    std::unique_ptr<TKPatchLUAInspectorView> view;
};

// Makes an input Time and an output Result. The output's declaration is last and has no final
// break, so a test can leave it half typed or extend it at the very end of the text.
const QString kWiredScript = QStringLiteral("inTime = TK_NUMBER\nfunction main() outResult = inTime end\noutResult = TK_NUMBER");

} // namespace

TEST_F(TKCodeEditorInspectorsTest, EditingAScriptKeepsTheConnectionsOfPortsThatComeBack)
{
    using Keys = std::function<void(WiredScriptPanel&)>;
    struct Row {
        const char* name;
        // Typed one after the other, the script's ports made after each; the first makes `vanishes` go.
        std::vector<Keys> phases;
        QString vanishes;
    };
    const auto backspace = [](WiredScriptPanel& panel) { QTest::keyClick(panel.text(), Qt::Key_Backspace); };
    // The returned function runs long after this call, so it keeps its own copy of the keys.
    const auto type = [](const QString& keys) { return [keys](WiredScriptPanel& panel) { typeCode(*panel.text(), keys); }; };
    // Follow the first case: a backspace turns inTime into inTim, so the port Time goes, and
    // typing "e" brings it back. The phases of a case must add up to the original script, since
    // the text is compared with it at the end.
    const std::vector<Row> rows = {
        {"one character removed and retyped",
         {[&](WiredScriptPanel& panel) {
              panel.placeCursorAfter(QStringLiteral("inTime"));
              backspace(panel);
          },
          type(QStringLiteral("e"))},
         QStringLiteral("Time")},
        {"all retyped ending in the same output",
         {[](WiredScriptPanel& panel) {
              panel.text()->setFocus();
              panel.text()->selectAll();
              // Leaves off the last 8 characters, so the script stops at "outResult = T". Time is
              // declared again by then and only Result is missing.
              typeCode(*panel.text(), kWiredScript.left(kWiredScript.size() - QStringLiteral("K_NUMBER").size()));
          },
          type(QStringLiteral("K_NUMBER"))},
         QStringLiteral("Result")},
        {"a port renamed and back",
         {[&](WiredScriptPanel& panel) {
              panel.placeCursorAfter(QStringLiteral("inTime"));
              typeCode(*panel.text(), QStringLiteral("r"));
          },
          backspace},
         QStringLiteral("Time")},
        {"a syntax error between",
         {[&](WiredScriptPanel& panel) {
              panel.placeCursorAfter(QStringLiteral("inTime"));
              // Gives inTim. The next phase makes the line "inTim = = TK_NUMBER", which does not
              // parse, and the last one takes the two extra characters away and restores the "e".
              backspace(panel);
          },
          type(QStringLiteral(" =")),
          [&](WiredScriptPanel& panel) {
              backspace(panel);
              backspace(panel);
              typeCode(*panel.text(), QStringLiteral("e"));
          }},
         QStringLiteral("Time")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WiredScriptPanel panel(kWiredScript);
        ASSERT_TRUE(panel.composition && panel.view);
        ASSERT_TRUE(showActive(*panel.view));
        const QStringList before = panel.wiring();
        ASSERT_EQ(before.size(), 2);

        for (size_t phase = 0; phase < row.phases.size(); ++phase) {
            row.phases[phase](panel);
            ASSERT_TRUE(panel.settle());
            if (phase == 0) {
                // The fault this guards against: the port is gone, and its connection with it.
                EXPECT_FALSE(panel.lua->inputPortsByKey().count(row.vanishes) || panel.lua->outputPortsByKey().count(row.vanishes));
                // Exactly one of the two connections goes; the one on the untouched port has to
                // stay in place throughout.
                EXPECT_EQ(panel.wiring().size(), 1);
            }
        }
        EXPECT_EQ(panel.lua->luaScriptString(), kWiredScript);
        EXPECT_EQ(panel.wiring(), before);

        // The edit ends with nothing lost: no step, and the file has both connections.
        panel.text()->clearFocus();
        ASSERT_TRUE(panel.settle());
        EXPECT_FALSE(TextEditUndo::isEditing(*panel.lua));
        // A step is due only when the edit ends with a loss. Here text and wiring equal the
        // starting state, so the undo menu stays empty.
        EXPECT_FALSE(panel.undo.canUndo()) << panel.undo.undoMenuItemTitle().toStdString();
        EXPECT_EQ(panel.wiring(), before);

        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        Document reread;
        ASSERT_NO_FATAL_FAILURE(saveAndReadBack(panel.composition, dir.filePath(QStringLiteral("wired.tkcomposition")), reread));
        EXPECT_EQ(reread.composition()->rootPatch()->connections().size(), 2u);
    }
}

TEST_F(TKCodeEditorInspectorsTest, APortRemovedWhenTheEditEndsIsOneUndoFromComingBack)
{
    WiredScriptPanel panel(kWiredScript);
    ASSERT_TRUE(panel.composition && panel.view);
    ASSERT_TRUE(showActive(*panel.view));
    const QStringList before = panel.wiring();
    // The search text includes " = ", so only the declaration changes; the use of inTime inside
    // main keeps its name, just as after the single backspace below.
    const QString edited = QString(kWiredScript).replace(QStringLiteral("inTime = "), QStringLiteral("inTim = "));

    panel.placeCursorAfter(QStringLiteral("inTime"));
    QTest::keyClick(panel.text(), Qt::Key_Backspace);
    ASSERT_TRUE(panel.settle());
    // Result's connection is the one left, as only the Time port was renamed away.
    EXPECT_EQ(panel.wiring().size(), 1);
    EXPECT_FALSE(panel.undo.canUndo()) << "nothing is lost while the edit goes on";

    // Ends with the focus leaving: one step, named after the edit.
    panel.text()->clearFocus();
    ASSERT_TRUE(panel.settle());
    // The step may be recorded a little after the edit has closed, so its arrival is awaited
    // rather than assumed.
    ASSERT_TRUE(processUntil([&] { return panel.undo.canUndo(); }));
    EXPECT_EQ(panel.undo.undoMenuItemTitle(), QStringLiteral("Undo Edit Script"));
    EXPECT_EQ(panel.undo.undoStepCount(), 1u);

    // Undo: the text and the connection come back (once the script's ports are made again).
    for (int round = 0; round < 2; ++round) {
        // The second round starts from the state redo left behind, so it catches a step that works
        // once but does not restore its own starting point.
        SCOPED_TRACE(round);
        ASSERT_TRUE(panel.undo.undo());
        ASSERT_TRUE(panel.settle());
        EXPECT_EQ(panel.lua->luaScriptString(), kWiredScript);
        EXPECT_EQ(panel.wiring(), before);
        EXPECT_EQ(panel.undo.redoMenuItemTitle(), QStringLiteral("Redo Edit Script"));
        ASSERT_TRUE(panel.undo.redo());
        ASSERT_TRUE(panel.settle());
        EXPECT_EQ(panel.lua->luaScriptString(), edited);
        EXPECT_EQ(panel.wiring().size(), 1);
    }

    // Saving ends an edit under way the same way.
    panel.placeCursorAfter(QStringLiteral("outResult = TK_NUMBER"));
    // Turns the type into TK_NUMBERX, which declares no output. Time's connection is already
    // missing after the last redo, so losing Result's leaves none.
    typeCode(*panel.text(), QStringLiteral("X"));
    ASSERT_TRUE(panel.settle());
    EXPECT_EQ(panel.wiring().size(), 0);
    // Taken while the edit is still open, so that the one step added by saving can be told from
    // those already there.
    const size_t steps = panel.undo.undoStepCount();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(panel.composition, dir.filePath(QStringLiteral("saved.tkcomposition")), reread));
    EXPECT_EQ(reread.composition()->rootPatch()->connections().size(), 0u);
    // The focus never left the editor, so this step can only come from the save closing the edit.
    ASSERT_TRUE(processUntil([&] { return panel.undo.undoStepCount() == steps + 1; }));
    EXPECT_FALSE(TextEditUndo::isEditing(*panel.lua));
    ASSERT_TRUE(panel.undo.undo());
    ASSERT_TRUE(panel.settle());
    // Undoing the save's step brings back Result's connection only. Time's belongs to the earlier
    // step, which stays applied, so the count is 1 and not 2.
    EXPECT_EQ(panel.wiring().size(), 1);
    EXPECT_EQ(panel.lua->outputPortsByKey().count(QStringLiteral("Result")), 1u);
}
