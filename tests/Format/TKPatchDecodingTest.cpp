#include "TKFormatTestPatches.h"

#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKPatchGeneric.h"
#include "TKPatchRoot.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "TKRecordWriter.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tkformattest;
using C = TKCompositionConstants;

namespace {

// The native importer with translations that fail on request and a user info of the test's
// choosing (the way a foreign importer hands over points and rectangles).
class ScriptedImporter : public TKNativeImporter {
public:
    // Names put into these three sets get nullopt from the matching translation below; all others
    // go on to the native importer.
    QSet<QString> untranslatedClasses;
    QSet<QString> untranslatedInputs;
    QSet<QString> untranslatedOutputs;
    // While this is null, user infos are read from the state as the native importer does it.
    TKDictionaryPtr userInfo;
    TKDictionaryPtr userInfoState; // when set, the user info above answers only for this state

    std::optional<QString> translatePatchIdentifier(const std::optional<QString>& identifier, TKDictionaryPtr& record) override
    {
        if (identifier && untranslatedClasses.contains(*identifier))
            return std::nullopt;
        return TKNativeImporter::translatePatchIdentifier(identifier, record);
    }
    std::optional<QString> translateInputPortKey(const std::optional<QString>& key, const TKPatch* patch) override
    {
        if (key && untranslatedInputs.contains(*key))
            return std::nullopt;
        return TKNativeImporter::translateInputPortKey(key, patch);
    }
    std::optional<QString> translateOutputPortKey(const std::optional<QString>& key, const TKPatch* patch) override
    {
        if (key && untranslatedOutputs.contains(*key))
            return std::nullopt;
        return TKNativeImporter::translateOutputPortKey(key, patch);
    }
    TKDictionaryPtr getUserInfoDictionary(const TKDictionaryPtr& dictionary) override
    {
        // The state is compared by pointer, not by content, so a test that sets userInfoState must
        // hand that very object to setUp. States of nested patches then fall through to the native
        // lookup.
        if (userInfo && (!userInfoState || userInfoState == dictionary))
            return userInfo;
        return TKNativeImporter::getUserInfoDictionary(dictionary);
    }

    QStringList messages(TKImportErrorType kind) const
    {
        const TKImportErrors all = errors();
        // Looked up with find because a kind without reports has no entry; it reads as an empty
        // list instead of throwing as at() would.
        const auto it = all.find(kind);
        return it == all.end() ? QStringList() : it->second;
    }
    int count() const
    {
        // Sums the messages over all kinds, so that a test that has checked the kinds it expects
        // can also show that nothing else was reported.
        int total = 0;
        for (const auto& entry : errors())
            total += static_cast<int>(entry.second.size());
        return total;
    }
};

TKDictionaryPtr record(const QString& key, const QString& patchClass, const TKDictionaryPtr& state = nullptr)
{
    auto node = TKDictionary::make({{"key", key}, {"class", patchClass}});
    // The entry is left out when there is no state, which keeps a record without a state distinct
    // from one with an empty state.
    if (state)
        node->insert("state", state);
    return node;
}

TKValue list(std::initializer_list<TKValue> values)
{
    return TKValue(TKMakeArray(values));
}

TKDictionaryPtr connection(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode,
                           const QString& destinationPort)
{
    return TKDictionary::make({{"sourceNode", sourceNode},
                               {"sourcePort", sourcePort},
                               {"destinationNode", destinationNode},
                               {"destinationPort", destinationPort}});
}

TKDictionaryPtr published(const QString& key, const QString& node, const QString& port, const TKDictionaryPtr& state = nullptr)
{
    auto entry = TKDictionary::make({{"key", key}, {"node", node}, {"port", port}});
    if (state)
        entry->insert("state", state);
    return entry;
}

std::shared_ptr<TKPatch> decodeRoot(const TKDictionaryPtr& state, TKCompositionImporterProtocol& importer)
{
    // The classes must be registered before setUp, which creates sub-patches from their class
    // names.
    registerTestPatches();
    auto root = std::make_shared<TKPatchRoot>();
    // The state goes straight into the root instead of through convertDictionary, so messages
    // gathered in the importer are not emptied first and the caller can read them afterwards.
    root->setUp(state, importer);
    return root;
}

QStringList connectionsOf(const TKPatch& container)
{
    QStringList lines;
    // Gives one line such as "a.Result -> b.A" per connection, in the container's own order, so a
    // comparison also checks the order of the connections.
    for (const TKConnectionPtr& c : container.connections())
        lines << c->sourcePort()->owner()->id() + "." + c->sourcePort()->key() + " -> " + c->destinationPort()->owner()->id() +
                     "." + c->destinationPort()->key();
    return lines;
}

} // namespace

