// The placeholder's panel: the stored class name and the stored state as rows, over the edge cases
// of stored states and over states from hostile files.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Format/TKTypedStreamTestWriter.h"
#include "Inspectors/DictionaryView.h"
#include "Inspectors/TKPatchGenericInspectorView.h"
#include "TKComposition.h"
#include "TKNativeImporter.h"
#include "TKPatchGeneric.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>

using namespace tkinspectortest;

namespace {

// The rows of the tree in display order, each indented by two spaces per level.
QStringList rowsOf(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex(), int depth = 0)
{
    // Uses one call per level of the tree, which suits the small states compared here. The very
    // deep state further down is counted with a loop instead.
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        rows << QString(depth * 2, QLatin1Char(' ')) + index.data().toString();
        // The children follow their parent at once, which gives the order of a fully opened tree.
        rows += rowsOf(model, index, depth + 1);
    }
    return rows;
}

// Makes the patch by its setters, without a file or a reader, so a test controls exactly what is
// stored.
std::shared_ptr<TKPatchGeneric> placeholder(const QString& type, const TKDictionaryPtr& attributes)
{
    auto patch = std::make_shared<TKPatchGeneric>();
    patch->setOriginalPatchType(type);
    patch->setPatchAttributes(attributes);
    return patch;
}

// The panel as the record's factory builds it.
std::unique_ptr<TKPatchGenericInspectorView> inspectorFor(const TKPatchPtr& patch)
{
    // Going through the registry also tests the entry for the placeholder: a missing definition or
    // panel factory gives null, which the callers assert against.
    const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(patch.get());
    if (!definition || !definition->patchInspectorView)
        return nullptr;
    // The factory gets no parent, so the returned pointer is the one owner of the panel. A panel
    // of another class would make the cast give null.
    return std::unique_ptr<TKPatchGenericInspectorView>(
        qobject_cast<TKPatchGenericInspectorView*>(definition->patchInspectorView(patch, nullptr)));
}

// Wraps the values as one list value, so lists can be nested in the tables: array({true}) is a
// list of one, array({}) an empty list.
TKValue array(std::initializer_list<TKValue> values)
{
    return TKValue(TKMakeArray(values));
}

// Each test here builds a panel, and widgets need the application object first.
class TKPatchGenericInspectorViewTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

