// The fixture composition "nested" (XML and binary): nested macros, connections stored as a list
// and as a dictionary, published ports on three levels, a class that is not registered, and
// connections and port states that name missing ports.

#include "TKFormatTestPatches.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatchGeneric.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <gtest/gtest.h>

using namespace tkformattest;

namespace {

// "class key [inputs] [outputs]" per patch, indented by depth, then its connections.
void describe(const TKPatch& patch, int depth, QStringList& lines)
{
    // Gives the ports as "key:kind" joined by commas, for example "A:number,B:number", and an
    // empty text for a patch without ports.
    auto ports = [](const std::vector<TKPortPtr>& list) {
        QStringList names;
        for (const TKPortPtr& port : list) {
            QString kind;
            // The class of the port is asked first, so a proxy shows as "proxy" whatever type it
            // reports. For the rest the kind is what follows the last dot of the type:
            // "teskComposer.portType.boolean" becomes "boolean".
            if (dynamic_cast<const TKPortProxy*>(port.get()))
                kind = QStringLiteral("proxy");
            else if (dynamic_cast<const TKPortUnknown*>(port.get()))
                kind = QStringLiteral("unknown");
            else
                kind = port->portType().section(QLatin1Char('.'), -1);
            names << port->key() + QLatin1Char(':') + kind;
        }
        return names.join(QLatin1Char(','));
    };
    // Two spaces for each level, so a patch at depth 2 starts after four.
    const QString indent(depth * 2, QLatin1Char(' '));
    // The root's identifier is a fresh one: the root record's "key" is not read.
    const QString id = depth == 0 ? QStringLiteral("(root)") : patch.id();
    lines << indent + patch.patchClass().patchTypeIdentifier + QLatin1Char(' ') + id + QStringLiteral(" [") +
                 ports(patch.inputPorts()) + QStringLiteral("] [") + ports(patch.outputPorts()) + QLatin1Char(']');
    // Sub-patches come before the connections, each with its whole subtree. A container's
    // connections therefore stand after its last descendant, and the two extra spaces before "="
    // align them with its direct children: the line for number2 to macro2 belongs to macro1.
    for (const TKPatchPtr& subnode : patch.subnodes())
        describe(*subnode, depth + 1, lines);
    for (const TKConnectionPtr& connection : patch.connections()) {
        lines << indent + QStringLiteral("  = ") + connection->sourcePort()->owner()->id() + QLatin1Char('.') +
                     connection->sourcePort()->key() + QStringLiteral(" -> ") + connection->destinationPort()->owner()->id() +
                     QLatin1Char('.') + connection->destinationPort()->key();
    }
}

// Starts the recursion at depth 0, the depth at which the identifier is replaced by "(root)", so
// trees whose roots have different identifiers can be compared.
QStringList describe(const TKPatch& root)
{
    QStringList lines;
    describe(root, 0, lines);
    return lines;
}

// Consumers come first in their container; "Enable" appears when a consumer joins a container,
// before the ports it publishes afterwards. Publishing an output removes that output's
// connections, so only connections from unpublished outputs remain.
const QStringList kExpectedTree = {
    "teskComposer.patch.root (root) [Root A:proxy] [Root Result:proxy]",
    "  test.patch.macro macro1 [Enable:boolean] [Macro Result:proxy]",
    "    test.patch.macro macro2 [Enable:boolean,Inner A:proxy] [Inner Result:proxy]",
    "      test.patch.sprite sprite1 [Enable:boolean,X:number] []",
    "      test.patch.number number3 [A:number,B:number] [Result:number]",
    "      test.patch.number number4 [A:number,B:number] [Result:number]",
    "      = number3.Result -> sprite1.X",
    "      = number3.Result -> number4.B",
    "    test.patch.number number2 [A:number,B:number] [Result:number]",
    "    = number2.Result -> macro2.Inner A",
    "  test.patch.number number1 [A:number,B:number,Missing:unknown] [Result:number]",
    "  teskComposer.patch.generic unknown1 [Value:unknown] []",
    "  = macro1.Macro Result -> unknown1.Value",
    "  = macro1.Macro Result -> number1.Missing",
};

// The whole printed report, compared line by line, so order, headings and spelling all count. It
// ties in with the tree above: "Value" and "Missing" are reported as not found and then appear
// there as ports of kind "unknown", while the connection from "ghost" is reported and has no line
// in the tree.
const QStringList kExpectedLines = {
    "test.patch.doesnotexist: {inputPortStates: {Value: {value: 3}}}",
    "-------------------------------",
    " Missing Patch Type",
    "-------------------------------",
    "- Subnode 'unknown1' with QuartzComposer class 'test.patch.doesnotexist' and translated teskComposer class "
    "'test.patch.doesnotexist' can't be instanciated, using the generic patch class instead.",
    "-------------------------------",
    " Missing Port",
    "-------------------------------",
    "- Can't find input port Missing at test.patch.number to set it up with data.",
    "- Can't set value of inport port 'Nope' of 'number2' (port can't be translated or port can't be found).",
    "- Can't find input port Value at teskComposer.patch.generic to set it up with data.",
    "-------------------------------",
    " Connection Error",
    "-------------------------------",
    "- Input Port Value for Destination unknown1 can't be found! Creating a proxy port.",
    "- Input Port Missing for Destination number1 can't be found! Creating a proxy port.",
    "- Ports for Source ghost or Destination number1 can't be found!",
};

} // namespace

