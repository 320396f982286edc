// The structure member access and update patches.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Structure/TKPatchStructureCount.h"
#include "Patches/Structure/TKPatchStructureIndexMember.h"
#include "Patches/Structure/TKPatchStructureKeyAtIndex.h"
#include "Patches/Structure/TKPatchStructureKeyMember.h"
#include "Patches/Structure/TKPatchStructureSetIndexMember.h"
#include "Patches/Structure/TKPatchStructureSetKeyMember.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <vector>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Count = TKPatchStructureCount;
using KeyAtIndex = TKPatchStructureKeyAtIndex;
using KeyMember = TKPatchStructureKeyMember;
using IndexMember = TKPatchStructureIndexMember;
using SetKeyMember = TKPatchStructureSetKeyMember;
using SetIndexMember = TKPatchStructureSetIndexMember;

// Wraps the members in a new array, so structures made here do not share their list with each
// other.
TKStructurePtr ordered(std::initializer_list<TKValue> members)
{
    auto structure = std::make_shared<TKStructure>();
    structure->setStructure(TKValue(TKMakeArray(members)));
    return structure;
}

// The structure keeps the given dictionary itself, not a copy. Tests hold on to their own pointer
// and see what is written through the structure.
TKStructurePtr keyed(TKDictionaryPtr dictionary)
{
    auto structure = std::make_shared<TKStructure>();
    structure->setStructure(TKValue(std::move(dictionary)));
    return structure;
}

// Gives the contents as text, such as {a: {b: {c: 5}}} for a dictionary and ["a", "V"] for an
// array. Keys appear in dictionary order, so expected texts depend on that order.
QString describe(const TKValue& value)
{
    return value.debugDescription();
}

// Whether a container reached from the value holds itself, through dictionaries, arrays and
// structures.
bool holdsItself(const TKValue& value, std::vector<const void*>& path)
{
    // Runs for each container that is entered. The path lists the containers from the root down to
    // the current one, so meeting one of them again means a loop. They are compared by address,
    // since equal contents in two objects are no loop.
    const auto enter = [&](const void* container, const auto& members) {
        if (std::find(path.begin(), path.end(), container) != path.end())
            return true;
        path.push_back(container);
        bool found = false;
        for (const TKValue& member : members)
            found = found || holdsItself(member, path);
        // Taken off again on the way back up. Otherwise a container reached through two separate
        // branches, such as a dictionary stored under two keys, would count as holding itself.
        path.pop_back();
        return found;
    };
    if (const TKDictionaryPtr dictionary = value.dictionary()) {
        std::vector<TKValue> members;
        for (const auto& entry : dictionary->entries())
            members.push_back(entry.second);
        return enter(dictionary.get(), members);
    }
    if (const TKArrayPtr array = value.array())
        return enter(array.get(), *array);
    if (const TKStructurePtr structure = value.structure()) {
        // A structure is a container of its own, and its storage is walked as its members. Because
        // the dictionary or array is then entered under its own address, a loop through a second
        // structure over the same dictionary is found too.
        const std::vector<TKValue> storage{TKValue(structure->structureDictionary()), TKValue(structure->structureArray())};
        return enter(structure.get(), storage);
    }
    // Other values hold no members and end the walk.
    return false;
}

bool holdsItself(const TKValue& value)
{
    // A check starts with an empty path; leftover addresses would be taken for containers above
    // the value.
    std::vector<const void*> path;
    return holdsItself(value, path);
}