TEST(TKPatchDecoding, EditorStateFromTheUserInfo)
{
    registerTestPatches();
    struct Case {
        const char* name;
        TKDictionaryPtr userInfo;
        QPointF position;
        bool expanded;
        std::optional<QString> displayName;
        QStringList localizedIds;
    };
    // A position stored as a string is taken as it stands, while one handed over as a point is
    // converted: 30 becomes 36 and 50 becomes 70. Entries of the wrong kind fall back to the
    // defaults, which are the origin, expanded and no display name. A localization whose text is a
    // number makes the directory come out empty.
    const Case cases[] = {
        {"string position, unscaled", TKDictionary::make({{"position", "{3.5, -2}"}}), QPointF(3.5, -2), true, std::nullopt, {}},
        {"point position, scaled", TKDictionary::make({{"position", QPointF(30, 50)}}), QPointF(36, 70), true, std::nullopt, {}},
        {"other entries", TKDictionary::make({{"isExpanded", false}, {"name", "Named"}, {"zoomFactor", 2.0}}), QPointF(), false,
         QStringLiteral("Named"), {}},
        {"wrong kinds", TKDictionary::make({{"position", 5.0}, {"isExpanded", "no"}, {"name", 1.0}}), QPointF(), true, std::nullopt, {}},
        {"localizations", TKDictionary::make({{"publishedPortsLocalizations", TKDictionary::make({{"id1", TKDictionary::make({{"en", "E"}})}})}}),
         QPointF(), true, std::nullopt, {"id1"}},
        {"localizations of another shape",
         TKDictionary::make({{"publishedPortsLocalizations", TKDictionary::make({{"id1", TKDictionary::make({{"en", 1.0}})}})}}), QPointF(),
         true, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        ScriptedImporter importer;
        importer.userInfo = c.userInfo;
        TKPatchTestNumber patch;
        // The state is empty, so whatever the patch learns here comes from the importer's user
        // info.
        patch.setUp(TKDictionary::make(), importer);
        EXPECT_EQ(patch.position(), c.position) << c.name;
        EXPECT_EQ(patch.isExpanded(), c.expanded) << c.name;
        EXPECT_EQ(patch.displayName(), c.displayName) << c.name;
        EXPECT_EQ(patch.portNameLocalizer()->localizationsDirectory().keys(), c.localizedIds) << c.name;
        // Entries of the wrong kind are passed over without a message.
        EXPECT_EQ(importer.count(), 0) << c.name;
        EXPECT_EQ(patch.inputPorts().size(), 2u) << c.name; // the ports were generated
    }
}

TEST(TKPatchDecoding, TimeBaseIsReadBeforeThePorts)
{
    registerTestPatches();
    struct Case {
        const char* name;
        TKValue timebase;
        TKPlugInTimebaseMode mode;
    };
    // Only the exact lower-case words count. "External" with a capital and the integer 2 both
    // leave the patch in the parent mode, just as an absent entry does.
    const Case cases[] = {
        {"absent", TKValue(), TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent},
        {"local", TKValue("local"), TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal},
        {"capitalised", TKValue("External"), TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent},
        {"not a string", TKValue(int64_t(2)), TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent},
        {"external", TKValue("external"), TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal},
    };
    for (const Case& c : cases) {
        TKNativeImporter importer;
        TKPatchTestTimed patch;
        // Each case stores a value for "Time", a port this patch has only in the external mode. If
        // the port states were read before the time base, the external case would miss the port
        // too and lose its 2.0.
        auto state = TKDictionary::make({{"inputPortStates", TKDictionary::make({{"Time", TKDictionary::make({{"value", 2.0}})}})}});
        if (!c.timebase.isNone())
            state->insert("timebase", c.timebase);
        patch.setUp(state, importer);
        EXPECT_EQ(patch.timebaseMode(), c.mode) << c.name;
        const bool external = c.mode == TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal;
        EXPECT_EQ(patch.inputPortsByKey().count("Time"), external ? 1u : 0u) << c.name;
        if (external)
            EXPECT_EQ(patch.getValueForInputKey("Time").toDouble(), 2.0) << c.name;
        else
            EXPECT_EQ(importer.errors().at(TKImportErrorType::missingPort),
                      QStringList{"Can't find input port Time at test.patch.timed to set it up with data."})
                << c.name;
    }
}

TEST(TKPatchDecoding, PortStateGroupsAndInputValues)
{
    registerTestPatches();
    ScriptedImporter importer;
    importer.untranslatedInputs = {"Untranslated"};
    // "A" is given 1.0, 2.0 and 3.0 by three groups to show which one has the last word. "B" has a
    // text where a state belongs, and is therefore reported as missing although the port exists.
    // Its ivar entry without a value is passed over silently.
    const auto state = TKDictionary::make({
        {"inputPortStates", TKDictionary::make({{"A", TKDictionary::make({{"value", 1.0}, {"TKPortAttributeID", "a-id"}})},
                                                {"B", "not a state"},
                                                {"Untranslated", TKDictionary::make()}})},
        {"customInputPortStates", TKDictionary::make({{"A", TKDictionary::make({{"value", 2.0}})}})},
        {"outputPortStates", TKDictionary::make({{"Result", TKDictionary::make({{"TKPortAttributeDisplayNameKey", "Sum"}})},
                                                 {"Nope", TKDictionary::make()}})},
        {"ivarInputPortStates", TKDictionary::make({{"A", TKDictionary::make({{"value", 3.0}})},
                                                    {"B", TKDictionary::make({{"other", 1.0}})},
                                                    {"Gone", TKDictionary::make({{"value", 1.0}})}})},
    });
    const auto root = decodeRoot(TKDictionary::make({{"nodes", list({TKValue(record("n", "test.patch.number", state))})}}), importer);
    const TKPatchPtr number = root->subnodeForId("n");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->getValueForInputKey("A").toDouble(), 3.0); // ivar value after both groups
    // The id came with the first group. The later groups carry just a value for "A" and must not
    // reset it.
    EXPECT_EQ(number->inputPortsByKey().at("A")->id(), "a-id");
    EXPECT_EQ(number->outputPortsByKey().at("Result")->displayName(), "Sum");
    // Messages follow the order of reading: inputs, outputs, then ivar values. A key that can't be
    // translated is worded like one without a port, and the ivar group has a wording of its own
    // that names the patch id.
    EXPECT_EQ(importer.messages(TKImportErrorType::missingPort),
              QStringList({"Can't find input port B at test.patch.number to set it up with data.",
                           "Can't find input port Untranslated at test.patch.number to set it up with data.",
                           "Can't find output port Nope at test.patch.number to set it up with data.",
                           "Can't set value of inport port 'Gone' of 'n' (port can't be translated or port can't be found)."}));

    // In the root's own state "ivarInputPortStates" does nothing.
    ScriptedImporter rootImporter;
    const auto plainRoot = decodeRoot(TKDictionary::make({{"ivarInputPortStates", TKDictionary::make({{"X", TKDictionary::make({{"value", 1.0}})}})}}),
                                      rootImporter);
    EXPECT_EQ(rootImporter.count(), 0);
}