// Each case stores a state in a placeholder, opens its panel and compares all rows with the
// expected ones, including their order and depth.
TEST_F(TKPatchGenericInspectorViewTest, RowsOfStoredStates)
{
    // Bytes that hold an archived map are to be shown as that map. The point in it checks a value
    // that is neither text nor number: it appears as {10, 20}.
    const QByteArray archivedMap = TKTypedStreamTestWriter::archive(
        TKValue(TKDictionary::make({{"name", "Blur"}, {"position", QPointF(10, 20)}, {"notes", array({"a"})}})));
    // A valid archive whose content is a string, not a map. Its row shows the length of the bytes,
    // so being readable as an archive isn't enough to be opened.
    const QByteArray archivedString = TKTypedStreamTestWriter::archive(TKValue("not a map"));

    struct Case {
        const char* name;
        TKDictionaryPtr state;
        QStringList rows;
    };
    // Rows are ordered by the character codes of their keys, not by the order given here: "Z" (90)
    // comes before "a" (97), and "é" (233) last. A list shows its count, as in "values" [3]. An
    // element that is a map shows its index alone with its keys below, while other elements carry
    // the key "rootObject".
    const std::vector<Case> cases = {
        {"empty state", TKDictionary::make(), {}},
        {"keys differing in case sort by code, upper case first",
         TKDictionary::make({{"b", 1}, {"B", 2}, {"a", true}, {"A", false}, {"\u00e9", 5}, {"Z", 6}}),
         {R"("A": false)", R"("B": 2)", R"("Z": 6)", R"("a": true)", R"("b": 1)", "\"\u00e9\": 5"}},
        {"nested inputPortStates",
         TKDictionary::make({{"inputPortStates", TKDictionary::make({{"inputY", TKDictionary::make({{"value", 2}})},
                                                                     {"inputX", TKDictionary::make({{"value", 1.5}})}})}}),
         {R"("inputPortStates": )", R"(  "inputX": )", R"(    "value": 1.5)", R"(  "inputY": )", R"(    "value": 2)"}},
        {"a list of three numbers",
         TKDictionary::make({{"values", array({1, 2.5, -3})}}),
         {R"("values" [3]: )", R"(  [0]: "rootObject": 1)", R"(  [1]: "rootObject": 2.5)", R"(  [2]: "rootObject": -3)"}},
        {"list elements that are maps, lists and empty",
         TKDictionary::make({{"mixed", array({TKValue(TKDictionary::make({{"k", "v"}})), array({true}), array({}),
                                              TKValue(TKDictionary::make())})}}),
         {R"("mixed" [4]: )", R"(  [0]: )", R"(    "k": v)", R"(  [1]: "rootObject" [1]: )", R"(    [0]: "rootObject": true)",
          R"(  [2]: "rootObject" [0]: )", R"(  [3]: )"}},
        {"archived bytes are shown as the map they hold",
         TKDictionary::make({{"userInfo", archivedMap}}),
         {R"("userInfo": )", R"(  "name": Blur)", R"(  "notes" [1]: )", R"(    [0]: "rootObject": a)", R"(  "position": {10, 20})"}},
        {"archived map as a list element",
         TKDictionary::make({{"infos", array({archivedMap})}}),
         {R"("infos" [1]: )", R"(  [0]: )", R"(    "name": Blur)", R"(    "notes" [1]: )", R"(      [0]: "rootObject": a)",
          R"(    "position": {10, 20})"}},
        {"other bytes show their length",
         TKDictionary::make({{"blob", QByteArray("\x01\x02\x03\x04\x05", 5)}, {"empty", QByteArray()}, {"string", archivedString},
                             {"list", array({QByteArray("xy")})}}),
         {R"("blob": DATA 5 bytes)", R"("empty": DATA 0 bytes)", R"("list" [1]: )", R"(  [0]: "rootObject": DATA 2 bytes)",
          QStringLiteral("\"string\": DATA %1 bytes").arg(archivedString.size())}},
        {"Booleans and numbers",
         TKDictionary::make({{"no", false}, {"yes", true}, {"int", int64_t(-42)}, {"big", INT64_MAX}, {"half", 0.5},
                             {"float", 0.25f}, {"whole", 3.0}, {"tiny", 1e-7}, {"negativeZero", -0.0}}),
         {R"("big": 9223372036854775807)", R"("float": 0.25)", R"("half": 0.5)", R"("int": -42)", R"("negativeZero": -0)",
          R"("no": false)", R"("tiny": 1e-07)", R"("whole": 3)", R"("yes": true)"}},
        {"strings, markup and dates as they stand",
         TKDictionary::make({{"<b>key</b>", "<img src=\"x.png\">"}, {"when", QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)},
                             {"%1 %2", "%2"}, {"", "empty key"}}),
         {R"("": empty key)", R"("%1 %2": %2)", R"("<b>key</b>": <img src="x.png">)", R"("when": 2001-01-01 00:00:00 +0000)"}},
        {"a stored key named rootObject keeps its row",
         TKDictionary::make({{"rootObject", TKDictionary::make({{"a", 1}})}}),
         {R"("rootObject": )", R"(  "a": 1)"}},
    };

    // Numbers stay locale-free whatever the user's locale.
    const QLocale previous;
    // German writes 2.5 as "2,5", so a row formatted with the default locale would differ from the
    // expected text.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        // One loop runs all cases, so a failure needs the name of its case to be found.
        SCOPED_TRACE(c.name);
        const auto patch = placeholder(QStringLiteral("QCUnknownPatch"), c.state);
        const auto view = inspectorFor(patch);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->originalPatchTypeLabel()->text(), "QCUnknownPatch");
        EXPECT_EQ(rowsOf(*view->dictionaryView()->model()), c.rows);
        // isHidden tells whether the tree itself was hidden, which works although the panel is
        // never shown.
        EXPECT_EQ(view->dictionaryView()->isHidden(), c.rows.isEmpty()) << "an empty state shows nothing below the name";
    }
    // The default locale holds for the whole process, so it is put back for the tests that follow.
    QLocale::setDefault(previous);
}

// The state nests maps and lists in turn, so each kind of container has to be found open.
TEST_F(TKPatchGenericInspectorViewTest, EveryRowStartsOpen)
{
    const auto patch = placeholder(QStringLiteral("QCThing"),
                                   TKDictionary::make({{"a", TKDictionary::make({{"b", array({array({1}), TKValue(TKDictionary::make({{"c", 2}}))})}})}}));
    const auto view = inspectorFor(patch);
    ASSERT_NE(view, nullptr);
    const QAbstractItemModel& model = *view->dictionaryView()->model();
    int open = 0;
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            // Rows without children have nothing to open, so they aren't asked.
            if (model.hasChildren(index)) {
                EXPECT_TRUE(view->dictionaryView()->isExpanded(index)) << qPrintable(index.data().toString());
                ++open;
            }
            visit(index);
        }
    };
    visit(QModelIndex());
    // The rows with children are "a", "b", the inner list [0] and the map [1], which makes four.
    // The count also keeps the test from passing on an empty tree, where nothing would be checked.
    EXPECT_EQ(open, 4);
}