// The parameter is the name of a fixture file. The expectations do not depend on it, so the XML
// and the binary form must lead to the same composition and the same messages.
class TKCompositionFixture : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before each test. The classes have to be known before the import, or patches such as
    // test.patch.number would be replaced by generic ones, as happens to the class that is left
    // unregistered.
    void SetUp() override { registerTestPatches(); }
};

TEST_P(TKCompositionFixture, TreeAndMessagesMatch)
{
    // Has to exist before the import starts, since the lines it collects are printed while the
    // file is converted.
    TKPrintCapture capture;
    TKNativeImporter importer;
    const TKCompositionPtr composition = importer.convertFile(fixturePath(GetParam()));
    ASSERT_TRUE(composition);
    EXPECT_EQ(capture.lines(), kExpectedLines);
    EXPECT_EQ(describe(*composition->rootPatch()), kExpectedTree);

    const TKPatchPtr root = composition->rootPatch();
    // The placeholder carries the record's class and settings.
    const auto unknown = std::dynamic_pointer_cast<TKPatchGeneric>(root->subnodeForId("unknown1"));
    ASSERT_TRUE(unknown);
    // The tree shows this patch with the generic class, so the class named in the file has to be
    // kept separately. It is also what the patch displays as its name.
    EXPECT_EQ(unknown->originalPatchType(), "test.patch.doesnotexist");
    EXPECT_EQ(unknown->displayName(), QStringLiteral("test.patch.doesnotexist"));
    EXPECT_TRUE(unknown->patchAttributes()->contains("inputPortStates"));

    // Editor state, stored values and identifiers.
    const TKPatchPtr number1 = root->subnodeForId("number1");
    ASSERT_TRUE(number1);
    EXPECT_EQ(number1->position(), QPointF(10, 20));
    EXPECT_EQ(number1->displayName(), QStringLiteral("First"));
    EXPECT_EQ(number1->inputPortsByKey().at("A")->id(), "number1-a");
    EXPECT_EQ(number1->getValueForInputKey("A").toDouble(), 4.25); // the input parameter, through "Root A"
    const TKPatchPtr number2 = root->subnodeForId("macro1")->subnodeForId("number2");
    EXPECT_EQ(number2->getValueForInputKey("B").toDouble(), 7.0);

    // Published ports: display names are the keys; the stored identifier and translations stand.
    const TKPortPtr rootA = root->inputPortsByKey().at("Root A");
    EXPECT_EQ(rootA->displayName(), "Root A");
    EXPECT_EQ(rootA->id(), "root-a-proxy");
    // The translations are filed under the port's identifier, not its key. The query below goes in
    // by the key "Root A" and has to arrive at the same entry.
    EXPECT_EQ(root->portNameLocalizer()->localizationsDirectory().keys(), QStringList{"root-a-proxy"});
    EXPECT_EQ(composition->getPortInformationForInputPortKey(QStringLiteral("Root A"))
                  ->value(TKCompositionConstants::TKPortDisplayNameLocalizations)
                  .dictionary()
                  ->value("de")
                  .string(),
              "Menge");

    // number2 feeds macro2 through the input that macro2 publishes.
    const TKPatchPtr macro1 = root->subnodeForId("macro1");
    // Fatal on a wrong size, because the next line takes the first element without a check of its
    // own.
    ASSERT_EQ(macro1->connections().size(), 1u);
    EXPECT_EQ(macro1->connections()[0]->destinationPort()->key(), "Inner A");

    // Attributes and user info of the file.
    EXPECT_EQ(composition->userInfo()->keys(), QStringList{"author"});
    EXPECT_TRUE(composition->attributes()->contains("documentSettings"));
    EXPECT_EQ(composition->compositionType(), TKComposition::CompositionType::composition);
}

