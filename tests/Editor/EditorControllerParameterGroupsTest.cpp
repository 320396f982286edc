// The parameter groups of the editor controller: the lists kept in step with the published inputs,
// group edits, automatic grouping, the file form and renaming a port through its entry.

#include "Editor/EditorController.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"

#include "TKEditorTestSupport.h"

#include "PortLocalization.h"
#include "TKPortProxy.h"
#include "TKPort.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace editorparametergroupstest {

using namespace tkeditortest;

// Accepts upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12 only. An id in lower case
// or in braces fails.
bool isUUIDText(const QString& id)
{
    // Static, so the pattern is built on the first call and reused by later ones.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(id).hasMatch();
}

// Keeps the order of the entries, so a comparison with an expected list checks order as well as
// content.
QStringList keysOf(const EditorController::ParameterPorts& entries)
{
    QStringList keys;
    for (const auto& entry : entries)
        keys << entry->portKey();
    return keys;
}

QStringList groupNames(const EditorController::ParameterGroups& groups)
{
    QStringList names;
    for (const auto& group : groups)
        names << group->displayName();
    return names;
}

class EditorControllerParameterGroupsTest : public EditorControllerFixture {
protected:
    // Publishes the "Value" input of a new processor in the root under the key.
    TKPortPtr publish(const QString& key)
    {
        // Each call adds a processor of its own. The inner port is "Value" every time, and the key
        // names only the proxy that the root shows for it.
        const auto patch = addPatch<TKPatchEditorTestProcessor>(root());
        return root()->publishSubnodeInputPort(patch->inputPortsByKey().at(QStringLiteral("Value")), patch, key);
    }

    // Finds the inner port by the proxy it is published as, since unpublishing needs the inner
    // port and its patch. Every direct child of the root must have a "Value" input while this is
    // used, because at() throws for a missing key.
    void unpublish(const TKPortPtr& proxy)
    {
        for (const TKPatchPtr& patch : root()->subnodes()) {
            const TKPortPtr value = patch->inputPortsByKey().at(QStringLiteral("Value"));
            if (value->publishedAsPort() == proxy)
                root()->unpublishSubnodeInputPort(value, patch);
        }
    }

    // A controller made anew over the composition as it is now.
    void remake()
    {
        // The old controller is shut down and its turn ended before another is made over the same
        // composition and undo manager, so the two do not work on them side by side.
        controller->shutdown();
        endTurn();
        controller = EditorController::make(composition, undoManager.get(), viewer);
        // Starts the new controller from a saved state; otherwise edits made before it could
        // answer a later hasUnsavedChanges() check.
        undoManager->markSaved();
    }

    // Returns null if no assignable entry has the key. The pointer is returned by value, so the
    // entry stays alive while a call such as addPort() takes it out of the list.
    std::shared_ptr<ParameterPort> assignable(const QString& key)
    {
        for (const auto& entry : controller->assignablePorts()) {
            if (entry->portKey() == key)
                return entry;
        }
        return nullptr;
    }

    QStringList assignableKeys() { return keysOf(controller->assignablePorts()); }
    TKPortPtr rootInput(const QString& key) const
    {
        const auto found = root()->inputPortsByKey().find(key);
        return found != root()->inputPortsByKey().end() ? found->second : nullptr;
    }
};

// The inputs are published before remake(), so this checks what a controller builds from a
// composition that already has them, not how it follows later changes.
TEST_F(EditorControllerParameterGroupsTest, NewControllerHasGroup1AndEveryInputAssignable)
{
    const TKPortPtr a = publish(QStringLiteral("A"));
    publish(QStringLiteral("B"));
    remake();

    ASSERT_EQ(controller->parameterGroupsArray().size(), 1u);
    const auto& group = controller->parameterGroupsArray().front();
    EXPECT_EQ(group->displayName(), QStringLiteral("Group1"));
    EXPECT_TRUE(isUUIDText(group->id())) << qPrintable(group->id());
    EXPECT_TRUE(group->ports().empty());
    EXPECT_FALSE(group->portsVisible());

    EXPECT_EQ(assignableKeys(), (QStringList{"A", "B"}));
    const auto entry = controller->assignablePorts().front();
    EXPECT_TRUE(isUUIDText(entry->id()));
    EXPECT_EQ(entry->portID(), a->id());
    EXPECT_EQ(entry->displayName(), a->displayName());
    // With no short name set, the entry shows the port's display name in both places.
    EXPECT_EQ(entry->displayShortName(), a->displayName());
    EXPECT_EQ(entry->editorController(), controller);
    EXPECT_EQ(controller->selectedLocalization(), 0);
    EXPECT_EQ(controller->portNameLocalizer(), root()->portNameLocalizer());
}

