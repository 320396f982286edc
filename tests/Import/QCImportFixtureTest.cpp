/*
 * Checks that Quartz Composer compositions, given as bytes, files, URLs or ready dictionaries,
 * come out of the importer as the expected tree of patches, ports and connections. A test takes a
 * fixture or builds a node dictionary, converts it, then looks up patches by id and compares their
 * classes, input values, upstream outputs and editor positions. Reported errors and printed lines
 * are compared as well, so a print capture has to exist before the conversion whose output it
 * collects. Further tests feed damaged or mistyped input, save and reopen a document, and wait for
 * scripts and shaders that compile after the import has returned.
 */
#include "Definitions/QCImporter.h"

#include "Format/TKTypedStreamTestWriter.h"
#include "QCFixtures.h"
#include "TKDocumentRoundTrip.h"
#include "TKKeptImageFilterFixture.h"
#include "TKTestPrinters.h"

#include "Patches/Color/TKPatchHSLAToColor.h"
#include "Patches/Geometry/TKPatchLine.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Image/TKPatchCrop.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchImageDimensions.h"
#include "Patches/Numeric/TKPatchInterpolation.h"
#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchLUA.h"
#include "Patches/Script/TKPatchMetalShader.h"
#include "Patches/String/TKPatchStringLength.h"
#include "Patches/Structure/TKPatchStructureKeyAtIndex.h"
#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKPatchGeneric.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKPort.h"
#include "TKPortNumber.h"
#include "TKPortUnknown.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using C = TKCompositionConstants;
using namespace qcfixtures;

namespace {

// The rule of 31 dashes that stands above and below each kind's title in the printed error block.
// The expected lines are compared exactly, so its length matters.
const QString kSeparator = QString(31, QLatin1Char('-'));

// Finds a patch by id directly through its container. A null container gives null, so calls can be
// nested, as in child(child(root, "Macro_0"), "Patch_1"), and one assertion on the final result
// covers both steps.
TKPatchPtr child(const TKPatchPtr& container, const char* id)
{
    return container ? container->subnodeForId(QString::fromUtf8(id)) : nullptr;
}

// Reads an input's current value by port key. When the patch or the port is missing it returns a
// default TKValue instead of dereferencing null, so the caller's comparison reports the problem.
TKValue inputValue(const TKPatchPtr& patch, const QString& key)
{
    const TKPortPtr port = patch ? patch->getPortForInputKey(key) : nullptr;
    return port ? port->getValue() : TKValue();
}

// The output feeding the patch's input, as "<patch id>.<port key>"; empty when none does.
QString sourceOf(const TKPatchPtr& patch, const QString& key)
{
    const TKPortPtr port = patch ? patch->getPortForInputKey(key) : nullptr;
    // Walks backwards from the input: port, connection, source port, owning patch. Each step
    // passes null along, so a missing patch, a missing port and an unconnected input all end as
    // the same empty string. A wave's output gives "LFO_1.Value", for example.
    const std::shared_ptr<TKConnection> connection = port ? port->upstreamConnection() : nullptr;
    const TKPortPtr source = connection ? connection->sourcePort() : nullptr;
    const TKPatchPtr owner = source ? source->owner() : nullptr;
    return owner ? owner->id() + QLatin1Char('.') + source->key() : QString();
}

// The problems of the sample, in the order the reader meets them.
const std::vector<std::pair<TKImportErrorType, QString>>& sampleProblems()
{
    // Both the expected error map and the expected printed lines are built from this one list, so
    // a changed message is edited here once. The order matters: the printed lines are compared in
    // sequence, and messages of the same kind keep this order within their group.
    static const std::vector<std::pair<TKImportErrorType, QString>> problems = {
        {TKImportErrorType::missingIvar, "Can't find Ivar 'antialiasing' for Sprite patch."},
        {TKImportErrorType::connectionError, "Input port name 'inputSparkle' at patch Sprite_1 can't be translated."},
        {TKImportErrorType::connectionError, "Input Port inputSparkle for Destination Sprite_1 can't be found! Creating a proxy port."},
        {TKImportErrorType::missingIvar, "Can't find Ivar 'sizeMode' for Billboard patch."},
        {TKImportErrorType::missingPatchType,
         "Subnode 'Mystery_1' has an unknown QuartzComposer class: QCMysteryPatch, using the generic patch class instead."},
    };
    return problems;
}

// Each problem as it is reported (the placeholder adds what it keeps), then the grouped block.
QStringList expectedSampleLines()
{
    // For the sample this gives 20 lines: five problems as they are met, one line from the
    // placeholder, then three groups that have three title lines each and five messages between
    // them.
    QStringList lines;
    for (const auto& [kind, message] : sampleProblems())
        lines << TKRawValue(kind) + QStringLiteral(": ") + message;
    // The placeholder's line comes after all five problems because the unknown node is the last of
    // them. Moving the node within the sample would move this line too.
    lines << QStringLiteral("QCMysteryPatch: {mysterySetting: 7}");
    // Grouping through the importer's own map type makes the groups come out in that type's
    // iteration order, not in the order of the list. The two missingIvar messages, first and
    // fourth in the list, therefore end up side by side.
    TKImportErrors grouped;
    for (const auto& [kind, message] : sampleProblems())
        grouped[kind] << message;
    for (const auto& [kind, messages] : grouped) {
        lines << kSeparator << QLatin1Char(' ') + TKRawValue(kind) << kSeparator;
        for (const QString& message : messages)
            lines << QStringLiteral("- ") + message;
    }
    return lines;
}

// The parameter is the name of a fixture file. The same expectations run on each encoding of the
// sample, so a difference between the property list readers shows up as one failing instance.
class QCImportFixtureTest : public testing::TestWithParam<const char*> {};

TEST_P(QCImportFixtureTest, GivesTheTranslatedTree)
{
    const QByteArray bytes = readFixture(QString::fromUtf8(GetParam()));
    ASSERT_FALSE(bytes.isEmpty());
    QCImporter importer;
    // The capture has to be in place before convertData, since the lines compared at the end of
    // the test are printed during the conversion.
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertData(bytes);
    ASSERT_TRUE(composition);

    const TKPatchPtr root = composition->rootPatch();
    ASSERT_EQ(root->subnodes().size(), 2u);
    const TKPatchPtr clear = child(root, "Clear_1");
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchClear>(clear));
    const TKPatchPtr outer = child(root, "Macro_1");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchMacro>(outer));
    EXPECT_EQ(outer->displayName(), QStringLiteral("Outer"));
    // Editor positions are scaled on import, x by 1.2 and y by 1.4, so the stored point (100, 50)
    // becomes (120, 70). The factors are written out here so that the stored coordinates stay
    // readable in the expectations.
    EXPECT_EQ(outer->position(), QPointF(100 * 1.2, 50 * 1.4));
    // The four children are Macro_2, Billboard_1, Math_1 and Mystery_1. The unknown node counts
    // too: it is kept as a generic patch and not dropped.
    ASSERT_EQ(outer->subnodes().size(), 4u);

    const TKPatchPtr inner = child(outer, "Macro_2");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchMacro>(inner));
    EXPECT_EQ(inner->displayName(), QStringLiteral("Inner"));
    // A nested position is scaled by itself, without adding the parent's: (30, -20) becomes (36,
    // -28) although the outer macro sits at (120, 70).
    EXPECT_EQ(inner->position(), QPointF(30 * 1.2, -20 * 1.4));

    const TKPatchPtr wave = child(inner, "LFO_1");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchLFO>(wave));
    EXPECT_EQ(wave->displayName(), QStringLiteral("Wave"));
    EXPECT_EQ(wave->position(), QPointF(10 * 1.2, 20 * 1.4));
    EXPECT_EQ(inputValue(wave, TKPatchLFO::PeriodInputPortKey).toDouble(), 2.0);
    EXPECT_EQ(inputValue(wave, TKPatchLFO::AmplitudeInputPortKey).toDouble(), 0.5);

    const TKPatchPtr sprite = child(inner, "Sprite_1");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchSprite>(sprite));
    EXPECT_EQ(sprite->displayName(), QStringLiteral("Dot"));
    EXPECT_EQ(sprite->position(), QPointF(200 * 1.2, -40 * 1.4));
    EXPECT_EQ(inputValue(sprite, TKPatchSprite::WidthInputPortKey).toDouble(), 0.25);
    EXPECT_EQ(inputValue(sprite, TKPatchSprite::HeightInputPortKey).toDouble(), 0.5);
    EXPECT_TRUE(inputValue(sprite, TKPatch::EnableInputPortKey).toBool());
    // One output may feed several inputs, so X and Y both name the wave as their source. The keys
    // compared are the translated ones, not the names stored in the file.
    EXPECT_EQ(sourceOf(sprite, TKPatchSprite::XPositionInputPortKey), QStringLiteral("LFO_1.Value"));
    EXPECT_EQ(sourceOf(sprite, TKPatchSprite::YPositionInputPortKey), QStringLiteral("LFO_1.Value"));
    // The connection to a port the sprite lacks ends in a placeholder port of that key.
    const TKPortPtr sparkle = sprite->getPortForInputKey(QStringLiteral("inputSparkle"));
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPortUnknown>(sparkle));
    EXPECT_EQ(sourceOf(sprite, QStringLiteral("inputSparkle")), QStringLiteral("LFO_1.Value"));
    // The connection to the unknown port counts as well: X, Y and inputSparkle make three. The
    // importer reports the missing port but still makes the connection.
    EXPECT_EQ(inner->connections().size(), 3u);

    const auto billboard = std::dynamic_pointer_cast<TKPatchBillboard>(child(outer, "Billboard_1"));
    ASSERT_TRUE(billboard);
    // The sample's billboard has no stored sizeMode, which is one of the expected missingIvar
    // problems, so this is the mode the patch has when the file names none. The width checked next
    // is stored and does arrive.
    EXPECT_EQ(billboard->sizeMode(), TKBillboardSizeMode::autoHeight);
    EXPECT_EQ(inputValue(billboard, TKPatchBillboard::WidthInputPortKey).toDouble(), 0.75);
    EXPECT_EQ(billboard->position(), QPointF(-50 * 1.2, 70 * 1.4));

    const auto math = std::dynamic_pointer_cast<TKPatchMathematicalExpression>(child(outer, "Math_1"));
    ASSERT_TRUE(math);
    // Operations nest from left to right, each taking the expression so far as its first argument.
    // The first wraps inputValue and operand_1, and the second wraps that sum and operand_2, so
    // with the stored operands the patch computes (inputValue + 3) to the power of 2.
    EXPECT_EQ(math->expressionString(), QStringLiteral("pow((inputValue + operand_1), operand_2)"));
    EXPECT_EQ(inputValue(math, "operand_1").toDouble(), 3.0);
    EXPECT_EQ(inputValue(math, "operand_2").toDouble(), 2.0);

    const auto mystery = std::dynamic_pointer_cast<TKPatchGeneric>(child(outer, "Mystery_1"));
    ASSERT_TRUE(mystery);
    // The generic patch remembers the class name it was read with, so the node's origin is not
    // lost although no patch class matched it.
    EXPECT_EQ(mystery->originalPatchType(), QStringLiteral("QCMysteryPatch"));

    TKImportErrors expected;
    for (const auto& [kind, message] : sampleProblems())
        expected[kind] << message;
    // Compares the whole map, so an additional error fails the test just as a missing one does.
    EXPECT_EQ(importer.errors(), expected);
    EXPECT_EQ(printed.lines(), expectedSampleLines());
    EXPECT_EQ(importer.missingQCClasses(), QSet<QString>{QStringLiteral("QCMysteryPatch")});
    // Bytes are no file: the composition keeps no name.
    EXPECT_FALSE(composition->attributes()->contains(C::TKCompositionAttributeCompositionNameKey));
}