// A copy duplicates the whole tree; changing the copy leaves the original alone.
TEST_P(TKCompositionFixture, CopyIsAFullDuplicate)
{
    TKPrintCapture capture;
    TKNativeImporter importer;
    const TKCompositionPtr original = importer.convertFile(fixturePath(GetParam()));
    ASSERT_TRUE(original);
    // Changes two values after the import and before the copy. The copy then has to carry the live
    // state, 9.5 for "B" and false for "Enable", and could not pass by holding what the file says.
    original->rootPatch()->subnodeForId("number1")->setValueForInputKey(9.5, "B");
    const TKPatchPtr macro1 = original->rootPatch()->subnodeForId("macro1");
    macro1->setValueForInputKey(false, "Enable");

    const TKCompositionPtr copy = original->copy();
    ASSERT_TRUE(copy);
    // Different root objects with the same description. The description leaves out port values,
    // which is why they are checked one by one further down.
    EXPECT_NE(copy->rootPatch(), original->rootPatch());
    EXPECT_EQ(describe(*copy->rootPatch()), describe(*original->rootPatch()));
    EXPECT_TRUE(copy->attributes()->isEqual(*original->attributes()));
    EXPECT_TRUE(copy->userInfo()->isEqual(*original->userInfo()));
    EXPECT_EQ(copy->compositionType(), original->compositionType());

    const TKPatchPtr number1 = copy->rootPatch()->subnodeForId("number1");
    EXPECT_EQ(number1->getValueForInputKey("B").toDouble(), 9.5);
    EXPECT_EQ(number1->getValueForInputKey("A").toDouble(), 4.25);
    EXPECT_EQ(number1->position(), QPointF(10, 20));
    EXPECT_EQ(number1->displayName(), QStringLiteral("First"));
    EXPECT_EQ(number1->inputPortsByKey().at("A")->id(), "number1-a");
    EXPECT_EQ(copy->rootPatch()->inputPortsByKey().at("Root A")->id(), "root-a-proxy");
    EXPECT_EQ(copy->rootPatch()->portNameLocalizer()->localizationsDirectory(),
              original->rootPatch()->portNameLocalizer()->localizationsDirectory());
    // A container's "Enable" appears only when its sub-patches join; it keeps its value and identifier.
    const TKPatchPtr copiedMacro = copy->rootPatch()->subnodeForId("macro1");
    EXPECT_FALSE(copiedMacro->getValueForInputKey("Enable").toBool());
    EXPECT_EQ(copiedMacro->inputPortsByKey().at("Enable")->id(), macro1->inputPortsByKey().at("Enable")->id());
    EXPECT_EQ(copy->rootPatch()->subnodeForId("unknown1")->inputPortsByKey().at("Value")->id(),
              original->rootPatch()->subnodeForId("unknown1")->inputPortsByKey().at("Value")->id());
    const auto generic = std::dynamic_pointer_cast<TKPatchGeneric>(copy->rootPatch()->subnodeForId("unknown1"));
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->originalPatchType(), "test.patch.doesnotexist");

    // From here on the copy is changed, so the comparisons of copy and original have to stand
    // above. The original must keep 9.5 for "B" and must not gain the new attribute.
    copy->attributes()->insert("changed", true);
    number1->setValueForInputKey(1.0, "B");
    EXPECT_FALSE(original->attributes()->contains("changed"));
    EXPECT_EQ(original->rootPatch()->subnodeForId("number1")->getValueForInputKey("B").toDouble(), 9.5);

    // The second way to make a copy takes a plain pointer and must give the same tree.
    const TKCompositionPtr viaInitializer = TKComposition::makeWithComposition(original.get());
    EXPECT_EQ(describe(*viaInitializer->rootPatch()), describe(*original->rootPatch()));
    // A null source gives a composition that has a root without sub-patches, not a null result.
    EXPECT_TRUE(TKComposition::makeWithComposition(nullptr)->rootPatch()->subnodes().empty());
}