TEST(TKPatchDecoding, SubPatchRecordProblems)
{
    registerTestPatches();
    ScriptedImporter importer;
    importer.untranslatedClasses = {"Foreign"};
    // Six records, of which the first two are dropped for want of a usable key or class. The other
    // four become patches: three generic ones, and "plugin2", whose identifier entry leads to a
    // real class.
    const auto root = decodeRoot(
        TKDictionary::make({{"nodes", list({
                                          TKValue(TKDictionary::make({{"class", "test.patch.number"}})),
                                          TKValue(TKDictionary::make({{"key", "noclass"}, {"class", 5.0}})),
                                          TKValue(record("plugin", "QCPlugInPatch")),
                                          TKValue(TKDictionary::make({{"key", "plugin2"}, {"class", "QCPlugInPatch"}, {"identifier", "test.patch.number"}})),
                                          TKValue(record("foreign", "Foreign")),
                                          TKValue(record("named", "test.patch.gone", TKDictionary::make({{"userInfo", TKDictionary::make({{"name", "Shown"}})}}))),
                                      })}}),
        importer);
    // The message prints what the record holds, so a class of the wrong kind shows up as the
    // number 5.
    EXPECT_EQ(importer.messages(TKImportErrorType::otherError),
              QStringList({"Subnode has no key specified! This is all we know: {class: \"test.patch.number\"}",
                           "Subnode 'noclass' has no QuartzComposer class specified! This is all we know: {key: \"noclass\", class: 5}"}));
    // A plug-in record without an identifier is translated to the fixed name 'unknownQCClass',
    // which no class is registered under. A class the importer can't translate at all gets the
    // second wording instead.
    EXPECT_EQ(importer.messages(TKImportErrorType::missingPatchType),
              QStringList({"Subnode 'plugin' with QuartzComposer class 'unknownQCClass' and translated teskComposer class "
                           "'unknownQCClass' can't be instanciated, using the generic patch class instead.",
                           "Subnode 'foreign' has an unknown QuartzComposer class: Foreign, using the generic patch class instead.",
                           "Subnode 'named' with QuartzComposer class 'test.patch.gone' and translated teskComposer class "
                           "'test.patch.gone' can't be instanciated, using the generic patch class instead."}));
    ASSERT_EQ(root->subnodes().size(), 4u);
    const auto plugin = std::dynamic_pointer_cast<TKPatchGeneric>(root->subnodeForId("plugin"));
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->originalPatchType(), "unknownQCClass");
    // Without a stored name the generic patch shows its original type; the "named" record below
    // has a name in its user info, and that one wins.
    EXPECT_EQ(plugin->displayName(), QStringLiteral("unknownQCClass"));
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPatchTestNumber>(root->subnodeForId("plugin2")));
    // The class name as stored is kept even though its translation failed.
    EXPECT_EQ(std::dynamic_pointer_cast<TKPatchGeneric>(root->subnodeForId("foreign"))->originalPatchType(), "Foreign");
    const auto named = std::dynamic_pointer_cast<TKPatchGeneric>(root->subnodeForId("named"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->originalPatchType(), "test.patch.gone");
    EXPECT_EQ(named->displayName(), QStringLiteral("Shown"));
}

