/*
 * Checks how import errors are grouped, sorted and displayed, from the messages an importer
 * collects to the rows of the tree. The list tests feed an importer or a plain dictionary into
 * ImportErrorList and compare the grouped result. The view tests build an ImportErrorView from
 * such a dictionary and read its tree, labels and pixels back through shownLines and drawsRed. The
 * last test runs the whole path: it converts a composition, waits for its compiles to end and
 * hands the view a fresh dictionary, because the view holds a dictionary's content and not a link
 * to the importer.
 */
#include "Document/ImportErrorList.h"
#include "Document/ImportErrorView.h"

#include "TKAppTestSupport.h"

#include "Definitions/QCImporter.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKPatchRoot.h"

#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Whether the widget draws any clearly red pixel.
bool drawsRed(QWidget* widget)
{
    // The widget may not have been laid out yet, so it takes its preferred size first; a grab at
    // an arbitrary size could cut the text off.
    widget->adjustSize();
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Antialiased glyph edges blend with the background, so only strongly red pixels
            // count: (200, 60, 60) passes, a pale edge such as (255, 150, 150) does not.
            if (colour.red() > 180 && colour.green() < 90 && colour.blue() < 90)
                return true;
        }
    }
    return false;
}

// What the tree shows: each section's title followed by its rows, one line each.
QStringList shownLines(const ImportErrorView& view)
{
    QStringList lines;
    QTreeWidget* tree = view.tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* section = tree->topLevelItem(i);
        lines << section->text(0);
        // The two leading spaces keep rows apart from titles in the flat list: a row showing "- a"
        // becomes "  - a".
        for (int j = 0; j < section->childCount(); ++j)
            lines << QStringLiteral("  ") + section->child(j)->text(0);
    }
    return lines;
}

TEST(ImportErrorList, KeysCategoriesByTheirNamesAndKeepsEveryMessage)
{
    TKNativeImporter importer;
    TKPrintCapture quiet;
    importer.reportError(TKImportErrorType::missingIvar, "no ivar");
    // One message comes twice with another in between, so a store that drops duplicates or sorts
    // them cannot give the expected "twice", "other", "twice".
    importer.reportError(TKImportErrorType::missingPort, "twice");
    importer.reportError(TKImportErrorType::missingPort, "other");
    importer.reportError(TKImportErrorType::missingPort, "twice");

    const ImportErrorList list(importer);
    // Whole dictionaries are compared, so a category without a report must not appear as an empty
    // entry either.
    const ImportErrorDictionary expected = {
        {QStringLiteral("Missing iVar"), {QStringLiteral("no ivar")}},
        {QStringLiteral("Missing Port"), {QStringLiteral("twice"), QStringLiteral("other"), QStringLiteral("twice")}},
    };
    EXPECT_EQ(list.humanReadableErrorDictionary(), expected);
    EXPECT_TRUE(ImportErrorList(TKNativeImporter()).humanReadableErrorDictionary().isEmpty());
}

TEST(ImportErrorList, SectionsSortByCodePoints)
{
    ImportErrorDictionary all;
    // Walks the categories by number, which relies on the enumerators running without gaps from 0
    // to otherError; one added after it would be left out.
    for (int i = 0; i <= static_cast<int>(TKImportErrorType::otherError); ++i)
        all.insert(TKRawValue(static_cast<TKImportErrorType>(i)), {QStringLiteral("m")});
    QStringList order;
    for (const auto& [key, messages] : ImportErrorList::sections(all))
        order << key;
    // "Missing iVar" comes last because "P" (U+0050) sorts before "i" (U+0069); a sort that
    // ignores case would put it ahead of "Missing Patch".
    EXPECT_EQ(order, QStringList({"Connection Error", "Import Error", "Missing Patch", "Missing Patch Type", "Missing Port",
                                  "Missing Port Type", "Missing iVar"}));

    // Past the basic plane UTF-16 units and code points disagree: U+FFFD sorts before U+1F600.
    const ImportErrorDictionary wide = {{QString::fromUcs4(U"\U0001F600"), {}}, {QString(QChar(0xFFFD)), {}}};
    // U+1F600 is stored as the surrogates D83D DE00, and D83D is below FFFD, so a plain QString
    // comparison would reverse this pair. Both keys have empty message lists and still get a
    // section.
    const auto sections = ImportErrorList::sections(wide);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections.front().first, QString(QChar(0xFFFD)));
}