TEST(TKStructurePatches, ClassesAndPortTables)
{
    // The core is brought up before TKPatchManager is asked for the classes below.
    TKComposerCore::shared();
    // What the classes say about themselves; the next table holds the texts expected of them. Rows
    // are matched by position, so a new class has to go into both tables at the same place.
    const struct {
        QString identifier;
        QString name;
        QString description;
        QStringList inputs;
        QStringList outputs;
    } classes[] = {
        {Count::patchTypeIdentifier(), Count::localizedName(), Count::localizedDescription(), {"Structure"}, {"Count"}},
        {KeyAtIndex::patchTypeIdentifier(), KeyAtIndex::localizedName(), KeyAtIndex::localizedDescription(), {"Structure", "Index"}, {"Key"}},
        {KeyMember::patchTypeIdentifier(), KeyMember::localizedName(), KeyMember::localizedDescription(), {"Structure", "Key"}, {"Member"}},
        {IndexMember::patchTypeIdentifier(), IndexMember::localizedName(), IndexMember::localizedDescription(), {"Structure", "Index"}, {"Member"}},
        {SetKeyMember::patchTypeIdentifier(), SetKeyMember::localizedName(), SetKeyMember::localizedDescription(),
         {"Structure", "Keypath", "Value"}, {"Structure"}},
        {SetIndexMember::patchTypeIdentifier(), SetIndexMember::localizedName(), SetIndexMember::localizedDescription(),
         {"Structure", "Index", "Value"}, {"Structure"}},
    };
    const QString expected[][3] = {
        {"teskComposer.patch.structurecount", "Structure Count", "This patch returns the number of members in a structure."},
        {"teskComposer.patch.structurekeyatindex", "Structure Key at Index", "This patch returns a structure key by its index from a structure."},
        {"teskComposer.patch.structurekeymember", "Structure Key Member", "This patch returns a member identified by its key from a structure."},
        {"teskComposer.patch.structureindexmember", "Structure Index Member", "This patch returns a member identified by its index from a structure."},
        {"teskComposer.patch.structuresetkeymember", "Structure Set Key Member", "This patch adds a member for a key and returns the resulting strucure."},
        {"teskComposer.patch.structuresetindexmember", "Structure Set Index Member",
         "This patch adds a member at the defined index and returns the resulting strucure."},
    };
    for (size_t i = 0; i < std::size(classes); ++i) {
        SCOPED_TRACE(expected[i][1].toStdString());
        EXPECT_EQ(classes[i].identifier, expected[i][0]);
        EXPECT_EQ(classes[i].name, expected[i][1]);
        EXPECT_EQ(classes[i].description, expected[i][2]);
        const TKPatchClass* registered = TKPatchManager::shared().nodeClass(classes[i].identifier);
        // The pointer is used on the next line, so a class that is not registered has to end the
        // test here.
        ASSERT_NE(registered, nullptr);
        // Created through the registry entry, so the registration is tested along with the port
        // lists.
        const TKPatchPtr patch = registered->create();
        EXPECT_EQ(patch->sortedPropertyInputPortKeys(), classes[i].inputs);
        EXPECT_EQ(patch->sortedPropertyOutputPortKeys(), classes[i].outputs);
        EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
        EXPECT_EQ(patch->stateDictionary(), nullptr); // no settings
    }

    // Count answers any key in both directions; the others answer only their inputs, and the
    // update patches only their output.
    const auto count = std::make_shared<Count>();
    EXPECT_EQ(count->inputPortAttributes("x")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeStructure);
    EXPECT_EQ(count->outputPortAttributes("y")->value(C::TKPortAttributeNameKey).toString(), "y");
    const auto keyMember = std::make_shared<KeyMember>();
    EXPECT_EQ(keyMember->inputPortAttributes("x"), nullptr);
    EXPECT_EQ(keyMember->inputPortAttributes("Key")->value(C::TKPortAttributeDefaultValueKey), "");
    EXPECT_EQ(keyMember->outputPortAttributes("y")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeGeneric);
    const auto keyAtIndex = std::make_shared<KeyAtIndex>();
    EXPECT_EQ(keyAtIndex->inputPortAttributes("Index")->value(C::TKPortAttributeDefaultValueKey).kind(), TKValue::Kind::Integer);
    EXPECT_EQ(keyAtIndex->outputPortAttributes("y")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeString);
    const auto setKey = std::make_shared<SetKeyMember>();
    EXPECT_EQ(setKey->outputPortAttributes("y"), nullptr);
    EXPECT_EQ(setKey->inputPortAttributes("Value")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeGeneric);
    // Without a default, an unfed "Value" is none. The update patches take that as nothing to
    // store and hand their input through.
    EXPECT_TRUE(setKey->inputPortAttributes("Value")->value(C::TKPortAttributeDefaultValueKey).isNone());
    const auto setIndex = std::make_shared<SetIndexMember>();
    EXPECT_EQ(setIndex->inputPortAttributes("Keypath"), nullptr);
    EXPECT_EQ(setIndex->outputPortAttributes("Structure")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeStructure);
}