TEST(TKPatchDecoding, ANodeListWithANonDictionaryMakesNothing)
{
    ScriptedImporter importer;
    // The good record "a" stands before the stray text and is still not created: one wrong element
    // rejects the whole node list. The connection and the published port then refer to a patch
    // that does not exist.
    const auto root = decodeRoot(TKDictionary::make({
                                     {"nodes", list({TKValue(record("a", "test.patch.number")), TKValue("stray")})},
                                     {"connections", list({TKValue(connection("a", "Result", "a", "A"))})},
                                     {"publishedInputPorts", list({TKValue(published("In", "a", "A"))})},
                                 }),
                                 importer);
    EXPECT_TRUE(root->subnodes().empty());
    EXPECT_TRUE(root->inputPorts().empty());
    EXPECT_EQ(importer.messages(TKImportErrorType::connectionError), QStringList{"Ports for Source a or Destination a can't be found!"});
    // The connection alone is reported. Neither the rejected list nor the published port that
    // found no patch adds a message.
    EXPECT_EQ(importer.count(), 1);
}

TEST(TKPatchDecoding, ConnectionRecords)
{
    ScriptedImporter importer;
    importer.untranslatedOutputs = {"Out?"};
    importer.untranslatedInputs = {"In?"};
    // Seven entries, read in order. The first lacks its destination port, and the second is no
    // dictionary and is skipped without a message. The third has names that can't be translated,
    // and the fourth a source patch that does not exist. The fifth and sixth compete for b.A, and
    // the last names a key that two patches share.
    const auto root = decodeRoot(
        TKDictionary::make({
            {"nodes", list({TKValue(record("a", "test.patch.number")), TKValue(record("b", "test.patch.number")),
                            TKValue(record("twin", "test.patch.number")), TKValue(record("twin", "test.patch.number"))})},
            {"connections", list({
                                TKValue(TKDictionary::make({{"sourceNode", "a"}, {"sourcePort", "Result"}, {"destinationNode", "b"}})),
                                TKValue("not a record"),
                                TKValue(connection("a", "Out?", "b", "In?")),
                                TKValue(connection("ghost", "Result", "b", "Missing")),
                                TKValue(connection("a", "Result", "b", "A")),
                                TKValue(connection("b", "Result", "b", "A")),
                                TKValue(connection("a", "Result", "twin", "B")),
                            })},
        }),
        importer);
    // The third entry accounts for four messages, two for the translations and two for the ports
    // made in their place. For "ghost" the missing input is created on b first, and only then is
    // the connection given up.
    EXPECT_EQ(importer.messages(TKImportErrorType::connectionError),
              QStringList({"Some data is missing!",
                           "Output port name 'Out?' at patch a can't be translated.",
                           "Input port name 'In?' at patch b can't be translated.",
                           "Output Port Out? for Source a can't be found! Creating a proxy port.",
                           "Input Port In? for Destination b can't be found! Creating a proxy port.",
                           "Input Port Missing for Destination b can't be found! Creating a proxy port.",
                           "Ports for Source ghost or Destination b can't be found!"}));
    const TKPatchPtr a = root->subnodeForId("a");
    const TKPatchPtr b = root->subnodeForId("b");
    // Unknown ports under the keys as stored (no translation), also where no connection was made.
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPortUnknown>(a->outputPortsByKey().at("Out?")));
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPortUnknown>(b->inputPortsByKey().at("In?")));
    EXPECT_TRUE(std::dynamic_pointer_cast<TKPortUnknown>(b->inputPortsByKey().at("Missing")));
    // Of two records into b.A the later remains; a twin key reaches the last twin, which got a
    // fresh id.
    EXPECT_EQ(connectionsOf(*root), QStringList({"a.Out? -> b.In?", "b.Result -> b.A", "a.Result -> twin2.B"}));
    const TKPatchPtr lastTwin = root->subnodes().back();
    EXPECT_EQ(lastTwin->id(), "twin2");
    EXPECT_EQ(root->connections().back()->destinationPort()->owner(), lastTwin);

    // Connections stored as a dictionary: its values are the records.
    ScriptedImporter dictionaryImporter;
    // The number under "y" is skipped silently, and the two records around it are connected in the
    // order of their keys.
    const auto fromDictionary = decodeRoot(
        TKDictionary::make({
            {"nodes", list({TKValue(record("a", "test.patch.number")), TKValue(record("b", "test.patch.number"))})},
            {"connections", TKDictionary::make({{"x", connection("a", "Result", "b", "A")}, {"y", 1.0}, {"z", connection("a", "Result", "b", "B")}})},
        }),
        dictionaryImporter);
    EXPECT_EQ(connectionsOf(*fromDictionary), QStringList({"a.Result -> b.A", "a.Result -> b.B"}));
    EXPECT_EQ(dictionaryImporter.count(), 0);
}