INSTANTIATE_TEST_SUITE_P(Formats, QCImportFixtureTest, testing::Values("sample.qtz", "sample-xml.qtz"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // suffixes, so the file names with their dots and dashes can't be
                             // used. The index follows the order of the Values list: reordering
                             // that list without changing this line would swap the labels.
                             return std::string(info.index == 0 ? "Binary" : "XML");
                         });

// Ties the stored fixtures to the code that generates them: each file must equal, byte for byte,
// what the generator writes now. This needs writers that give the same bytes for the same
// dictionary on each run.
TEST(QCImportFixtures, AreWhatTheGeneratorWrites)
{
    const TKDictionaryPtr sample = sampleComposition();
    const std::vector<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("sample.qtz"), binary(sample)},
        {QStringLiteral("sample-xml.qtz"), xml(sample)},
        {QStringLiteral("corpus/sample.qtz"), binary(sample)},
        {QStringLiteral("corpus/sample-xml.qtz"), xml(sample)},
        {QStringLiteral("corpus/rewritten-classes.qtz"), binary(rewrittenClassesComposition())},
        {QStringLiteral("corpus/small-generated.qtz"), binary(largeComposition(12, 2, true))},
    };
    // Only the presence of the variable counts, so TK_WRITE_FIXTURES=0 rewrites the files as well.
    // In that mode the comparison below reads back what was just written.
    const bool write = qEnvironmentVariableIsSet("TK_WRITE_FIXTURES");
    for (const auto& [name, bytes] : files) {
        ASSERT_FALSE(bytes.isEmpty());
        if (write) {
            // The corpus fixtures lie in a subfolder that may not exist yet, and opening a file
            // for writing does not create its folder.
            QDir().mkpath(QFileInfo(fixturePath(name)).path());
            // The file object ends with this block, which flushes and closes it before readFixture
            // opens the same path. Declared outside the block, it could leave buffered bytes
            // unwritten at the time of the comparison.
            QFile file(fixturePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        EXPECT_EQ(readFixture(name), bytes) << name.toStdString() << ": run with TK_WRITE_FIXTURES=1 to write it anew";
    }
    EXPECT_EQ(TKPropertyList::detectFormat(binary(sample)), TKPropertyListFormat::binary);
    EXPECT_EQ(TKPropertyList::detectFormat(xml(sample)), TKPropertyListFormat::xml);
}

TEST(QCImporterConversion, AFileIsNamedAfterItselfLessItsExtension)
{
    QTemporaryDir dir;
    // The second dot is deliberate: only the last extension is removed, so "a.b.qtz" gives "a.b".
    // Cutting at the first dot would give "a" and fail.
    const QString path = dir.filePath(QStringLiteral("a.b.qtz"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("sample.qtz")), path));
    QCImporter importer;
    // Both conversions run, in this order, before the loop body starts. The first composition is
    // therefore checked after the same importer has already made a second one, so it must not
    // depend on the importer's current state.
    for (const TKCompositionPtr& composition : {importer.convertFile(path), importer.convertUrl(QUrl::fromLocalFile(path))}) {
        ASSERT_TRUE(composition);
        EXPECT_EQ(composition->attributes()->value(C::TKCompositionAttributeCompositionNameKey).string(), QStringLiteral("a.b"));
        EXPECT_EQ(composition->rootPatch()->subnodes().size(), 2u);
    }
    // The reading of a dictionary sets no name.
    const TKCompositionPtr fromDictionary = importer.convertDictionary(sampleComposition());
    EXPECT_FALSE(fromDictionary->attributes()->contains(C::TKCompositionAttributeCompositionNameKey));
}