// The four access patches read one structure side by side.
class TKStructureAccessTest : public testing::Test {
protected:
    // The four patches name their structure input alike, "Structure", so one key constant serves
    // them all.
    void feed(const TKValue& structure)
    {
        for (TKValuePatchHarness* h : {&count, &keyAtIndex, &keyMember, &indexMember})
            h->feed(Count::StructureInputPortKey, structure);
    }
    // Gives the position to the two index patches and the key to the key patch; Count takes
    // neither. The position enters as a generic value and is converted by the index ports, which
    // is how -3 becomes 0.
    void at(const TKValue& index, const QString& key)
    {
        keyAtIndex.feed(KeyAtIndex::IndexInputPortKey, index, C::TKPortTypeGeneric);
        indexMember.feed(IndexMember::IndexInputPortKey, index, C::TKPortTypeGeneric);
        keyMember.feed(KeyMember::KeyInputPortKey, key);
    }
    void render()
    {
        for (TKValuePatchHarness* h : {&count, &keyAtIndex, &keyMember, &indexMember}) {
            // Makes the patch execute even when its inputs are unchanged, and so has to come
            // before the frame. ChangeStamps needs this to look at repeated executions.
            h->patch().setNeedsExecution(true);
            h->renderFrame();
        }
    }

    // googletest builds a new fixture for each test, so a test starts with four patches that were
    // fed nothing.
    TKValuePatchHarness count = TKValuePatchHarness::make<Count>();
    TKValuePatchHarness keyAtIndex = TKValuePatchHarness::make<KeyAtIndex>();
    TKValuePatchHarness keyMember = TKValuePatchHarness::make<KeyMember>();
    TKValuePatchHarness indexMember = TKValuePatchHarness::make<IndexMember>();
};

TEST_F(TKStructureAccessTest, NeverFedStructure)
{
    render();
    EXPECT_EQ(count.output(Count::CountOutputPortKey), 0);
    EXPECT_EQ(keyAtIndex.output(KeyAtIndex::KeyOutputPortKey), "");
    EXPECT_TRUE(keyMember.output(KeyMember::MemberOutputPortKey).isNone());
    EXPECT_TRUE(indexMember.output(IndexMember::MemberOutputPortKey).isNone());
}

// An ordered structure of five members, asked by position and by key.
TEST_F(TKStructureAccessTest, OrderedStructure)
{
    feed(TKValue(ordered({"a", "b", "c", 4, TKColor(1, 0, 0, 1)})));
    const struct {
        TKValue index;
        // A text that reads as a whole number asks for that position: "2", "+2" and "02" give "c".
        // A leading space, a decimal point, letters, an empty text or a number too large for 64
        // bits give no member, and neither does a position out of range such as "-1" or "5".
        QString key;
        // In an ordered structure the key is the position written as text; past the end it is
        // empty.
        QString expectedKey;
        // A position past the end gives none. Negative numbers differ between the patches: the
        // index port turns -3 into 0 and yields "a", while the key "-1" finds nothing.
        TKValue byIndex;
        TKValue byKey;
    } cases[] = {
        {2, "2", "2", "c", "c"},
        {0, "+2", "0", "a", "c"},
        {4, "02", "4", TKColor(1, 0, 0, 1), "c"},
        {5, "-1", "", TKValue(), TKValue()},
        {99, "5", "", TKValue(), TKValue()},
        {-3, " 2", "0", "a", TKValue()}, // a negative index is held as 0
        {3, "2.0", "3", 4, TKValue()},
        {1, "two", "1", "b", TKValue()},
        {1, "", "1", "b", TKValue()},
        {1, "99999999999999999999", "1", "b", TKValue()},
        {1, "3", "1", "b", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.index).toStdString() + " / " + c.key.toStdString());
        at(c.index, c.key);
        render();
        EXPECT_EQ(count.output(Count::CountOutputPortKey), 5);
        EXPECT_EQ(keyAtIndex.output(KeyAtIndex::KeyOutputPortKey), c.expectedKey);
        EXPECT_EQ(indexMember.output(IndexMember::MemberOutputPortKey), c.byIndex);
        EXPECT_EQ(keyMember.output(KeyMember::MemberOutputPortKey), c.byKey);
    }
    // A number arriving at the text key is read as its text.
    keyMember.feed(KeyMember::KeyInputPortKey, 2, C::TKPortTypeIndex);
    render();
    EXPECT_EQ(keyMember.output(KeyMember::MemberOutputPortKey), "c");
}