TEST_F(EditorControllerParameterGroupsTest, PublishingAndUnpublishingKeepTheListsInStep)
{
    const TKPortPtr a = publish(QStringLiteral("A"));
    const TKPortPtr b = publish(QStringLiteral("B"));
    remake();
    const auto group = controller->parameterGroupsArray().front();
    controller->addPort(assignable(QStringLiteral("A")), group);

    // A new input joins at the end once the change reaches the main thread.
    const TKPortPtr c = publish(QStringLiteral("C"));
    endTurn();
    // "A" is held by the group and so is not offered here a second time; "C" follows "B" because
    // it was published later.
    EXPECT_EQ(assignableKeys(), (QStringList{"B", "C"}));

    // Unpublished inputs leave the group and the assignable list.
    unpublish(a);
    unpublish(c);
    endTurn();
    EXPECT_TRUE(group->ports().empty());
    EXPECT_EQ(assignableKeys(), (QStringList{"B"}));

    // Bringing the lists in step again changes nothing.
    controller->updateAssignablePorts();
    EXPECT_EQ(assignableKeys(), (QStringList{"B"}));
    EXPECT_EQ(controller->assignablePorts().front()->portID(), b->id());
}

// The assignable list belongs to the patch being shown, while the groups keep their entries
// wherever the editor goes. A group must therefore not lose "A" just because the macro has no such
// input.
TEST_F(EditorControllerParameterGroupsTest, GroupsOutliveAVisitToAMacroInside)
{
    publish(QStringLiteral("A"));
    publish(QStringLiteral("B"));
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto inner = addPatch<TKPatchEditorTestProcessor>(macro);
    macro->publishSubnodeInputPort(inner->inputPortsByKey().at(QStringLiteral("Value")), inner, QStringLiteral("Inner"));
    remake();
    const auto group = controller->parameterGroupsArray().front();
    controller->addPort(assignable(QStringLiteral("A")), group);

    controller->enterPatch(macro);
    EXPECT_EQ(assignableKeys(), (QStringList{"Inner"}));
    EXPECT_EQ(keysOf(group->ports()), (QStringList{"A"}));
    controller->popPatch();
    EXPECT_EQ(keysOf(group->ports()), (QStringList{"A"}));
    // Back in the root the list is built again without "A", which the group still holds.
    EXPECT_EQ(assignableKeys(), (QStringList{"B"}));
}