// An importer can be used again, but its two records behave differently: errors() covers the
// latest conversion only, while missingQCClasses() collects over all conversions of that importer.
TEST(QCImporterConversion, EachConversionHoldsOnlyItsOwnErrors)
{
    QCImporter importer;
    TKPrintCapture printed;
    importer.convertData(readFixture(QStringLiteral("sample.qtz")));
    // This counts kinds, not messages: the sample's five problems fall into three kinds.
    EXPECT_EQ(importer.errors().size(), 3u);

    const TKDictionaryPtr other = topDictionary(TKDictionary::make(
        {{C::TKCompositionPatchNodesKey,
          std::make_shared<TKArray>(TKArray{node("Odd_1", "QCOddPatch", TKDictionary::make())})}}));
    ASSERT_TRUE(importer.convertDictionary(other));
    const TKImportErrors errors = importer.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.at(TKImportErrorType::missingPatchType),
              QStringList{"Subnode 'Odd_1' has an unknown QuartzComposer class: QCOddPatch, using the generic patch class instead."});
    // QCMysteryPatch comes from the first conversion and QCOddPatch from the second. Clearing this
    // set together with the errors would break the expectation.
    EXPECT_EQ(importer.missingQCClasses(), (QSet<QString>{"QCMysteryPatch", "QCOddPatch"}));
}

// Nodes stored as their authors' files store them keep what they hold: the interpolation moves
// with its parent's time, the math node keeps its own stored value, the sphere its size and
// counts, the macro its name and place; the math node of too many operations stays a placeholder.
TEST(QCImporterConversion, AuthoredFilesKeepWhatTheirNodesHold)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Authored.qtz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(binary(authoredComposition()));
    // QFile buffers what is written, so the file must be closed before the importer opens the
    // path. Otherwise it could read an incomplete property list.
    file.close();
    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();

    const auto interpolation = std::dynamic_pointer_cast<TKPatchInterpolation>(child(root, "Interpolation_1"));
    ASSERT_TRUE(interpolation);
    EXPECT_EQ(interpolation->timeBase(), 0);
    // With time base 0 the patch has no time input of its own. The evaluation below therefore
    // passes the time in as an argument and sets no port.
    EXPECT_FALSE(interpolation->getPortForInputKey(TKPatch::TimeInputPortKey));
    const TKPatchPtr sphere = child(root, "Sphere_1");
    ASSERT_TRUE(sphere);
    const TKPortPtr x = sphere->getPortForInputKey(TKPatchSphere::XPositionInputPortKey);
    ASSERT_TRUE(x);
    const TKFrameArguments arguments = TKDictionary::make();
    std::vector<double> seen;
    for (const double time : {0.0, 0.25, 0.5}) {
        // Evaluating the input port brings its value up to date for the given time, and getValue
        // then reads the result, so the order of the two calls matters. The value rises by 10 per
        // unit of time: 0.25 gives 2.5 and 0.5 gives 5. The results are computed, hence the
        // tolerance.
        x->evaluateInputPortValue(time, 0, arguments);
        seen.push_back(x->getValue().toDouble());
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NEAR(seen[0], 0.0, 1e-4);
    EXPECT_NEAR(seen[1], 2.5, 1e-4);
    EXPECT_NEAR(seen[2], 5.0, 1e-4);

    const TKPatchPtr math = child(root, "Math_1");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchMathematicalExpression>(math));
    EXPECT_EQ(inputValue(math, QStringLiteral("inputValue")).toDouble(), 768.0);
    EXPECT_EQ(inputValue(math, QStringLiteral("operand_1")).toDouble(), 2.0);

    const auto shape = std::dynamic_pointer_cast<TKPatchSphere>(sphere);
    ASSERT_TRUE(shape);
    EXPECT_EQ(inputValue(sphere, TKPatchSphere::DiameterInputPortKey).toDouble(), 0.5);
    EXPECT_EQ(shape->numberOfSlices(), 12);
    EXPECT_EQ(shape->numberOfStacks(), 6);

    const auto macro = std::dynamic_pointer_cast<TKPatchMacro>(child(root, "Macro_1"));
    ASSERT_TRUE(macro);
    EXPECT_EQ(macro->displayName(), std::optional<QString>(QStringLiteral("Bouncing")));
    // The stored place (320, -352) becomes (384, -492.8) after the scaling.
    EXPECT_NEAR(macro->position().x(), 320 * 1.2, 1e-9);
    EXPECT_NEAR(macro->position().y(), -352 * 1.4, 1e-9);

    const auto placeholder = std::dynamic_pointer_cast<TKPatchGeneric>(child(root, "Math_2"));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->originalPatchType(), QStringLiteral("QCMath"));
    // One operation above the limit of 256 is enough to turn the whole node into a placeholder.
    // The stored count stays at 257 and is not cut down to the limit.
    EXPECT_EQ(placeholder->patchAttributes()->value(QStringLiteral("numberOfOperations")).toInt64(), 257);
    // Indexing gives an empty list for a kind without messages, where at() would throw. The
    // comparison can then report the difference itself.
    const QStringList missing = importer.errors()[TKImportErrorType::missingPatchType];
    EXPECT_EQ(missing, QStringList{QStringLiteral("Math patch 'Math_2' has 257 operations, more than the 256 an expression can "
                                                  "nest; it is kept as a placeholder.")});
    // That one line speaks for the placeholder's stored operations and operands.
    const QStringList missingPorts = importer.errors()[TKImportErrorType::missingPort];
    for (const QString& line : missingPorts) {
        EXPECT_FALSE(line.contains(QStringLiteral("operation_")) || line.contains(QStringLiteral("operand_"))) << line.toStdString();
    }
}