// Runs both tests of the fixture once for each file. Another stored form needs only its file name
// added here.
INSTANTIATE_TEST_SUITE_P(Forms, TKCompositionFixture, ::testing::Values("nested.xml", "nested.bplist"));

namespace {

// The Timeline patches of the container, each as "id: (time, value) ..." of its first curve.
QStringList timelinesOf(const TKPatch& container)
{
    QStringList lines;
    for (const TKPatchPtr& patch : container.subnodes()) {
        // The cast is null for any other kind of patch, and such a patch is left out of the list.
        const auto timeline = std::dynamic_pointer_cast<TKPatchTimeline>(patch);
        if (!timeline)
            continue;
        QString line = patch->id() + QLatin1Char(':');
        // Asks for the first curve only if there is one. A Timeline patch without curves still
        // gets a line, with its id and the colon alone, so a loss of the key frames would show in
        // the comparison.
        if (timeline->timelinesTestStore()->timelinesCount() > 0) {
            for (const KeyFramePtr& keyFrame : timeline->timelinesTestStore()->timelineAt(0)->keyFramesArray())
                line += QStringLiteral(" (%1, %2)").arg(keyFrame->anchor()->time()).arg(keyFrame->anchor()->value());
        }
        lines << line;
    }
    return lines;
}

} // namespace

// Two Timeline patches stored under one key: the second gets a fresh id and keeps its key
// frames, the report says so, and the composition written and read again holds both as they were.
TEST(TKCompositionDuplicateKeysFixture, BothTimelinesAreKeptThroughWriteAndRead)
{
    // This is a plain test without the fixture's SetUp, so the test patches are not registered
    // here; the core's shared object is requested before the import instead.
    TKComposerCore::shared();
    // Used for the first reading and again after writing, so both have to give the same ids and
    // key frames in the same order. The curves differ, with two and three key frames, which shows
    // whether one patch has taken over the other's.
    const QStringList expected = {"timeline1: (0, 0) (1, 1)", "timeline2: (0, 0.7) (0.5, 0.2) (1, 0.9)"};
    TKPrintCapture capture;
    TKNativeImporter importer;
    // The directory is a macro that expands to a string literal, which the compiler joins to the
    // rest of the path.
    const TKCompositionPtr composition = importer.convertFile(QStringLiteral(TK_FIXTURES_DIR "/app/duplicate-keys.tkcomposition"));
    ASSERT_TRUE(composition);
    EXPECT_EQ(timelinesOf(*composition->rootPatch()), expected);
    const QString message = "Patch key 'timeline1' is used twice; the second patch is now 'timeline2'. Connections and "
                            "published ports that name 'timeline1' reach 'timeline2', the last patch of that key.";
    // The list must hold this one error and nothing else. The outer parentheses keep the
    // preprocessor from splitting the macro's argument at the commas inside the braces. The
    // printed report carries the same text after "- ".
    EXPECT_EQ(importer.errors(), (TKImportErrors{{TKImportErrorType::otherError, {message}}}));
    EXPECT_TRUE(capture.lines().contains("- " + message));

    // Builds the top level of the file by hand around the root's record: the framework version and
    // the root patch are the two entries given to the reader below.
    const TKDictionaryPtr top = TKDictionary::make(
        {{TKCompositionConstants::TKCompositionFileFrameworkVersion, "1.0"},
         {TKCompositionConstants::TKCompositionRootPatchKey, TKValue(TKRecordWriter().dictionaryRepresentation(*composition->rootPatch()))}});
    const std::optional<QByteArray> bytes = TKPropertyList::writeXML(TKValue(top), nullptr);
    ASSERT_TRUE(bytes);
    // A new importer, so the errors looked at below can come only from this second reading.
    TKNativeImporter again;
    const TKCompositionPtr reread = again.convertData(*bytes);
    ASSERT_TRUE(reread);
    EXPECT_EQ(timelinesOf(*reread->rootPatch()), expected);
    // The ids were made distinct at the first import and written that way, so reading them again
    // finds no key used twice and reports nothing.
    EXPECT_TRUE(again.errors().empty());
}