// The panel is already open when the patch changes, so it has to refresh itself.
TEST_F(TKPatchGenericInspectorViewTest, FollowsChangesOfThePlaceholder)
{
    const auto patch = placeholder(QStringLiteral("QCOld"), TKDictionary::make({{"a", 1}}));
    const auto view = inspectorFor(patch);
    ASSERT_NE(view, nullptr);
    patch->setOriginalPatchType(QStringLiteral("QCNew"));
    patch->setPatchAttributes(TKDictionary::make({{"b", 2}}));
    // The change may reach the panel only after events have run, hence the wait. Once the new name
    // shows, the rows must be new as well, with "a" gone.
    ASSERT_TRUE(processUntil([&] { return view->originalPatchTypeLabel()->text() == "QCNew"; }));
    EXPECT_EQ(rowsOf(*view->dictionaryView()->model()), QStringList{R"("b": 2)"});
    // An emptied state hides the tree, as an empty one does when the panel is first opened.
    patch->setPatchAttributes(TKDictionary::make());
    ASSERT_TRUE(processUntil([&] { return view->dictionaryView()->isHidden(); }));
}

TEST_F(TKPatchGenericInspectorViewTest, TextsFromTheFileAreNeverRichText)
{
    // A red image that a rich-text label would load and draw.
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("red.png"));
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(imagePath));
    // The same markup serves as class name, key and value, so both the label and the tree are
    // tested with it.
    const QString markup = QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(imagePath).toString());

    const auto patch = placeholder(markup, TKDictionary::make({{markup, markup}}));
    const auto view = inspectorFor(patch);
    ASSERT_NE(view, nullptr);
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // A QLabel left at its default guesses the format and would take this text for rich text, so
    // the plain format must be set explicitly.
    EXPECT_EQ(view->originalPatchTypeLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->originalPatchTypeLabel()->text(), markup);

    // Looks at what was really painted, which covers the rows of the tree as well as the label. An
    // image drawn from the markup would leave pixels of pure red.
    const QImage shot = view->grab().toImage();
    int redPixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            redPixels += shot.pixelColor(x, y) == QColor(Qt::red);
    }
    EXPECT_EQ(redPixels, 0) << "markup from the file was rendered";
}

// A placeholder read from a composition: the reader keeps the unknown class's name and its state.
TEST_F(TKPatchGenericInspectorViewTest, APlaceholderReadFromAComposition)
{
    const QByteArray userInfo = TKTypedStreamTestWriter::archive(TKValue(TKDictionary::make({{"name", "Old Blur"}})));
    // No patch is known for this class name, so the importer has to make a placeholder and keep
    // both the name and the state.
    const TKDictionaryPtr node = TKDictionary::make(
        {{"key", "unknown"}, {"class", "QCOldBlur"},
         {"state", TKDictionary::make({{"inputPortStates", TKDictionary::make({{"inputRadius", TKDictionary::make({{"value", 4}})}})},
                                      {"userInfo", userInfo}})}});
    TKNativeImporter importer;
    // The smallest composition that holds the node: the nodes are a list inside the state of the
    // root patch.
    const auto composition = importer.convertDictionary(TKDictionary::make(
        {{"rootPatch", TKDictionary::make({{"state", TKDictionary::make({{"nodes", array({TKValue(node)})}})}})}}));
    ASSERT_NE(composition, nullptr);
    // The node is found by its "key". The result is null if the importer left it out or made a
    // patch of another kind.
    const auto patch = std::dynamic_pointer_cast<TKPatchGeneric>(composition->rootPatch()->subnodeForId("unknown"));
    ASSERT_NE(patch, nullptr);

    const auto view = inspectorFor(patch);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->originalPatchTypeLabel()->text(), "QCOldBlur");
    // The rows show the port state and the opened archive together, so neither was lost or changed
    // on the way through the importer.
    EXPECT_EQ(rowsOf(*view->dictionaryView()->model()),
              (QStringList{R"("inputPortStates": )", R"(  "inputRadius": )", R"(    "value": 4)", R"("userInfo": )",
                           R"(  "name": Old Blur)"}));
}