// The most operations an expression nests give a working expression with a port per operand.
TEST(QCImporterConversion, MathNodesAtTheNestingBoundParse)
{
    Entries states;
    // The stored keys count from 1, so the loop runs from 1 to 256 inclusive. Each operation gets
    // an operand of its own number.
    for (int i = 1; i <= 256; ++i) {
        states.emplace_back(QStringLiteral("operation_%1").arg(i), 0);
        states.emplace_back(QStringLiteral("operand_%1").arg(i), 1.0);
    }
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         std::make_shared<TKArray>(TKArray{node("Math_1", "QCMath",
                                                TKDictionary::make({{"numberOfOperations", 256},
                                                                    {"customInputPortStates", portStates(states)},
                                                                    {"ivarInputPortStates", portStates({{"inputValue", 4.0}})}}))})},
    }));
    QCImporter importer;
    TKPrintCapture quiet;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    const TKPatchPtr math = child(composition->rootPatch(), "Math_1");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchMathematicalExpression>(math));
    // The 256 operands plus inputValue make 257 ports. The last operand is read below because an
    // expression cut short would lose that one first.
    EXPECT_EQ(math->inputPorts().size(), 257u);
    EXPECT_EQ(inputValue(math, QStringLiteral("inputValue")).toDouble(), 4.0);
    EXPECT_EQ(inputValue(math, QStringLiteral("operand_256")).toDouble(), 1.0);
    // GoogleTest evaluates the streamed message only when the expectation fails, so at() is not
    // called while the kind is absent, a case in which it would throw.
    EXPECT_FALSE(importer.errors().count(TKImportErrorType::missingPort))
        << importer.errors().at(TKImportErrorType::missingPort).join('\n').toStdString();
}

// One row of the table below. The conversion is a function because the rows use different entry
// points, and some need the temporary folder, which exists only while the row runs.
struct BadInput {
    const char* name;
    std::function<TKCompositionPtr(QCImporter&, const QTemporaryDir&)> convert;
    QString firstLine; // the start of the one line printed; empty: none
};

TEST(QCImporterConversion, BadInputGivesNoComposition)
{
    // Wraps fixed bytes as a conversion. The inner lambda captures the data by value because it is
    // called later from the table, long after this call's argument is gone.
    auto bytes = [](QByteArray data) {
        return [data](QCImporter& importer, const QTemporaryDir&) { return importer.convertData(data); };
    };
    // The rows fall into two groups. Sources that can't be read or parsed print one line, which
    // differs for files and for raw bytes. Valid property lists whose root is an array or a string
    // also give no composition, but print nothing.
    const std::vector<BadInput> inputs = {
        {"missing file",
         [](QCImporter& importer, const QTemporaryDir& dir) { return importer.convertFile(dir.filePath("missing.qtz")); },
         "Error reading composition file: file://"},
        {"a folder",
         [](QCImporter& importer, const QTemporaryDir& dir) {
             // Creates a folder under a composition's name, so the path exists but can't be read
             // as a file. This is a different failure from the missing path above, yet it must
             // give the same message.
             QDir(dir.path()).mkdir("folder.qtz");
             return importer.convertUrl(QUrl::fromLocalFile(dir.filePath("folder.qtz")));
         },
         "Error reading composition file: file://"},
        {"no property list", bytes("not a property list"), "Error reading composition data: "},
        {"empty bytes", bytes(QByteArray()), "Error reading composition data: "},
        {"old text form", bytes("{ rootPatch = { class = QCPatch; }; }"), "Error reading composition data: "},
        {"root is an array", bytes(*TKPropertyList::writeBinary(TKValue(std::make_shared<TKArray>()))), ""},
        {"root is a string", bytes(*TKPropertyList::writeXML(TKValue("QCPatch"))), ""},
    };
    for (const BadInput& input : inputs) {
        // Each row gets a fresh folder, importer and capture, so neither files nor printed lines
        // carry over from the row before.
        QTemporaryDir dir;
        QCImporter importer;
        TKPrintCapture printed;
        EXPECT_FALSE(input.convert(importer, dir)) << input.name;
        const QStringList lines = printed.lines();
        if (input.firstLine.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << input.name;
        } else {
            // This has to stop the test and not merely note the failure, because front() on an
            // empty list is undefined.
            ASSERT_EQ(lines.size(), 1) << input.name;
            EXPECT_TRUE(lines.front().startsWith(input.firstLine)) << input.name << ": " << lines.front().toStdString();
        }
    }
}

// Wrong types where the importer reads: a failure or the node as it is, never a crash.
TEST(QCImporterConversion, WrongTypesLeaveNodesAsTheyAre)
{
    // Each node has one or more entries of the wrong type: a number as identifier, a string as
    // state, a word as operation count, a number or a string in place of port states, a string as
    // user information.
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         std::make_shared<TKArray>(TKArray{
             node("Color_1", "QCColorFromComponents", TKDictionary::make(), QString()),
             TKDictionary::make({{"key", "Color_2"}, {"class", "QCColorFromComponents"}, {"identifier", 5}}),
             TKDictionary::make({{"key", "Math_1"}, {"class", "QCMath"}, {"state", "not a state"}}),
             node("Math_2", "QCMath", TKDictionary::make({{"numberOfOperations", "two"}, {"customInputPortStates", 3}})),
             node("LFO_1", "QCLFO", TKDictionary::make({{"userInfo", "not bytes"}, {"ivarInputPortStates", "none"}})),
         })},
    }));
    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchGeneric>(child(root, "Color_1")));
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchGeneric>(child(root, "Color_2")));
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchMathematicalExpression>(child(root, "Math_1")));
    // A count of "two" does not make the node unknown. The class alone decides on the expression
    // patch, and the unusable settings are passed over.
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchMathematicalExpression>(child(root, "Math_2")));
    const TKPatchPtr lfo = child(root, "LFO_1");
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchLFO>(lfo));
    // User information that is a string and not bytes is treated as if there were none: the
    // position stays at the origin and no name is set.
    EXPECT_EQ(lfo->position(), QPointF());
    EXPECT_FALSE(lfo->displayName().has_value());
    // The two color nodes account for both entries. The math and wave nodes keep their classes and
    // add nothing of this kind.
    EXPECT_EQ(importer.errors().at(TKImportErrorType::missingPatchType).size(), 2);
}