TEST(ImportErrorView, ShowsTheTotalAndOneSectionPerCategory)
{
    // Qt cannot create a widget before the application object exists.
    tkapptest::ensureApplication();
    struct Case {
        const char* name;
        ImportErrorDictionary errors;
        QString total;
        QStringList lines;
    };
    // The total counts messages, not sections: two equal ones and an empty one make 3 in two
    // sections. The second case also lists its categories out of order, so the view has to sort
    // them itself.
    const Case cases[] = {
        {"no errors", {}, QStringLiteral("(0 total)"), {}},
        {"duplicates count and an empty message shows its dash",
         {{QStringLiteral("Missing iVar"), {QStringLiteral("a"), QStringLiteral("a")}},
          {QStringLiteral("Connection Error"), {QString()}}},
         QStringLiteral("(3 total)"),
         {"Connection Error", "  - ", "Missing iVar", "  - a", "  - a"}},
    };
    for (const Case& c : cases) {
        const ImportErrorView view(c.errors);
        EXPECT_EQ(view.totalLabel()->text(), c.total) << c.name;
        EXPECT_EQ(shownLines(view), c.lines) << c.name;
        EXPECT_GE(view.minimumWidth(), 300) << c.name;
        EXPECT_GE(view.minimumHeight(), 300) << c.name;
        // Every section carries the warning icon; both header texts are red.
        for (int i = 0; i < view.tree()->topLevelItemCount(); ++i) {
            EXPECT_FALSE(view.tree()->topLevelItem(i)->icon(0).isNull()) << c.name;
        }
        QStringList header;
        // The search covers the whole view, so a further QLabel anywhere inside it breaks the
        // comparison below, as does finding the total ahead of the title.
        for (QLabel* label : view.findChildren<QLabel*>()) {
            header << label->text();
            EXPECT_TRUE(drawsRed(label)) << c.name << ": " << label->text().toStdString();
        }
        EXPECT_EQ(header, QStringList({QStringLiteral("Conversion Errors"), c.total})) << c.name;
    }
}

// A Quartz Composer file with a GLSL shader and an image kernel that do not compile: the window
// lists one line for each, naming the patch and the compiler's first message with its line.
TEST(ImportErrorView, ListsImportedShadersAndKernelsThatDoNotCompile)
{
    tkapptest::ensureApplication();
    using C = TKCompositionConstants;
    // Wraps one patch in the dictionary form the importer reads: its key, its class name and a
    // state holding what is particular to that class.
    const auto node = [](const QString& key, const QString& className, const TKDictionaryPtr& state) {
        return TKValue(TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, key},
                                           {C::TKCompositionPatchClassKey, className},
                                           {C::TKCompositionPatchStateKey, state}}));
    };
    // Only the fragment program uses an undeclared name, so the error has to be attributed to that
    // half of the shader.
    const TKDictionaryPtr shaderState = TKDictionary::make({
        {QStringLiteral("vertexShader"), QStringLiteral("layout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }")},
        {QStringLiteral("fragmentShader"),
         QStringLiteral("layout(location = 0) out vec4 c;\nvoid main() { c = undefinedColour; }")},
    });
    const TKDictionaryPtr kernelState = TKDictionary::make(
        {{QStringLiteral("sourceCode"), QStringLiteral("kernel vec4 k(sampler s)\n{\n  return nonsense(s);\n}")}});
    const auto nodes = std::make_shared<TKArray>(TKArray{node(QStringLiteral("GLSLShader_1"), QStringLiteral("QCGLSLShader"), shaderState),
                                                         node(QStringLiteral("ImageKernel_1"), QStringLiteral("QCImageKernel"), kernelState)});
    const TKDictionaryPtr top = TKDictionary::make({
        {C::TKCompositionRootPatchKey,
         TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, QStringLiteral("root")},
                             {C::TKCompositionPatchClassKey, QStringLiteral("QCPatch")},
                             {C::TKCompositionPatchStateKey, TKDictionary::make({{C::TKCompositionPatchNodesKey, nodes}})}})},
        {C::TKCompositionFileFrameworkVersion, QStringLiteral("154")},
    });

    QCImporter importer;
    TKPrintCapture quiet;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    // The patch is found under the node key given above, and the cast yields null unless the
    // importer turned the GLSL patch into a TKPatchMetalShader.
    const auto shader = std::dynamic_pointer_cast<TKPatchMetalShader>(
        composition->rootPatch()->subnodeForId(QStringLiteral("GLSLShader_1")));
    ASSERT_TRUE(shader);
    // A view made before the compiles end shows what they found once it is given the errors again.
    ImportErrorView view(ImportErrorList(importer).humanReadableErrorDictionary());
    // Compiles can still be running after convertDictionary returns, so the errors are complete
    // only after this wait. A timeout ends the test here instead of letting the checks below read
    // a partial list.
    ASSERT_TRUE(importer.waitForCompiles(std::chrono::minutes(2)));
    view.setErrors(ImportErrorList(importer).humanReadableErrorDictionary());
    // The patch keeps its own error too.
    ASSERT_TRUE(shader->error() && shader->errorRow());
    const QStringList lines = shownLines(view);
    // indexOf gives -1 for a missing section, and the assertion stops before that would make the
    // slice below start at the first line.
    const qsizetype section = lines.indexOf(QStringLiteral("Import Error"));
    ASSERT_GE(section, 0) << lines.join(QLatin1Char('\n')).toStdString();
    // mid returns fewer entries when the list ends early, which the size check catches. A third
    // row would be cut off here but would change the total checked at the end.
    QStringList rows = lines.mid(section + 1, 2);
    ASSERT_EQ(rows.size(), 2);
    // The compiles end in either order.
    rows.sort();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("  - Core Image Filter 'ImageKernel_1' does not compile: program_source:3: error: ")))
        << rows[0].toStdString();
    // The fragment program's second line.
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("  - Metal Shader 'GLSLShader_1' does not compile: fragmentShader:2: error: ")))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[1].contains(QStringLiteral("undefinedColour"))) << rows[1].toStdString();
    EXPECT_TRUE(view.totalLabel()->text().contains(QStringLiteral("2 total"))) << view.totalLabel()->text().toStdString();
}

} // namespace