// A keyed structure asked by position: the same position names the same member for both patches.
// Its keys are always text here; a key that reads as a number is not taken as a position.
TEST_F(TKStructureAccessTest, KeyedStructure)
{
    const auto nested = ordered({1, 2});
    // The key "0" sits at position 1 on purpose: taken for a position it would return "fox"
    // instead of "zero".
    feed(TKValue(keyed(TKDictionary::make({{"name", "fox"}, {"0", "zero"}, {"list", TKValue(nested)}}))));
    const struct {
        // Positions follow the order in which the entries were given: name, 0, list.
        int64_t index;
        QString key;
        QString expectedKey;
        TKValue member;
        // "1" is a valid position but no key of this structure, so it finds nothing.
        TKValue byKey;
    } cases[] = {
        {0, "name", "name", "fox", "fox"},
        {1, "0", "0", "zero", "zero"},
        {2, "list", "list", TKValue(nested), TKValue(nested)},
        {3, "1", "", TKValue(), TKValue()},
        {1, "missing", "0", "zero", TKValue()},
        {0, "", "name", "fox", TKValue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        at(c.index, c.key);
        render();
        EXPECT_EQ(count.output(Count::CountOutputPortKey), 3);
        EXPECT_EQ(keyAtIndex.output(KeyAtIndex::KeyOutputPortKey), c.expectedKey);
        EXPECT_EQ(indexMember.output(IndexMember::MemberOutputPortKey), c.member);
        EXPECT_EQ(keyMember.output(KeyMember::MemberOutputPortKey), c.byKey);
    }
    // A structure stored as a member comes out as that very structure.
    at(2, "list");
    render();
    // Compared by pointer, so a copy with equal members would fail.
    EXPECT_EQ(indexMember.output(IndexMember::MemberOutputPortKey).structure(), nested);
    EXPECT_EQ(keyMember.output(KeyMember::MemberOutputPortKey).structure(), nested);
}

// Count keeps its stamp for a new structure of the same size; Member is stamped at every
// execution; Key counts as changed whenever there is no key.
TEST_F(TKStructureAccessTest, ChangeStamps)
{
    feed(TKValue(ordered({1, 2})));
    // Position 5 and key "9" lie outside both of the two-member structures, so neither Member nor
    // Key has anything to show in either frame.
    at(5, "9");
    render();
    feed(TKValue(ordered({3, 4})));
    render();
    EXPECT_TRUE(count.executedInLastFrame());
    EXPECT_FALSE(count.lastFrameResult());
    EXPECT_FALSE(count.outputChanged(Count::CountOutputPortKey));
    EXPECT_TRUE(indexMember.lastFrameResult());
    // Member is none in both frames and is still marked as changed.
    EXPECT_TRUE(indexMember.outputChanged(IndexMember::MemberOutputPortKey));
    EXPECT_TRUE(keyMember.lastFrameResult());
    EXPECT_TRUE(keyAtIndex.lastFrameResult());
    at(1, "9");
    render();
    EXPECT_EQ(keyAtIndex.output(KeyAtIndex::KeyOutputPortKey), "1");
    // With a key present, the same text "1" a second time is no change.
    EXPECT_FALSE(keyAtIndex.patch().execute(7, 0, TKDictionary::make()));
}

TEST(TKPatchStructureSetKeyMember, WritesIntoTheKeyedInput)
{
    auto h = TKValuePatchHarness::make<SetKeyMember>();
    // The pointer is kept to tell later whether the patch wrote into this dictionary or into a
    // copy.
    const TKDictionaryPtr dictionary = TKDictionary::make({{"keep", 1}});
    const TKStructurePtr input = keyed(dictionary);
    h.feed(SetKeyMember::StructureInputPortKey, TKValue(input));
    h.feed(SetKeyMember::KeypathInputPortKey, "added");
    h.feed(SetKeyMember::ValueInputPortKey, 5, C::TKPortTypeGeneric);
    h.renderFrame();
    const TKStructurePtr output = h.output(SetKeyMember::StructureOutputPortKey).structure();
    ASSERT_TRUE(output);
    // The output is a new structure over the same dictionary. That is why the new member is also
    // visible through the input below and the input's count rises to 2.
    EXPECT_NE(output, input);
    EXPECT_EQ(output->structureDictionary(), dictionary);
    // The structure that the upstream output holds shows the member as well.
    EXPECT_EQ(input->memberByKey(QStringLiteral("added")), 5);
    EXPECT_EQ(input->count(), 2);

    h.feed(SetKeyMember::ValueInputPortKey, "replaced", C::TKPortTypeGeneric);
    h.renderFrame();
    EXPECT_EQ(dictionary->value("added"), "replaced");
    // Storing under an existing key replaces the value, and the order of the keys stays.
    EXPECT_EQ(dictionary->keys(), (QStringList{"keep", "added"}));
}

TEST(TKPatchStructureSetKeyMember, KeyPaths)
{
    // A function instead of one shared value: the patch writes into a keyed input, so rows using
    // the same one would see each other's changes.
    const auto existing = [] {
        return keyed(TKDictionary::make({{"a", TKValue(TKDictionary::make({{"other", 1}}))}, {"n", 3}}));
    };
    const struct {
        const char* name;
        TKStructurePtr input;
        // Dots separate the parts of the path, and an empty part is a key like the others: "x..y"
        // has the parts "x", "" and "y". Missing levels are created. A level that holds another
        // kind of value is replaced by a dictionary, so "n.x" drops the 3.
        QString path;
        QString expected; // the output's debug description
    } cases[] = {
        {"a.b.c on an empty structure", std::make_shared<TKStructure>(), "a.b.c", "{a: {b: {c: 5}}}"},
        {"a.b.c on an ordered structure", ordered({1, 2}), "a.b.c", "{a: {b: {c: 5}}}"},
        {"levels that exist keep their members", existing(), "a.b", "{a: {other: 1, b: 5}, n: 3}"},
        {"a level that is no dictionary becomes one", existing(), "n.x", "{a: {other: 1}, n: {x: 5}}"},
        {"a trailing dot stores under the empty key", existing(), "a.", "{a: {other: 1, : 5}, n: 3}"},
        {"a leading dot", std::make_shared<TKStructure>(), ".x", "{: {x: 5}}"},
        {"two dots", std::make_shared<TKStructure>(), "x..y", "{x: {: {y: 5}}}"},
        {"one component replaces", existing(), "a", "{a: 5, n: 3}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<SetKeyMember>();
        // Copied in depth, because a write could land in storage that a shallow copy shares. The
        // copy would then change along with the input, and the comparison below would prove
        // nothing.
        const TKValue before = TKValue(c.input).deepCopy();
        h.feed(SetKeyMember::StructureInputPortKey, TKValue(c.input));
        h.feed(SetKeyMember::KeypathInputPortKey, c.path);
        h.feed(SetKeyMember::ValueInputPortKey, 5, C::TKPortTypeGeneric);
        h.renderFrame();
        const TKStructurePtr output = h.output(SetKeyMember::StructureOutputPortKey).structure();
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->isDictionary());
        EXPECT_EQ(describe(TKValue(output->structureDictionary())), c.expected);
        if (!c.input->isDictionary()) { // an ordered or empty input stays as it was
            EXPECT_EQ(*c.input, *before.structure());
        }
    }
}

TEST(TKPatchStructureSetKeyMember, HandsTheInputThrough)
{
    auto h = TKValuePatchHarness::make<SetKeyMember>();
    const TKStructurePtr input = keyed(TKDictionary::make({{"k", 1}}));
    h.feed(SetKeyMember::StructureInputPortKey, TKValue(input));
    h.feed(SetKeyMember::KeypathInputPortKey, "k");
    h.renderFrame(); // no value
    // The very structure that was fed comes out. With no value nothing is written, even though the
    // path "k" names a member.
    EXPECT_EQ(h.output(SetKeyMember::StructureOutputPortKey).structure(), input);
    EXPECT_TRUE(h.outputChanged(SetKeyMember::StructureOutputPortKey));
    // A connected source that delivers none counts the same as no source.
    h.feed(SetKeyMember::ValueInputPortKey, TKValue(), C::TKPortTypeGeneric); // fed with nothing
    h.renderFrame();
    EXPECT_EQ(h.output(SetKeyMember::StructureOutputPortKey).structure(), input);
    h.feed(SetKeyMember::ValueInputPortKey, 2, C::TKPortTypeGeneric);
    // Now there is a value but the path is empty. This stores nothing either, as the unchanged "k"
    // shows below.
    h.feed(SetKeyMember::KeypathInputPortKey, "");
    h.renderFrame();
    EXPECT_EQ(h.output(SetKeyMember::StructureOutputPortKey).structure(), input);
    EXPECT_EQ(input->memberByKey(QStringLiteral("k")), 1);
    // Stamped at every execution, also when handing through.
    EXPECT_TRUE(h.patch().execute(9, 0, TKDictionary::make()));
    EXPECT_TRUE(h.patch().execute(9, 0, TKDictionary::make()));
}

// A value that reaches a dictionary of the key path would make that dictionary hold itself:
// nothing is stored and the input goes through.
TEST(TKPatchStructureSetKeyMember, NeverStoresAStructureInItself)
{
    // These three are shared by the rows, which works because none of the rows may store anything.
    const TKDictionaryPtr inner = TKDictionary::make({{"x", 1}});
    const TKDictionaryPtr top = TKDictionary::make({{"a", TKValue(inner)}});
    const TKStructurePtr input = keyed(top);
    // The value reaches a dictionary of the path directly, through a structure, or deeper inside a
    // list. In "a level of the path", y would go into inner, and the value already holds inner
    // under "back". In "the top under a new level", the level "new" would be stored in top, and
    // the value below it holds top.
    const struct {
        const char* name;
        QString path;
        TKValue value;
    } cases[] = {
        {"the input itself", "self", TKValue(input)},
        {"its dictionary", "self", TKValue(top)},
        {"a structure over its dictionary", "self", TKValue(keyed(top))},
        {"held in a list", "self", TKValue(TKMakeArray({1, TKValue(ordered({TKValue(input)}))}))},
        {"a level of the path", "a.y", TKValue(TKDictionary::make({{"back", TKValue(inner)}}))},
        {"the top under a new level", "new.deeper", TKValue(TKMakeArray({TKValue(top)}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<SetKeyMember>();
        h.feed(SetKeyMember::StructureInputPortKey, TKValue(input));
        h.feed(SetKeyMember::KeypathInputPortKey, c.path);
        h.feed(SetKeyMember::ValueInputPortKey, c.value, C::TKPortTypeGeneric);
        h.renderFrame();
        EXPECT_EQ(h.output(SetKeyMember::StructureOutputPortKey).structure(), input);
        // The full contents are compared, so a level such as "new" left behind by a refused write
        // would show up as well.
        EXPECT_EQ(describe(TKValue(top)), "{a: {x: 1}}");
        EXPECT_FALSE(holdsItself(TKValue(input)));
    }
    // A value that only shares a member with the structure is stored.
    auto h = TKValuePatchHarness::make<SetKeyMember>();
    h.feed(SetKeyMember::StructureInputPortKey, TKValue(input));
    h.feed(SetKeyMember::KeypathInputPortKey, "b");
    h.feed(SetKeyMember::ValueInputPortKey, TKValue(inner), C::TKPortTypeGeneric);
    h.renderFrame();
    // inner is now stored under both "a" and "b". Such sharing is allowed, because neither place
    // leads back to a container above it.
    EXPECT_EQ(top->value("b").dictionary(), inner);
}

// The output fed back into "Value" for 100 frames: a keyed input is handed through from the
// second frame on; an empty input makes a new dictionary each frame that holds the last output.
// Either way no structure holds itself, so copies, comparisons and the leak check end.
TEST(TKPatchStructureSetKeyMember, FedFromItsOwnOutput)
{
    for (const bool keyedInput : {true, false}) {
        SCOPED_TRACE(keyedInput ? "keyed input" : "empty input");
        auto h = TKValuePatchHarness::make<SetKeyMember>();
        const TKDictionaryPtr dictionary = TKDictionary::make({{"seed", 1}});
        if (keyedInput)
            h.feed(SetKeyMember::StructureInputPortKey, TKValue(keyed(dictionary)));
        h.feed(SetKeyMember::KeypathInputPortKey, "loop");
        // The connection closes a loop in the graph: "Value" receives what the output delivered
        // before, not the result of the execution that is reading it.
        h.root()->connect(h.patch().outputPortsByKey().at(SetKeyMember::StructureOutputPortKey),
                          h.patch().inputPortsByKey().at(SetKeyMember::ValueInputPortKey));
        for (int frame = 0; frame < 100; ++frame)
            h.renderFrame();
        const TKValue output = h.output(SetKeyMember::StructureOutputPortKey);
        ASSERT_TRUE(output.isStructure());
        EXPECT_FALSE(holdsItself(output));
        EXPECT_FALSE(describe(TKValue(output.structure()->structureDictionary())).isEmpty());
        if (keyedInput) {
            // "loop" comes from the first frame, the one that stores; the later frames add no
            // further key.
            EXPECT_EQ(dictionary->keys(), (QStringList{"seed", "loop"}));
            // The dictionary is still the one that was fed, so handing the input through made no
            // copy of it.
            EXPECT_EQ(output.structure()->structureDictionary(), dictionary);
        }
    }
}

// The output fed back into "Value" for 200,000 frames of an empty input: each frame nests the
// last output one level deeper. Frames cost the same however deep the value is (nothing walks
// it), and releasing it does not recurse once per level.
TEST(TKStructureMemberPatches, FedBackForHundredsOfThousandsOfFrames)
{
    // Deep enough that one recursive call per level would be likely to exhaust the call stack.
    constexpr int kFrames = 200000;
    const struct {
        const char* name;
        // The function wrapper gives harnesses for two different patch classes the same type, so
        // one table can hold both.
        std::function<TKValuePatchHarness()> make;
        QString valueKey;
        QString outputKey;
    } cases[] = {
        {"set key member", [] { return TKValuePatchHarness::make<SetKeyMember>(); }, SetKeyMember::ValueInputPortKey,
         SetKeyMember::StructureOutputPortKey},
        {"set index member", [] { return TKValuePatchHarness::make<SetIndexMember>(); }, SetIndexMember::ValueInputPortKey,
         SetIndexMember::StructureOutputPortKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = c.make();
        // Set key member stores nothing while its path is empty, so it needs one here. Set index
        // member has no such input and keeps its default index.
        if (h.patch().inputPortsByKey().contains(SetKeyMember::KeypathInputPortKey))
            h.setInput(SetKeyMember::KeypathInputPortKey, "loop");
        h.root()->connect(h.patch().outputPortsByKey().at(c.outputKey), h.patch().inputPortsByKey().at(c.valueKey));
        for (int frame = 0; frame < kFrames; ++frame)
            h.renderFrame();

        TKValue level = h.output(c.outputKey);
        int depth = 0;
        // Walked in a loop and not with holdsItself(), which calls itself again for each level.
        while (level.isStructure()) {
            // Keeps the current structure alive while level is overwritten with its member.
            const TKStructurePtr structure = level.structure();
            level = structure->isDictionary() ? structure->memberByKey(QStringLiteral("loop")) : structure->memberByIndex(0);
            ++depth;
        }
        // Leaves one frame of slack, for a first frame that finds nothing to nest.
        EXPECT_GE(depth, kFrames - 1);
        // Leaving the scope releases the patch, its ports and the whole nested value.
    }
}

TEST(TKPatchStructureSetIndexMember, InsertsIntoACopy)
{
    // Set up by hand instead of with ordered(), because the test needs the pointer to the list to
    // check that it is left alone.
    const TKArrayPtr members = TKMakeArray({"a", "b", "c"});
    const TKStructurePtr input = std::make_shared<TKStructure>();
    input->setStructure(TKValue(members));
    const struct {
        // A position inside the list inserts before the member there: 1 gives a, V, b, c. From the
        // count on, here 3, the result holds the value alone.
        TKValue index;
        QString expected;
    } cases[] = {
        {0, R"(["V", "a", "b", "c"])"},
        {1, R"(["a", "V", "b", "c"])"},
        {2, R"(["a", "b", "V", "c"])"},
        {3, R"(["V"])"},
        {7, R"(["V"])"},
        {-2, R"(["V", "a", "b", "c"])"}, // held as 0 by the index port
    };
    auto h = TKValuePatchHarness::make<SetIndexMember>();
    h.feed(SetIndexMember::StructureInputPortKey, TKValue(input));
    h.feed(SetIndexMember::ValueInputPortKey, "V", C::TKPortTypeGeneric);
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.index).toStdString());
        h.feed(SetIndexMember::IndexInputPortKey, c.index, C::TKPortTypeNumber);
        // Forces an execution for the row, whatever the port makes of the index.
        h.patch().setNeedsExecution(true);
        h.renderFrame();
        const TKStructurePtr output = h.output(SetIndexMember::StructureOutputPortKey).structure();
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->isArray());
        EXPECT_EQ(describe(TKValue(output->structureArray())), c.expected);
        EXPECT_NE(output->structureArray(), members);
        // The input and its list never change.
        EXPECT_EQ(input->structureArray(), members);
        EXPECT_EQ(describe(TKValue(members)), R"(["a", "b", "c"])");
    }
}

TEST(TKPatchStructureSetIndexMember, KeyedOrNoValue)
{
    auto h = TKValuePatchHarness::make<SetIndexMember>();
    const TKStructurePtr input = keyed(TKDictionary::make({{"k", 1}}));
    h.feed(SetIndexMember::StructureInputPortKey, TKValue(input));
    h.renderFrame(); // no value: the input itself
    EXPECT_EQ(h.output(SetIndexMember::StructureOutputPortKey).structure(), input);
    for (const int64_t index : {0, 1, 5}) {
        h.feed(SetIndexMember::IndexInputPortKey, index);
        h.feed(SetIndexMember::ValueInputPortKey, TKValue(ordered({1})), C::TKPortTypeGeneric);
        h.renderFrame();
        const TKStructurePtr output = h.output(SetIndexMember::StructureOutputPortKey).structure();
        // With a keyed input the result is a list that holds the value alone, whichever of the
        // three indexes is fed. The member "k" is not carried over.
        EXPECT_EQ(output->count(), 1);
        EXPECT_TRUE(output->memberByIndex(0).isStructure()); // stored as the structure value it is
    }
    // Unlike the key patch, this one writes nothing into a keyed input.
    EXPECT_EQ(input->count(), 1);
    // Reported as changed although no input is new, as with the key patch.
    EXPECT_TRUE(h.patch().execute(9, 0, TKDictionary::make()));
}

} // namespace