TEST(TKPatchDecoding, PublishedPorts)
{
    ScriptedImporter importer;
    importer.untranslatedInputs = {"A"};
    importer.untranslatedOutputs = {"Result"};
    // The entries cover a first use of a key, a repeat of it, an unknown node, an unknown port and
    // an entry without a key. The connection into a.B is there to be displaced when that port is
    // published.
    const auto root = decodeRoot(
        TKDictionary::make({
            {"nodes", list({TKValue(record("a", "test.patch.number")), TKValue(record("b", "test.patch.number"))})},
            {"inputPortStates", TKDictionary::make({{"First", TKDictionary::make()}})},
            {"connections", list({TKValue(connection("b", "Result", "a", "B"))})},
            {"publishedInputPorts",
             list({TKValue(published("First", "a", "A", TKDictionary::make({{"TKPortAttributeDisplayNameKey", "Other"}, {"value", 5.0}}))),
                   TKValue(published("First", "a", "B")), TKValue(published("Lost", "ghost", "A")),
                   TKValue(published("Lost", "a", "Missing")), TKValue(TKDictionary::make({{"node", "b"}, {"port", "B"}}))})},
            {"publishedOutputPorts", list({TKValue(published("Out", "a", "Result"))})},
        }),
        importer);
    const TKPatchPtr a = root->subnodeForId("a");
    // "A" is not translated: the stored key is used. The display name is the entry's key.
    const auto first = std::dynamic_pointer_cast<TKPortProxy>(root->inputPortsByKey().at("First"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->publishedFromPort(), a->inputPortsByKey().at("A"));
    EXPECT_EQ(first->displayName(), "First");
    // The value stored with the published entry has to arrive at the inner port it stands for.
    EXPECT_EQ(a->getValueForInputKey("A").toDouble(), 5.0);
    // The same key again gets a unique one; its display name stays the entry's key. Publishing
    // a.B removed the connection into it.
    const auto second = std::dynamic_pointer_cast<TKPortProxy>(root->inputPortsByKey().at("First 2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->displayName(), "First");
    EXPECT_TRUE(root->connections().empty());
    // An entry without key publishes under the empty key; missing patches and ports are dropped,
    // an untranslated output too; none of it is reported, but the state stored for the root's own
    // published input is, as publishing comes later.
    EXPECT_EQ(root->inputPortsByKey().count(""), 1u);
    EXPECT_EQ(root->inputPortsByKey().count("Lost"), 0u);
    EXPECT_TRUE(root->outputPorts().empty());
    EXPECT_EQ(importer.messages(TKImportErrorType::missingPort),
              QStringList{"Can't find input port First at teskComposer.patch.root to set it up with data."});
    EXPECT_EQ(importer.messages(TKImportErrorType::connectionError),
              QStringList{"Output port name 'Result' at patch b can't be translated."}); // made under the stored key
    // One missing port and one connection message make up the total, so the dropped entries have
    // left no trace in any kind.
    EXPECT_EQ(importer.count(), 2);
}

// A key already taken in its container gives the later patch a fresh id, reported once per key;
// connection records and published ports naming the key reach the last patch of the key, as
// they reach a patch by its key. A key of another container is not taken.
TEST(TKPatchDecoding, DuplicateKeysGetFreshIds)
{
    struct Case {
        const char* name;
        TKDictionaryPtr state;
        QStringList ids;         // "id" per sub-patch of the root, "macro/id" inside macro "m"
        QStringList connections; // of the root, then of "m"
        QStringList published;   // "proxy key <- patch id.port key"
        QStringList messages;
    };
    // The second half of each expected message: %1 is the key used more than once, %2 the id of
    // the last patch that had it.
    const QString reach = QStringLiteral(" Connections and published ports that name '%1' reach '%2', the last patch of that key.");
    // Fresh ids count up from 2 behind the key, or onward from a number the key ends in, and skip
    // ids that other records hold. With n1, n1, n2, n1 the second patch can't take n2, which the
    // third record owns, and becomes n3; the fourth becomes n4. In the macro case the outer "t"
    // does not clash with the inner ones, so the first inner "t" keeps its key. Seven patches
    // under "s" mean six new ids, of which the message spells out five and counts the remaining
    // one.
    const Case cases[] = {
        {"two at the top level",
         TKDictionary::make({{"nodes", list({TKValue(record("a", "test.patch.number")), TKValue(record("a", "test.patch.number")),
                                             TKValue(record("b", "test.patch.number"))})},
                             {"connections", list({TKValue(connection("a", "Result", "b", "A")), TKValue(connection("b", "Result", "a", "A"))})},
                             {"publishedInputPorts", list({TKValue(published("In", "a", "B"))})}}),
         {"a", "a2", "b"},
         {"a2.Result -> b.A", "b.Result -> a2.A"},
         {"In <- a2.B"},
         {"Patch key 'a' is used twice; the second patch is now 'a2'." + reach.arg("a", "a2")}},
        {"three, past a key a record holds",
         TKDictionary::make({{"nodes", list({TKValue(record("n1", "test.patch.number")), TKValue(record("n1", "test.patch.number")),
                                             TKValue(record("n2", "test.patch.number")), TKValue(record("n1", "test.patch.number"))})},
                             {"connections", list({TKValue(connection("n2", "Result", "n1", "A"))})}}),
         {"n1", "n3", "n2", "n4"},
         {"n2.Result -> n4.A"},
         {},
         {"Patch key 'n1' is used 3 times; the patches after the first are now 'n3', 'n4'." + reach.arg("n1", "n4")}},
        {"inside a macro only",
         TKDictionary::make({{"nodes", list({TKValue(record("t", "test.patch.number")),
                                             TKValue(record("m", "test.patch.macro",
                                                            TKDictionary::make({{"nodes", list({TKValue(record("t", "test.patch.number")),
                                                                                                TKValue(record("t", "test.patch.number"))})},
                                                                                {"connections", list({TKValue(connection("t", "Result", "t", "B"))})},
                                                                                {"publishedInputPorts", list({TKValue(published("In", "t", "A"))})}})))})}}),
         {"t", "m", "m/t", "m/t2"},
         {"t2.Result -> t2.B"},
         {"m: In <- t2.A"},
         {"Patch key 't' is used twice; the second patch is now 't2'." + reach.arg("t", "t2")}},
        {"many, named in part",
         TKDictionary::make({{"nodes", list({TKValue(record("s", "test.patch.number")), TKValue(record("s", "test.patch.number")),
                                             TKValue(record("s", "test.patch.number")), TKValue(record("s", "test.patch.number")),
                                             TKValue(record("s", "test.patch.number")), TKValue(record("s", "test.patch.number")),
                                             TKValue(record("s", "test.patch.number"))})}}),
         {"s", "s2", "s3", "s4", "s5", "s6", "s7"},
         {},
         {},
         {"Patch key 's' is used 7 times; the patches after the first are now 's2', 's3', 's4', 's5', 's6' and 1 more." +
          reach.arg("s", "s7")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImporter importer;
        const auto root = decodeRoot(c.state, importer);
        QStringList ids;
        // The root's connections go first and those of macro "m" are appended in the loop below,
        // which is the order the cases list them in.
        QStringList connections = connectionsOf(*root);
        QStringList publishedPorts;
        const auto describePublished = [&](const TKPatch& container, const QString& prefix) {
            for (const auto* ports : {&container.inputPorts(), &container.outputPorts()}) {
                for (const TKPortPtr& port : *ports) {
                    // Ports that are not proxies, such as those a container has of its own, are
                    // passed over.
                    if (const auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port)) {
                        const TKPortPtr from = proxy->publishedFromPort();
                        publishedPorts << prefix + port->key() + " <- " + from->owner()->id() + "." + from->key();
                    }
                }
            }
        };
        describePublished(*root, QString());
        for (const TKPatchPtr& subnode : root->subnodes()) {
            ids << subnode->id();
            if (subnode->id() == "m") {
                for (const TKPatchPtr& inner : subnode->subnodes())
                    ids << "m/" + inner->id();
                connections << connectionsOf(*subnode);
                describePublished(*subnode, "m: ");
            }
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(connections, c.connections);
        EXPECT_EQ(publishedPorts, c.published);
        EXPECT_EQ(importer.messages(TKImportErrorType::otherError), c.messages);
        // Each expected message is of the kind just compared, so an equal total means that no
        // other kind was reported.
        EXPECT_EQ(importer.count(), c.messages.size());

        // Written and read again: the same ids, nothing to report.
        const TKDictionaryPtr written = TKRecordWriter().dictionaryRepresentation(*root);
        ScriptedImporter again;
        // The writer returns the whole record of the root, while decodeRoot wants the state inside
        // it.
        const auto reread = decodeRoot(written->value("state").dictionary(), again);
        QStringList rereadIds;
        for (const TKPatchPtr& subnode : reread->subnodes())
            rereadIds << subnode->id();
        QStringList topIds;
        for (const QString& id : c.ids) {
            // The second reading collects the ids of the top level alone, so the expected ids
            // inside the macro are taken out before comparing.
            if (!id.startsWith("m/"))
                topIds << id;
        }
        EXPECT_EQ(rereadIds, topIds);
        EXPECT_EQ(connectionsOf(*reread), connectionsOf(*root));
        // The fresh ids were written as keys, so no key is used twice any more and the second
        // reading has nothing to rename.
        EXPECT_EQ(again.count(), 0);
    }
}

TEST(TKPatchDecoding, SubPatchNestingIsBounded)
{
    registerTestPatches();
    // A chain of macros, the innermost holding a number patch.
    auto chain = [](int levels) {
        // Built from the inside out: chain(3) wraps the number patch "level3" in the macro
        // "level2" and that in "level1", which gives three levels below the root.
        TKDictionaryPtr inner = record(QStringLiteral("level%1").arg(levels), "test.patch.number");
        for (int level = levels - 1; level >= 1; --level) {
            inner = record(QStringLiteral("level%1").arg(level), "test.patch.macro",
                           TKDictionary::make({{"nodes", list({TKValue(inner)})}}));
        }
        return TKDictionary::make({{"nodes", list({TKValue(inner)})}});
    };
    auto depthOf = [](const TKPatchPtr& root) {
        int depth = 0;
        // Follows the first sub-patch down, which is enough because a chain has one patch per
        // level. The root itself is not counted.
        for (TKPatchPtr patch = root; !patch->subnodes().empty(); patch = patch->subnodes().front())
            ++depth;
        return depth;
    };

    ScriptedImporter importer;
    // The bound is inclusive: a patch on level 256 is still created, and without a message.
    EXPECT_EQ(depthOf(decodeRoot(chain(256), importer)), 256);
    EXPECT_EQ(importer.count(), 0);

    // Far past the bound, and shallow enough for the test's unoptimised code to destroy the chain
    // (one call per level) on the main thread's stack.
    for (const int levels : {257, 1000}) {
        ScriptedImporter deep;
        EXPECT_EQ(depthOf(decodeRoot(chain(levels), deep)), 256) << levels;
        EXPECT_EQ(deep.messages(TKImportErrorType::otherError),
                  QStringList{"Subnode 'level257' is nested more than 256 levels deep and is left out with everything inside it."})
            << levels;
    }
}

namespace {

// Stands in for the note patch: records the settings it was set up with.
class TKPatchTestNote : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestNote)
public:
    // Registered under this identifier, the class is what the decoder gets when it creates a patch
    // for a note.
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.note"); }
    TKDictionaryPtr settings;
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override
    {
        // Keeps the dictionary exactly as the decoder hands it over, so the test can compare the
        // complete set of entries.
        settings = attributes;
        TKPatch::setUp(attributes, importer);
    }
};

} // namespace

TEST(TKPatchDecoding, NotesFromAnImportersUserInfo)
{
    registerTestPatches();
    TKPatchManager& manager = TKPatchManager::shared();
    // The manager is shared by all tests of the process, so the registrations are saved here and
    // put back once decoding is done.
    const auto registered = manager.registeredPatchClasses();
    manager.registerNodeClass(TKPatchTestNote::staticPatchClass(), TKPatchTestNote::patchTypeIdentifier());

    const TKValue complete(TKDictionary::make({{"bounds", QRectF(5, 6, 100, 50)}, {"color", TKColor{0.1, 0.2, 0.3, 0.4}}, {"string", "Hello"}}));
    // Has bounds and a text but no color. Such an entry makes no note, and neither does the stray
    // text in the list below.
    const TKValue noColor(TKDictionary::make({{"bounds", QRectF(0, 0, 1, 1)}, {"string", "x"}}));
    ScriptedImporter importer;
    importer.userInfo = TKDictionary::make({{"noteList", list({TKValue("stray"), noColor, complete})}});
    // The user info is tied to this one state. Otherwise the sub-patch "n" would be handed the
    // same note list when it is set up.
    importer.userInfoState = TKDictionary::make({{"nodes", list({TKValue(record("n", "test.patch.number"))})}});
    auto container = std::make_shared<TKPatchTestMacro>();
    container->setUp(importer.userInfoState, importer);
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // skip it.
    manager.setRegisteredPatchClasses(registered);

    // One note from the three list entries plus the stored patch "n", with the note placed first.
    ASSERT_EQ(container->subnodes().size(), 2u);
    const auto note = std::dynamic_pointer_cast<TKPatchTestNote>(container->subnodes()[0]);
    ASSERT_TRUE(note);
    // The bounds are split up: their origin becomes the position, unscaled, and their size goes
    // into the settings as width and height. The color is likewise spread over four entries.
    EXPECT_EQ(note->position(), QPointF(5, 6));
    EXPECT_TRUE(note->settings->isEqual(*TKDictionary::make({{"width", 100.0}, {"height", 50.0}, {"titlestring", "Hello"},
                                                              {"redcomponent", 0.1}, {"greencomponent", 0.2},
                                                              {"bluecomponent", 0.3}, {"alphacomponent", 0.4}})));
    EXPECT_EQ(container->subnodes()[1]->id(), "n");
    EXPECT_EQ(importer.count(), 0);
}

// A consumer container's "Enable" input appears only when its sub-patches join: its stored value
// is applied then, without a missing-port message.
TEST(TKPatchDecoding, ContainerEnableStateSurvivesReading)
{
    struct Case {
        const char* name;
        TKDictionaryPtr macroState;
        bool enabled;
        int missingPortMessages;
    };
    // A function and not a shared value, so that each case gets node records of its own.
    const auto consumerInside = [] { return TKValue(TKMakeArray({TKValue(record("sprite", "test.patch.sprite"))})); };
    // The two consumer cases store the value in different groups, "inputPortStates" and
    // "systemInputPortStates", and both must reach the late port. The disabled case is the telling
    // one for the value, as false differs from what a container without a stored state would show.
    const Case cases[] = {
        {"disabled consumer macro",
         TKDictionary::make({{"inputPortStates", TKDictionary::make({{"Enable", TKDictionary::make({{"value", false}})}})},
                             {"nodes", consumerInside()}}),
         false, 0},
        {"enabled consumer macro",
         TKDictionary::make({{"systemInputPortStates", TKDictionary::make({{"Enable", TKDictionary::make({{"value", true}})}})},
                             {"nodes", consumerInside()}}),
         true, 0},
        // Without a consumer inside, the container has no "Enable": the stored state is reported.
        {"processor macro",
         TKDictionary::make({{"inputPortStates", TKDictionary::make({{"Enable", TKDictionary::make({{"value", false}})}})},
                             {"nodes", TKValue(TKMakeArray({TKValue(record("number", "test.patch.number"))}))}}),
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImporter importer;
        const auto root = decodeRoot(
            TKDictionary::make({{"nodes", TKValue(TKMakeArray({TKValue(record("macro", "test.patch.macro", c.macroState))}))}}), importer);
        ASSERT_EQ(root->subnodes().size(), 1u);
        const TKPatchPtr macro = root->subnodes()[0];
        // A container without the port returns no value, which counts as enabled here; this is how
        // the processor macro passes with true although false was stored for it.
        EXPECT_EQ(macro->getValueForInputKey("Enable").isNone() || macro->getValueForInputKey("Enable").toBool(), c.enabled);
        EXPECT_EQ(importer.messages(TKImportErrorType::missingPort).size(), c.missingPortMessages)
            << importer.messages(TKImportErrorType::missingPort).join("\n").toStdString();
    }
}