TEST_F(EditorControllerParameterGroupsTest, GroupEditsMoveEntriesAndCountAsUnsavedEdits)
{
    for (const char* key : {"A", "B", "C", "D"})
        publish(QString::fromLatin1(key));
    remake();
    EXPECT_FALSE(undoManager->hasUnsavedChanges());

    const auto added = controller->addParameterGroup();
    EXPECT_EQ(groupNames(controller->parameterGroupsArray()), (QStringList{"Group1", "New Group"}));
    EXPECT_TRUE(isUUIDText(added->id()));
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    // The saved mark is set again before each step, so each check of hasUnsavedChanges() speaks
    // for the step just made and not for an earlier one.
    undoManager->markSaved();
    controller->addPort(assignable(QStringLiteral("C")), added);
    // An element of the very list the move changes.
    controller->addPort(controller->assignablePorts().front(), added);
    // Entries are appended in the order they were added. With "C" gone the list was "A", "B", "D",
    // so its front was "A".
    EXPECT_EQ(keysOf(added->ports()), (QStringList{"C", "A"}));
    EXPECT_EQ(assignableKeys(), (QStringList{"B", "D"}));
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    // Taken out of a group, an entry goes back to the end.
    undoManager->markSaved();
    // Copies the pointer and not a reference into the group's list, since the entry is taken out
    // of that list next and added again afterwards.
    const auto c = added->ports().front();
    controller->removePort(c, added);
    EXPECT_EQ(assignableKeys(), (QStringList{"B", "D", "C"}));
    // Puts "C" behind "A" in the group. That is why removing the group below leaves "B", "D", "A",
    // "C" and not "C" before "A".
    controller->addPort(c, added);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    // Removing a group appends its ports, in order.
    undoManager->markSaved();
    controller->removeParameterGroup(controller->parameterGroupsArray().back());
    EXPECT_EQ(groupNames(controller->parameterGroupsArray()), (QStringList{"Group1"}));
    EXPECT_EQ(assignableKeys(), (QStringList{"B", "D", "A", "C"}));
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    undoManager->markSaved();
    // The name is set on the group itself and not through the controller, and it must still count
    // as an unsaved edit.
    controller->parameterGroupsArray().front()->setDisplayName(QStringLiteral("Main"));
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    controller->removeAllParameterGroups();
    EXPECT_TRUE(controller->parameterGroupsArray().empty());
    // With no groups left the file form is null, not an empty array.
    EXPECT_EQ(controller->parameterGroupsDictionaryRepresentation(), nullptr);
    // "Main" was empty and all four entries were assignable already, so removing the last group
    // must neither lose nor repeat one.
    EXPECT_EQ(assignableKeys().size(), 4);
}

// A key is split at the double underscore into group and property, underscores become spaces, and
// the property ends where its type suffixes begin. "kqGroup_Lower_Third__Title_Text_TypeFontColor"
// gives the group "Lower Third" and the short name "Title Text".
TEST_F(EditorControllerParameterGroupsTest, AutomaticGroupingByKeyPrefix)
{
    // Inputs whose keys name a group and a property, in input order.
    const QStringList keys = {
        QStringLiteral("kqGroup_Video__Clip_TypeFilePath"),
        QStringLiteral("kqGroup_Lower_Third__Title_Text_TypeFontColor"),
        QStringLiteral("Plain"),
        QStringLiteral("kqGroup_Audio__Volume_TypeAudio"),
        QStringLiteral("kqGroup_NoSeparator"),
        QStringLiteral("kqGroup_lower__x"),
        QStringLiteral("kqGroup_Lower_Third__Speaker_TypeFontName_TypeFontSize"),
        QStringLiteral("Hand"),
        // Past the basic plane, and a decomposed accent: ordered by code points after
        // composition, not by UTF-16 units.
        QString::fromUtf8("kqGroup_\xF0\x9D\x90\x80__p"),
        QString::fromUtf8("kqGroup_\xEF\xBC\xBA__p"),
        QString::fromUtf8("kqGroup_e\xCC\x81__p"),
        QStringLiteral("kqGroup_fa__p"),
    };
    // Keeps each published port under its key, so the entries can be checked against the real
    // ports after grouping.
    std::map<QString, TKPortPtr> ports;
    for (const QString& key : keys)
        ports[key] = publish(key);
    remake();
    // A group made by hand goes, and its entry is not grouped again.
    controller->addPort(assignable(QStringLiteral("Hand")), controller->parameterGroupsArray().front());
    undoManager->markSaved();
    controller->automaticallyCreateParameterGroups();
    // Built for an import: not an edit of the user's.
    EXPECT_FALSE(undoManager->hasUnsavedChanges());

    const auto& groups = controller->parameterGroupsArray();
    // The accented name sorts as one composed character and so comes after "lower"; by its bare
    // letter e it would stand before "fa". Composition serves the ordering only, as the group
    // keeps the name in its decomposed form. Case counts too, so the capitals come first.
    EXPECT_EQ(groupNames(groups), (QStringList{"Audio", "Lower Third", "Video", "fa", "lower", QString::fromUtf8("e\xCC\x81"),
                                               QString::fromUtf8("\xEF\xBC\xBA"), QString::fromUtf8("\xF0\x9D\x90\x80")}));
    struct Member {
        const char* group;
        QStringList shortNames;
    };
    // "Title Text" stands before "Speaker" because entries keep the input order inside a group;
    // only the groups are sorted. "Speaker" has two type suffixes and loses both, and "x" has none
    // to lose.
    const Member members[] = {
        {"Audio", {"Volume"}},
        {"Lower Third", {"Title Text", "Speaker"}},
        {"Video", {"Clip"}},
        {"lower", {"x"}},
    };
    for (const Member& member : members) {
        SCOPED_TRACE(member.group);
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g->displayName() == member.group; });
        // Stops the test before the iterator is dereferenced if the group was not made.
        ASSERT_NE(group, groups.end());
        EXPECT_TRUE(isUUIDText((*group)->id()));
        QStringList shortNames;
        for (const auto& entry : (*group)->ports()) {
            shortNames << entry->displayShortName();
            // The short name is the port's English name.
            EXPECT_EQ(root()->portNameLocalizer()->perIDDirectory().value(entry->portID()).value(QStringLiteral("en")),
                      entry->displayShortName());
            // Key and id of an entry must name the same port. at() throws if the entry has a key
            // that was never published.
            EXPECT_EQ(ports.at(entry->portKey())->id(), entry->portID());
        }
        EXPECT_EQ(shortNames, member.shortNames);
    }
    // "Plain" and "Hand" lack the prefix and "kqGroup_NoSeparator" lacks the double underscore, so
    // all three stay assignable, in input order.
    EXPECT_EQ(assignableKeys(), (QStringList{"Plain", "kqGroup_NoSeparator", "Hand"}));
}