// Damaged files go through the whole import under the sanitizers without a crash.
TEST(QCImporterConversion, DamagedFilesDoNotCrash)
{
    QCImporter importer;
    TKPrintCapture quiet;
    for (const char* name : {"sample.qtz", "sample-xml.qtz"}) {
        const QByteArray bytes = readFixture(QString::fromUtf8(name));
        ASSERT_FALSE(bytes.isEmpty());
        // Spreads about a hundred cut lengths over the file: 970 bytes give a step of 10 and the
        // lengths 0, 10, up to 960. The lower bound of 1 matters for fewer than 97 bytes, where
        // the division gives 0 and the loop below would never advance.
        const qsizetype step = std::max<qsizetype>(1, bytes.size() / 97);
        for (qsizetype length = 0; length < bytes.size(); length += step)
            importer.convertData(bytes.left(length));
        // The fixed seed makes each run damage the same bits, so a failure can be repeated. It is
        // set anew for each file, so one file's sequence does not depend on the other's.
        uint32_t seed = 54;
        for (int flip = 0; flip < 300; ++flip) {
            // Starts again from the intact bytes, so each round differs from the fixture in
            // exactly one bit and damage does not pile up.
            QByteArray damaged = bytes;
            // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
            // The remainder then picks the byte, and the top three bits, 0 to 7, pick the bit
            // within it.
            seed = seed * 1664525u + 1013904223u;
            const qsizetype at = qsizetype(seed % uint32_t(damaged.size()));
            damaged[at] = char(damaged[at] ^ char(1 << (seed >> 29)));
            importer.convertData(damaged);
        }
    }
}

// User information that does not decode leaves the patch's editor state at its defaults.
TEST(QCImporterConversion, DamagedUserInformationLeavesTheDefaults)
{
    const QByteArray archive = TKTypedStreamTestWriter::archive(
        TKDictionary::make({{"name", "Wave"}, {"position", QPointF(10, 20)}}));
    // Holds each proper prefix of the archive, the empty one included, and two single-bit changes
    // of each byte. An archive of N bytes thus gives 3N inputs.
    std::vector<QByteArray> damaged;
    for (qsizetype length = 0; length < archive.size(); ++length)
        damaged.push_back(archive.left(length));
    for (qsizetype at = 0; at < archive.size(); ++at) {
        // The lowest and the highest bit of each byte are changed in turn. The first turns a value
        // into its neighbour, the second moves it across the boundary at 128.
        for (char bit : {char(0x01), char(0x80)}) {
            QByteArray flipped = archive;
            flipped[at] = char(flipped[at] ^ bit);
            damaged.push_back(flipped);
        }
    }
    QCImporter importer;
    TKPrintCapture quiet;
    size_t undecodable = 0;
    for (const QByteArray& bytes : damaged) {
        const TKDictionaryPtr top = topDictionary(TKDictionary::make({
            {C::TKCompositionPatchNodesKey,
             std::make_shared<TKArray>(TKArray{node("LFO_1", "QCLFO", TKDictionary::make({{"userInfo", bytes}}))})},
        }));
        const TKCompositionPtr composition = importer.convertDictionary(top);
        ASSERT_TRUE(composition);
        const TKPatchPtr lfo = child(composition->rootPatch(), "LFO_1");
        ASSERT_TRUE(lfo);
        // Some damage still decodes (a changed letter of the name, say); the rest gives defaults.
        if (importer.getUserInfoDictionary(TKDictionary::make({{"userInfo", bytes}}))->isEmpty()) {
            ++undecodable;
            EXPECT_FALSE(lfo->displayName().has_value());
            EXPECT_EQ(lfo->position(), QPointF());
        }
    }
    // Keeps the test from passing without checking anything: if most of the damage still decoded,
    // the expectations inside the loop would hardly run. For an archive of N bytes, more than half
    // of the 3N inputs must fail to decode.
    EXPECT_GT(undecodable, damaged.size() / 2);
}

} // namespace

namespace {

// The generator of the import benchmark makes compositions that import cleanly: every class
// translates, every key finds its port and every connection is made.
TEST(QCImportFixtures, GeneratedCompositionsImportCleanly)
{
    // Runs with and without user information, because that part decides names and positions while
    // the patches and connections must be the same either way.
    for (const bool withUserInfo : {true, false}) {
        QCImporter importer;
        TKPrintCapture printed;
        const TKCompositionPtr composition = importer.convertData(binary(largeComposition(60, 3, withUserInfo)));
        ASSERT_TRUE(composition);
        EXPECT_TRUE(importer.errors().empty()) << printed.lines().join('\n').toStdString();
        const TKPatchPtr root = composition->rootPatch();
        ASSERT_EQ(root->subnodes().size(), 3u);
        size_t connections = 0;
        for (const TKPatchPtr& macro : root->subnodes()) {
            // The 60 patches are spread evenly over the 3 macros, 20 in each.
            EXPECT_EQ(macro->subnodes().size(), 20u);
            connections += macro->connections().size();
        }
        // The generator makes two connections per patch, 120 in all. They are summed over the
        // macros because each macro holds the connections between its own children.
        EXPECT_EQ(connections, 2u * 60u);
        const TKPatchPtr first = child(child(root, "Macro_0"), "Patch_1");
        ASSERT_TRUE(first);
        // Without user information the name must be absent, which is not the same as an empty
        // name. With it, the stored x of 40 becomes 48.
        EXPECT_EQ(first->displayName(), withUserInfo ? std::optional<QString>("Patch 1") : std::nullopt);
        EXPECT_EQ(first->position(), withUserInfo ? QPointF(40 * 1.2, 0) : QPointF());
    }
}

} // namespace