// States a hostile file can hold: as deep as the property-list reader allows, very long lists,
// bytes that are broken or hostile archives. They open, show and paint.
TEST_F(TKPatchGenericInspectorViewTest, HostileStatesOpenWithoutACrash)
{
    // The loop puts 1,023 maps around the leaf map, from "level1023" just outside it to "level1"
    // at the top. That gives 1,024 levels with one key each, so 1,024 rows.
    constexpr int kDepth = 1024;
    TKDictionaryPtr deep = TKDictionary::make({{"leaf", "bottom"}});
    for (int level = 1; level < kDepth; ++level)
        deep = TKDictionary::make({{QStringLiteral("level%1").arg(kDepth - level), deep}});

    auto longList = std::make_shared<TKArray>();
    // Each third element is a map with one key, which adds a row of its own. From 0 to 99,999
    // there are 33,334 multiples of 3.
    for (int i = 0; i < 100000; ++i)
        longList->push_back(i % 3 == 0 ? TKValue(TKDictionary::make({{"i", i}})) : TKValue(i));

    // Every archive of the typedstream corpus, the broken and hostile ones among them.
    auto archives = TKDictionary::make();
    const QDir corpus(QStringLiteral(TK_FIXTURES_DIR "/typedstream/corpus"));
    for (const QFileInfo& file : corpus.entryInfoList(QDir::Files)) {
        QFile bytes(file.filePath());
        ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
        archives->insert(file.fileName(), bytes.readAll());
    }
    // A missing directory gives an empty list without an error, and the case would then test
    // nothing.
    ASSERT_GT(archives->count(), 10);

    // Archives holding archives, each the whole of the next: decoded eight deep, then bytes.
    QByteArray nested = TKTypedStreamTestWriter::archive(TKValue(TKDictionary::make({{"leaf", true}})));
    // Wraps the first archive 40 times, far beyond the eight that are opened, so the limit must
    // take effect.
    for (int level = 0; level < 40; ++level)
        nested = TKTypedStreamTestWriter::archive(TKValue(TKDictionary::make({{"inner", nested}})));

    struct Case {
        const char* name;
        TKDictionaryPtr state;
        // A value of -1 means that the exact count isn't fixed, and a lower bound is checked
        // instead.
        int expectedRows;
    };
    // The long list has 1 row for itself, 100,000 for its elements and 33,334 for the keys of the
    // maps, 133,335 in all. The nested archives give the row "outer" and eight rows "inner", as
    // each opened archive adds one; the eighth "inner" stays bytes.
    const std::vector<Case> cases = {
        {"1,024 levels", deep, kDepth},
        {"100,000 elements", TKDictionary::make({{"list", TKValue(longList)}}), 1 + 100000 + 33334},
        {"hostile archives", archives, -1},
        {"archives nested in archives", TKDictionary::make({{"outer", nested}}), 1 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = inspectorFor(placeholder(QStringLiteral("QCHostile"), c.state));
        ASSERT_NE(view, nullptr);
        view->resize(600, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        (void)view->grab(); // paints the rows in sight
        DictionaryView& tree = *view->dictionaryView();
        // The first grab painted the top of the tree. Scrolling down makes the second one paint
        // the last rows, which in the long list lie far outside the first view.
        tree.scrollToBottom();
        (void)view->grab();

        // Counts rows without recursion: the deep case nests 1,024 levels.
        const QAbstractItemModel& model = *tree.model();
        int rows = 0;
        // A list of parents still to visit takes the place of recursion. The invalid index stands
        // for the root, and the order of the visits doesn't matter, as rows are just counted.
        std::vector<QModelIndex> pending = {QModelIndex()};
        while (!pending.empty()) {
            const QModelIndex parent = pending.back();
            pending.pop_back();
            for (int row = 0; row < model.rowCount(parent); ++row) {
                ++rows;
                pending.push_back(model.index(row, 0, parent));
            }
        }
        // Only the case of nested archives has the key "outer".
        if (c.state->contains(QStringLiteral("outer"))) {
            QModelIndex deepest = model.index(0, 0);
            // Follows the single child of each level to the last row. It must show "inner" as
            // bytes, which proves that the content beyond the limit is still shown by its length
            // and not dropped.
            while (model.rowCount(deepest) > 0)
                deepest = model.index(0, 0, deepest);
            EXPECT_TRUE(deepest.data().toString().startsWith(QLatin1String("\"inner\": DATA "))) << qPrintable(deepest.data().toString());
        }
        // For the corpus each file name is a key and so gives at least one row, whether or not its
        // bytes can be opened as a map.
        if (c.expectedRows >= 0)
            EXPECT_EQ(rows, c.expectedRows);
        else
            EXPECT_GE(rows, archives->count());
    }
}