TEST_F(EditorControllerParameterGroupsTest, FileFormRoundTrip)
{
    const TKPortPtr a = publish(QStringLiteral("A"));
    publish(QStringLiteral("B"));
    publish(QStringLiteral("C"));
    remake();
    const auto first = controller->parameterGroupsArray().front();
    // "C" goes in before "A", unlike the input order, so the round trip shows that the order
    // inside a group is stored and not rebuilt from the inputs.
    controller->addPort(assignable(QStringLiteral("C")), first);
    controller->addPort(assignable(QStringLiteral("A")), first);
    first->ports().back()->setDisplayShortName(QStringLiteral("Short A"));
    controller->addParameterGroup();

    const TKArrayPtr saved = controller->parameterGroupsDictionaryRepresentation();
    ASSERT_TRUE(saved);
    // The second group has no ports and must be saved all the same.
    ASSERT_EQ(saved->size(), 2u);
    const TKDictionaryPtr group = saved->front().dictionary();
    // Compares lists, so the order of the keys in the file form is checked too.
    EXPECT_EQ(group->keys(), (QStringList{"id", "displayName", "ports"}));
    EXPECT_EQ(group->value(QStringLiteral("id")).string(), first->id());
    EXPECT_EQ(group->value(QStringLiteral("displayName")).string(), QStringLiteral("Group1"));
    const TKArrayPtr savedPorts = group->value(QStringLiteral("ports")).array();
    ASSERT_TRUE(savedPorts);
    ASSERT_EQ(savedPorts->size(), 2u);
    const TKDictionaryPtr port = savedPorts->back().dictionary();
    EXPECT_EQ(port->keys(), (QStringList{"id", "displayName", "displayShortName", "portID", "portKey"}));
    EXPECT_EQ(port->value(QStringLiteral("displayShortName")).string(), QStringLiteral("Short A"));
    EXPECT_EQ(port->value(QStringLiteral("portID")).string(), a->id());
    EXPECT_EQ(port->value(QStringLiteral("portKey")).string(), QStringLiteral("A"));

    // The new controller starts with a "Group1" of its own. The comparison of ids below, not the
    // name, shows that the stored group has taken its place.
    remake();
    controller->restoreParameterGroups(saved);
    // Restoring is loading and must not leave the document marked as edited.
    EXPECT_FALSE(undoManager->hasUnsavedChanges());
    ASSERT_EQ(groupNames(controller->parameterGroupsArray()), (QStringList{"Group1", "New Group"}));
    EXPECT_EQ(controller->parameterGroupsArray().front()->id(), first->id());
    EXPECT_EQ(keysOf(controller->parameterGroupsArray().front()->ports()), (QStringList{"C", "A"}));
    EXPECT_EQ(controller->parameterGroupsArray().front()->ports().back()->displayShortName(), QStringLiteral("Short A"));
    EXPECT_EQ(controller->parameterGroupsArray().front()->ports().back()->editorController(), controller);
    // Compares the contents and not the pointers: saving what was restored must give the same data
    // again.
    EXPECT_EQ(*controller->parameterGroupsDictionaryRepresentation(), *saved);
    EXPECT_EQ(assignableKeys(), (QStringList{"B"}));
}