// The classes the importer tells apart by "identifier", and the math node it rewrites, become
// patches whose ports take the node's values and connections through their records.
TEST(QCImporterConversion, RewrittenClassesGetTheirPortsThroughTheirRecords)
{
    // The node stores only the first and third of its numbered inputs. With "hsl" as identifier,
    // input1 must arrive as the hue and input3 as the luminance, which shows that the numbers are
    // mapped by meaning and not by the order in which they are found.
    const TKDictionaryPtr hsl = node("Color_1", "QCColorFromComponents",
                                     TKDictionary::make({{"ivarInputPortStates", portStates({{"input1", 0.25}, {"input3", 0.75}})}}), "hsl");
    const TKDictionaryPtr keyAtIndex = node("Member_1", "QCStructureMember", TKDictionary::make(), "keyAtIndex");
    const TKDictionaryPtr length = node("Length_1", "QCStringLength", TKDictionary::make());
    // operation_2 has no stored operand_2. The gap is deliberate: the operand must still appear in
    // the expression, and the third operation must keep its own number.
    const TKDictionaryPtr math = node("Math_1", "QCMath",
                                      TKDictionary::make({{"numberOfOperations", 3},
                                                          {"customInputPortStates", portStates({{"operation_1", 6},
                                                                                                {"operand_1", 1.5},
                                                                                                {"operation_2", 4},
                                                                                                {"operation_3", 1},
                                                                                                {"operand_3", 2.0}})}}));
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey, std::make_shared<TKArray>(TKArray{hsl, keyAtIndex, length, math})},
        {C::TKCompositionPatchConnectionsKey,
         TKDictionary::make({{"connection_1", connection("Member_1", "outputMember", "Length_1", "inputString")}})},
    }));

    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();

    const auto color = std::dynamic_pointer_cast<TKPatchHSLAToColor>(child(root, "Color_1"));
    ASSERT_TRUE(color);
    EXPECT_EQ(inputValue(color, TKPatchHSLAToColor::HueInputPortKey).toDouble(), 0.25);
    EXPECT_EQ(inputValue(color, TKPatchHSLAToColor::LuminanceInputPortKey).toDouble(), 0.75);

    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchStructureKeyAtIndex>(child(root, "Member_1")));
    // Both ends of the connection are renamed on import: outputMember becomes the key output of
    // the rewritten class and inputString the string input. The connection holds only if both
    // translations agree with the ports created.
    EXPECT_EQ(sourceOf(child(root, "Length_1"), TKPatchStringLength::StringInputPortKey),
              QStringLiteral("Member_1.") + TKPatchStructureKeyAtIndex::KeyOutputPortKey);

    const auto expression = std::dynamic_pointer_cast<TKPatchMathematicalExpression>(child(root, "Math_1"));
    ASSERT_TRUE(expression);
    // Traced from left to right: operation code 6 gives min(inputValue, operand_1), code 4 takes
    // that % operand_2, and code 1 subtracts operand_3. Function-style and infix operators are
    // mixed to check the nesting of both.
    EXPECT_EQ(expression->expressionString(), QStringLiteral("((min(inputValue, operand_1) % operand_2) - operand_3)"));
    EXPECT_EQ(inputValue(expression, "operand_1").toDouble(), 1.5);
    EXPECT_EQ(inputValue(expression, "operand_3").toDouble(), 2.0);

    EXPECT_TRUE(importer.errors().empty());
    EXPECT_TRUE(importer.missingQCClasses().isEmpty());
}

// A wave generator driving a line, a line family, a cylinder and a cube, all under Quartz Composer
// keys: each becomes its own patch with its values and connections.
TEST(QCImporterConversion, GeometryPatchesImportWithTheirValuesAndConnections)
{
    // Builds a node whose input values go under ivarInputPortStates, while further settings lie
    // beside them in the same state. The line's pixelRenderMode needs that second place because it
    // is a property of the patch and not a port.
    auto patch = [](const char* key, const char* className, const Entries& inputs, const Entries& settings = {}) {
        const TKDictionaryPtr state = TKDictionary::make({{QStringLiteral("ivarInputPortStates"), portStates(inputs)}});
        for (const auto& [setting, value] : settings)
            state->insert(setting, value);
        return node(QString::fromUtf8(key), QString::fromUtf8(className), state);
    };
    // Each row holds the destination, the input's key in the file and the key of the imported
    // patch. The second column builds the connections and the third checks them, so the table
    // states the expected translation of the names.
    const std::vector<std::tuple<const char*, const char*, const char*>> wires = {
        {"Line_1", "inputStartX", "Start Position X"},
        {"Lines_1", "inputPhase", "Line Phase"},
        {"Quadric_1", "inputBase", "Diameter"},
        {"Cube_1", "inputDepth", "Depth"},
    };
    const TKDictionaryPtr connections = TKDictionary::make();
    int serial = 0;
    for (const auto& [destination, qcKey, own] : wires)
        connections->insert(QStringLiteral("connection_%1").arg(++serial),
                            connection(QStringLiteral("LFO_1"), QStringLiteral("outputValue"), QString::fromUtf8(destination),
                                       QString::fromUtf8(qcKey)));
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         std::make_shared<TKArray>(TKArray{
             patch("LFO_1", "QCLFO", {{"inputPeriod", 2.0}}),
             patch("Line_1", "QCLine", {{"inputLineWidth", 0.125}, {"inputEndY", -0.5}}, {{"pixelRenderMode", "fixed"}}),
             patch("Lines_1", "QCLines", {{"inputNumLines", 7}, {"inputAttractionAmount", 0.25}}),
             patch("Quadric_1", "QCQuadric", {{"inputRX", 30.0}}),
             patch("Cube_1", "QCCube", {{"inputWidth", 0.75}, {"inputDepth", 0.5}}),
         })},
        {C::TKCompositionPatchConnectionsKey, connections},
    }));

    QCImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    EXPECT_TRUE(importer.errors().empty());
    const TKPatchPtr root = composition->rootPatch();
    // Compares type identifiers and not C++ classes, so patches can be told apart without
    // including their headers.
    const std::vector<std::pair<const char*, QString>> classes = {
        {"Line_1", "teskComposer.patch.line"},
        {"Lines_1", "teskComposer.patch.lineFamily"},
        {"Quadric_1", "teskComposer.patch.cylinder"},
        {"Cube_1", "teskComposer.patch.cube"},
    };
    for (const auto& [id, identifier] : classes) {
        const TKPatchPtr imported = child(root, id);
        ASSERT_TRUE(imported) << id;
        EXPECT_EQ(imported->patchClass().patchTypeIdentifier, identifier) << id;
    }
    for (const auto& [destination, qcKey, own] : wires)
        EXPECT_EQ(sourceOf(child(root, destination), QString::fromUtf8(own)), "LFO_1.Value") << destination << " " << qcKey;

    // Lists only inputs without a connection. The cube's depth has both a stored 0.5 and a
    // connection, and is checked through its source instead.
    const std::vector<std::tuple<const char*, const char*, double>> values = {
        {"Line_1", "Thickness", 0.125},    {"Line_1", "End Position Y", -0.5}, {"Lines_1", "Line Count", 7},
        {"Lines_1", "Attraction Force", 0.25}, {"Quadric_1", "X Rotation", 30.0}, {"Cube_1", "Width", 0.75},
    };
    // The line count is stored as the integer 7 and compared as a number, so the values may change
    // their numeric type on import but not their amount.
    for (const auto& [id, key, value] : values)
        EXPECT_EQ(inputValue(child(root, id), QString::fromUtf8(key)).toDouble(), value) << id << " " << key;
    const auto line = std::dynamic_pointer_cast<TKPatchLine>(child(root, "Line_1"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->pixelRenderMode(), PixelRenderMode::fixed);
}

// Image filters without patch classes of their own become Image Filters named in their state; one
// the library lacks keeps the state it was read with, and a save writes its name.
TEST(QCImporterConversion, FiltersWithoutTheirClassesBecomeImageFilters)
{
    // Kept in a variable so that the test can look at it again after the import, to show that the
    // filter name was added to the patch's state and not written into the caller's dictionary.
    const TKDictionaryPtr bloomState = TKDictionary::make({{"inputRadius", 3}});
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         std::make_shared<TKArray>(TKArray{
             node("Blur_1", "QCImageFilter",
                  TKDictionary::make({{"customInputPortStates", portStates({{"inputRadius", 2.0}})}}), "CIGaussianBlur"),
             node("Bloom_1", "QCImageFilter", bloomState, "CIBloom"),
             node("Pixels_1", "QCImageFilter", TKDictionary::make({{"inputScale", 8}}), "CIPixellate"),
         })},
    }));
    // A library that has the bloom filter only.
    imf::FilterDescriptor bloomFilter;
    bloomFilter.name = QStringLiteral("CIBloom");
    bloomFilter.categories = {imf::names::CategoryStylize};
    // Replaces the filter library for this test and must be alive before the conversion, which
    // decides by it which filters are known. CIGaussianBlur is missing from it too, so Blur_1
    // shows that a filter with its own patch class does not depend on the library.
    tkkeptfilter::InstalledRegistry registry(
        std::make_shared<const imf::FilterRegistry>(std::vector<imf::FilterDescriptor>{bloomFilter}));
    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();

    // A filter with a class of its own is that patch, with its values.
    const auto blur = std::dynamic_pointer_cast<TKPatchGausianBlur>(child(root, "Blur_1"));
    ASSERT_TRUE(blur);
    ASSERT_TRUE(blur->radiusInputPort());
    EXPECT_EQ(blur->radiusInputPort()->getDoubleValue(), 2.0);

    // A filter the library knows is the Image Filter patch, named in its state.
    const auto bloom = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(child(root, "Bloom_1"));
    ASSERT_TRUE(bloom);
    EXPECT_EQ(bloom->coreImageFilterIdentifier(), QStringLiteral("CIBloom"));
    // Only a filter the library lacks keeps its original state. For a known one this must be
    // empty, otherwise a save could not tell the two cases apart.
    EXPECT_FALSE(bloom->keptRecordState());
    EXPECT_FALSE(bloomState->contains("CoreImageFilterIdentifier")) << "the file's own state stays as it was";

    // The unknown filter is an Image Filter too, keeping its state and its name.
    const auto pixels = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(child(root, "Pixels_1"));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->coreImageFilterIdentifier(), QStringLiteral("CIPixellate"));
    ASSERT_TRUE(pixels->keptRecordState());
    EXPECT_EQ(pixels->keptRecordState()->value("inputScale").toInt64(), 8);
    const QStringList missing = importer.errors().at(TKImportErrorType::missingPatchType);
    ASSERT_EQ(missing.size(), 1);
    EXPECT_TRUE(missing[0].contains(QStringLiteral("'CIPixellate'"))) << missing[0].toStdString();
    // The set records the Quartz Composer class of the node, not the filter. The filter's name
    // appears in the error and in the printed line.
    EXPECT_EQ(importer.missingQCClasses(), QSet<QString>{QStringLiteral("QCImageFilter")});
    EXPECT_TRUE(printed.lines().contains(QStringLiteral("Unknown identifier 'CIPixellate' for QCImageFilter class")));
    const TKDictionaryPtr saved = TKRecordWriter().dictionaryRepresentation(*pixels)->value(C::TKCompositionPatchStateKey).dictionary();
    ASSERT_TRUE(saved);
    // A save adds the filter name to the kept state, and the stored scale of 8 goes through
    // unchanged. Without the name a later reading could not know which filter the node stood for.
    EXPECT_EQ(saved->value("CoreImageFilterIdentifier"), TKValue("CIPixellate"));
    EXPECT_EQ(saved->value("inputScale"), TKValue(8));
}

// A Quartz Composer file as the application opens it: the library's compositing filter becomes
// an Image Filter with its name in its state; a filter the library lacks prints its line, keeps its
// stored values, and its name survives a save and a new reading.
TEST(QCImporterConversion, ImageFilterNodesOfAFile)
{
    const TKDictionaryPtr top = topDictionary(TKDictionary::make({
        {C::TKCompositionPatchNodesKey,
         std::make_shared<TKArray>(TKArray{
             node("Over_1", "QCImageFilter", TKDictionary::make({{"userInfo", userInfo("Over", {10, 20})}}),
                  "CISourceOverCompositing"),
             node("Mystery_1", "QCImageFilter",
                  TKDictionary::make({{"customInputPortStates", portStates({{"inputRadius", 2.5}})}}), "CINoSuchFilter"),
         })},
    }));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Filters.qtz"));
    {
        // The inner block ends the file object's life, which flushes and closes the file before
        // the document opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(binary(top));
    }
    Document document;
    QString reason;
    TKPrintCapture printed;
    ASSERT_TRUE(document.readFromFile(path, &reason)) << reason.toStdString();
    const TKPatchPtr root = document.composition()->rootPatch();

    const auto over = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(child(root, "Over_1"));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->coreImageFilterIdentifier(), QStringLiteral("CISourceOverCompositing"));
    EXPECT_FALSE(over->keptRecordState());
    EXPECT_EQ(over->stateDictionary()->value("CoreImageFilterIdentifier"), TKValue("CISourceOverCompositing"));
    // This input is not in the node's stored data, so it comes from the library's description of
    // the compositing filter.
    EXPECT_TRUE(over->inputPortsByKey().count("inputBackgroundImage"));

    const auto mystery = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(child(root, "Mystery_1"));
    ASSERT_TRUE(mystery);
    EXPECT_TRUE(mystery->keptRecordState());
    // Exactly one line is expected, so looking the filter up twice during one opening must not
    // report it twice.
    EXPECT_EQ(printed.lines().count(QStringLiteral("Unknown identifier 'CINoSuchFilter' for QCImageFilter class")), 1);
    EXPECT_FALSE(printed.lines().contains(QStringLiteral("Unknown identifier 'CISourceOverCompositing' for QCImageFilter class")));

    Document reread;
    // A fatal assertion inside a helper only leaves the helper. This wrapper stops the test as
    // well, so the lines below don't work on a document that was never read back.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(document.composition(), dir.filePath(QStringLiteral("Filters.") + Document::nativeFileExtension), reread));
    const auto kept = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(child(reread.composition()->rootPatch(), "Mystery_1"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->coreImageFilterIdentifier(), QStringLiteral("CINoSuchFilter"));
    ASSERT_TRUE(kept->keptRecordState());
    // Follows the kept state down to the stored number: the port states, then the entry for
    // inputRadius, which is itself a dictionary, then its "value". The 2.5 must survive the
    // import, the save and the second reading.
    const TKDictionaryPtr values = kept->keptRecordState()->value("customInputPortStates").dictionary();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->value("inputRadius").dictionary()->value("value"), TKValue(2.5));
    const auto overAgain = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(child(reread.composition()->rootPatch(), "Over_1"));
    ASSERT_TRUE(overAgain);
    EXPECT_EQ(overAgain->coreImageFilterIdentifier(), QStringLiteral("CISourceOverCompositing"));
}