TEST_F(EditorControllerParameterGroupsTest, RestoreReadsWrongTypesAsEmptyAndDropsUnknownKeys)
{
    publish(QStringLiteral("A"));
    publish(QStringLiteral("B"));
    remake();
    // Writes only an id and a key. The names and the port id are left out on purpose, to see what
    // an entry reads for missing values.
    const auto portRecord = [](const TKValue& key) {
        return TKValue(TKDictionary::make({{QStringLiteral("id"), QStringLiteral("P")}, {QStringLiteral("portKey"), key}}));
    };
    const TKArrayPtr stored = TKMakeArray({
        TKValue(TKDictionary::make({{QStringLiteral("id"), QStringLiteral("G1")},
                                    {QStringLiteral("displayName"), QStringLiteral("Named")},
                                    {QStringLiteral("ports"), TKValue(TKMakeArray({portRecord(QStringLiteral("Gone")), portRecord(QStringLiteral("A"))}))}})),
        // No id, a name that is no text, ports that are no list of dictionaries.
        TKValue(TKDictionary::make({{QStringLiteral("displayName"), 4},
                                    {QStringLiteral("ports"), TKValue(TKMakeArray({portRecord(QStringLiteral("B")), TKValue(1)}))}})),
        TKValue(QStringLiteral("not a group")),
        TKValue(TKDictionary::make({{QStringLiteral("ports"), QStringLiteral("A")}})),
    });
    controller->restoreParameterGroups(stored);

    const auto& groups = controller->parameterGroupsArray();
    // Of the four records only the plain text is dropped. A dictionary becomes a group even when
    // nothing in it can be used.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->id(), QStringLiteral("G1"));
    EXPECT_EQ(groups[0]->displayName(), QStringLiteral("Named"));
    // "Gone" names no input of the root, so its entry is dropped while "A" beside it stays.
    ASSERT_EQ(keysOf(groups[0]->ports()), (QStringList{"A"}));
    const auto entry = groups[0]->ports().front();
    EXPECT_EQ(entry->id(), QStringLiteral("P"));
    EXPECT_EQ(entry->displayName(), QString());
    // The entry was matched to the input by key alone, and the missing id is not filled in from
    // the port.
    EXPECT_EQ(entry->portID(), QString());
    // Group 1 had a usable record for "B" next to a number. One wrong element makes the whole list
    // read as empty, which is why "B" is still assignable below. The name 4 is not turned into
    // text either.
    for (size_t index : {1u, 2u}) {
        EXPECT_EQ(groups[index]->id(), QString());
        EXPECT_EQ(groups[index]->displayName(), QString());
        EXPECT_TRUE(groups[index]->ports().empty());
    }
    EXPECT_EQ(assignableKeys(), (QStringList{"B"}));
}

// Renaming has two stages: setPortKey() checks the key and changes the entry at once, and the port
// follows when the turn ends. The cases below cover a key refused at the first stage, one lost
// between the two, a port that is gone and a controller that is gone.
TEST_F(EditorControllerParameterGroupsTest, EntryKeyRenamesItsPortOnTheNextTurn)
{
    const TKPortPtr a = publish(QStringLiteral("A"));
    publish(QStringLiteral("B"));
    remake();
    const auto entry = assignable(QStringLiteral("A"));

    entry->setPortKey(QStringLiteral("Speed"));
    EXPECT_EQ(entry->portKey(), QStringLiteral("Speed"));
    EXPECT_EQ(a->key(), QStringLiteral("A"));
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    endTurn();
    EXPECT_EQ(a->key(), QStringLiteral("Speed"));
    // The same port object is found under the new key, so a rename does not replace the port.
    EXPECT_EQ(rootInput(QStringLiteral("Speed")), a);
    EXPECT_FALSE(rootInput(QStringLiteral("A")));
    // A second turn, so that whatever the rename itself queued has run before the lists are looked
    // at.
    endTurn();
    // The lists still hold the same entry, under the new key.
    EXPECT_EQ(assignable(QStringLiteral("Speed")), entry);
    EXPECT_EQ(assignableKeys(), (QStringList{"Speed", "B"}));

    // Keys the port cannot take leave entry and port as they were.
    for (const QString& refused : {QString(), QStringLiteral("B"), QStringLiteral("Enable"), QStringLiteral("Time")}) {
        SCOPED_TRACE(refused.toStdString());
        entry->setPortKey(refused);
        // Checked before the turn ends: the refusal comes from setPortKey() itself and not from
        // the queued rename.
        EXPECT_EQ(entry->portKey(), QStringLiteral("Speed"));
        endTurn();
        EXPECT_EQ(a->key(), QStringLiteral("Speed"));
        EXPECT_EQ(rootInput(QStringLiteral("B"))->key(), QStringLiteral("B"));
    }

    // A key taken before the rename runs: the entry takes the port's key back.
    entry->setPortKey(QStringLiteral("Late"));
    // "Late" was free when the entry took it, so the clash shows only when the queued rename runs.
    // The new input keeps the key.
    publish(QStringLiteral("Late"));
    endTurn();
    EXPECT_EQ(a->key(), QStringLiteral("Speed"));
    EXPECT_EQ(entry->portKey(), QStringLiteral("Speed"));

    // An entry whose port is gone renames nothing.
    unpublish(a);
    // Built by hand with the id of the port just unpublished, so the lookup by port id finds
    // nothing.
    const auto orphan = std::make_shared<ParameterPort>(controller, QStringLiteral("X"), QString(), QString(), a->id(), QStringLiteral("Speed"));
    orphan->setPortKey(QStringLiteral("B"));
    endTurn();
    // "B" was refused above for an entry with a live port. Without a port the entry just keeps the
    // text, and the input that really has that key is left alone.
    EXPECT_EQ(orphan->portKey(), QStringLiteral("B"));
    EXPECT_EQ(rootInput(QStringLiteral("B"))->key(), QStringLiteral("B"));

    // A rename still queued when the controller goes is dropped.
    const TKPortPtr b = rootInput(QStringLiteral("B"));
    assignable(QStringLiteral("B"))->setPortKey(QStringLiteral("Dropped"));
    controller->shutdown();
    // Gives up the fixture's pointer before the turn ends, so the queued rename comes due after
    // the controller was shut down and released. It must then do nothing.
    controller.reset();
    endTurn();
    EXPECT_EQ(b->key(), QStringLiteral("B"));
}

TEST_F(EditorControllerParameterGroupsTest, SelectedLocalizationReachesThePortNameTable)
{
    // Uses 1 because a new controller starts at 0, so the check cannot pass on the default.
    controller->setSelectedLocalization(1);
    EXPECT_EQ(controller->selectedLocalization(), 1);
    EXPECT_EQ(root()->portNameLocalizer()->selectedLocalization(), 1);
}

} // namespace editorparametergroupstest