// A script node's "code" arrives as its script, with Quartz Composer's type markers renamed, and
// declares the ports.
TEST(QCImporterConversion, ScriptNodesKeepTheirScriptAndPorts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Script.qtz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(binary(scriptComposition(QStringLiteral("inA = QC_NUMBER\noutDouble = QC_NUMBER\n"
                                                       "function main() outDouble = inA * 2 end"))));
    file.close();
    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(composition);
    // The script's chunk runs on the compile queue after the reading.
    ASSERT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
    const auto script = std::dynamic_pointer_cast<TKPatchLUA>(child(composition->rootPatch(), "LUA_1"));
    ASSERT_TRUE(script);
    // Only the markers change, QC_NUMBER to TK_NUMBER. The rest of the script, line breaks
    // included, must stay as it was.
    EXPECT_EQ(script->luaScriptString(), "inA = TK_NUMBER\noutDouble = TK_NUMBER\nfunction main() outDouble = inA * 2 end");
    EXPECT_EQ(script->error(), QString());
    ASSERT_EQ(script->inputPorts().size(), 1u);
    // The prefix of a script variable gives the direction and the rest gives the key: inA declares
    // the input "A" and outDouble the output "Double".
    EXPECT_EQ(script->inputPorts()[0]->key(), "A");
    EXPECT_EQ(script->inputPorts()[0]->portType(), C::TKPortTypeNumber);
    EXPECT_EQ(inputValue(script, QStringLiteral("A")).toDouble(), 2.0);
    ASSERT_EQ(script->outputPorts().size(), 1u);
    EXPECT_EQ(script->outputPorts()[0]->key(), "Double");
    EXPECT_TRUE(importer.errors()[TKImportErrorType::missingIvar].isEmpty());
}

// A GLSL shader node of its time (GLSL 1.10 with the fixed-function built-ins) becomes a Metal
// Shader holding both programs and showing where the first of them stops compiling.
TEST(QCImporterConversion, GLSLShadersShowTheirLineError)
{
    const QString vertex = QStringLiteral("void main()\n{\n\tgl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                          "\tgl_Position = ftransform();\n}\n");
    const QString fragment = QStringLiteral("uniform sampler2D texture;\nvoid main()\n{\n"
                                            "\tgl_FragColor = texture2D(texture, gl_TexCoord[0].xy);\n}\n");
    const TKDictionaryPtr shaderNode =
        node("GLSLShader_1", "QCGLSLShader",
             TKDictionary::make({{"vertexShader", vertex},
                                 {"fragmentShader", fragment},
                                 {C::TKCompositionPatchNodesKey, std::make_shared<TKArray>()}}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Shader.qtz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(binary(topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, std::make_shared<TKArray>(TKArray{shaderNode})}}))));
    file.close();

    QCImporter importer;
    TKPrintCapture printed;
    const TKCompositionPtr composition = importer.convertUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(composition);
    const auto shader = std::dynamic_pointer_cast<TKPatchMetalShader>(child(composition->rootPatch(), "GLSLShader_1"));
    ASSERT_TRUE(shader);
    EXPECT_TRUE(shader->metalShaderCodeString().contains(vertex));
    EXPECT_TRUE(shader->metalShaderCodeString().contains(fragment));
    // The shader compiles after the conversion returned; its failure then joins the import's errors.
    ASSERT_TRUE(importer.waitForCompiles(std::chrono::minutes(2)));
    ASSERT_TRUE(shader->error());
    EXPECT_TRUE(shader->error()->startsWith(QStringLiteral("🔴 program_source:"))) << shader->error()->toStdString();
    // The vertex program's third line, after the header and the marker line.
    const int header = int(TKPatchMetalShader::includesString().count(u'\n'));
    // Rows count from 1 in the complete program. If the header had 10 line breaks, the marker
    // would be row 11 and the third line of the vertex program row 14, which is 10 + 1 + 3. Taking
    // the header's length from the patch keeps this valid when the header changes.
    EXPECT_EQ(shader->errorRow(), std::optional<int64_t>(header + 1 + 3));
    EXPECT_TRUE(importer.errors()[TKImportErrorType::missingIvar].isEmpty());
    // The report names the line of the file's own vertex program.
    const QStringList reported = importer.errors()[TKImportErrorType::otherError];
    ASSERT_EQ(reported.size(), 1) << reported.join(u'\n').toStdString();
    EXPECT_TRUE(reported.front().startsWith(QStringLiteral("Metal Shader 'GLSLShader_1' does not compile: vertexShader:3: error: ")))
        << reported.front().toStdString();
}

TEST(QCImporterConversion, ABlurFeedingACropImportsAsThoseFilterPatches)
{
    QCImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(imageFilterComposition());
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    const auto blur = std::dynamic_pointer_cast<TKPatchGausianBlur>(child(root, "Blur_1"));
    const auto crop = std::dynamic_pointer_cast<TKPatchCrop>(child(root, "Crop_1"));
    ASSERT_TRUE(blur);
    ASSERT_TRUE(crop);
    EXPECT_EQ(blur->radiusInputPort()->getDoubleValue(), 2.0);
    // The four parts of the crop rectangle have four different values, so two ports that were
    // swapped on import would be noticed.
    const std::vector<std::pair<std::shared_ptr<TKPortNumber>, double>> values = {
        {crop->cropXInputPort(), 20.0},
        {crop->cropYInputPort(), 12.0},
        {crop->cropWidthInputPort(), 32.0},
        {crop->cropHeightInputPort(), 16.0},
    };
    for (const auto& [port, value] : values) {
        ASSERT_TRUE(port);
        EXPECT_EQ(port->getDoubleValue(), value) << port->key().toStdString();
    }
    // The image goes from the render in image through the blur and the crop to the billboard.
    EXPECT_EQ(root->connections().size(), 3u);
    EXPECT_FALSE(importer.errors().contains(TKImportErrorType::missingPatchType));
}

TEST(QCImporterConversion, AnImageDimensionsNodeImportsWithItsConnections)
{
    QCImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(imageDimensionsComposition());
    ASSERT_TRUE(composition);
    const TKPatchPtr root = composition->rootPatch();
    const auto dimensions = std::dynamic_pointer_cast<TKPatchImageDimensions>(child(root, "ImageDimensions_1"));
    ASSERT_TRUE(dimensions);
    EXPECT_EQ(sourceOf(dimensions, TKPatchImageDimensions::ImageInputPortKey), "RenderInImage_1.Image");
    const TKPatchPtr sprite = child(root, "Sprite_1");
    // Width and height are checked separately, each against the output of the same name, so
    // crossed connections would fail. With the image input they make up the three connections
    // counted below.
    EXPECT_EQ(sourceOf(sprite, TKPatchSprite::WidthInputPortKey), "ImageDimensions_1.Width");
    EXPECT_EQ(sourceOf(sprite, TKPatchSprite::HeightInputPortKey), "ImageDimensions_1.Height");
    EXPECT_EQ(root->connections().size(), 3u);
    EXPECT_FALSE(importer.errors().contains(TKImportErrorType::missingPatchType));
    // A renamed port that was not translated would be reported under this kind, even where a proxy
    // port keeps the number of connections right.
    EXPECT_FALSE(importer.errors().contains(TKImportErrorType::connectionError));
}
