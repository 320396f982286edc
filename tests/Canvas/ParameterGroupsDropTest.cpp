// What a drop in the groups editor does to the groups, on a small model of ids.

#include "Canvas/ParameterGroupsDrop.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

// Groups A, B and C; A holds p1, p2 and p3; q and r are in no group.
class FakeGroups : public ParameterGroupsDrop::Model {
public:
    // The order of the vector is the order of the groups, and the order of the inner vector is
    // that of the ports in a group. Groups are pairs of an id and its ports.
    std::vector<std::pair<QString, std::vector<QString>>> groups{{"A", {"p1", "p2", "p3"}}, {"B", {}}, {"C", {}}};
    std::vector<QString> assignable{"q", "r"};

    std::vector<QString> groupIDs() const override
    {
        std::vector<QString> ids;
        for (const auto& group : groups)
            ids.push_back(group.first);
        return ids;
    }
    // The group must exist: find gives end() for an unknown id, and the result is dereferenced
    // unchecked here, as in the other methods that take a group id.
    std::vector<QString> portIDs(const QString& groupID) const override { return find(groupID)->second; }
    std::vector<QString> assignableIDs() const override { return assignable; }
    // Moves the entry from the ungrouped ports to the end of the group. A place further up takes a
    // setPortOrder call with the complete new list afterwards.
    void addToGroup(const QString& entryID, const QString& groupID) override
    {
        std::erase(assignable, entryID);
        find(groupID)->second.push_back(entryID);
    }
    // Replaces the list as it is: an id left out is gone from the group, and one too many is added
    // without leaving the ungrouped ports.
    void setPortOrder(const QString& groupID, const std::vector<QString>& entryIDs) override { find(groupID)->second = entryIDs; }
    void setGroupOrder(const std::vector<QString>& ids) override
    {
        // Built aside because find searches the present groups, which must stay complete until the
        // last id is looked up. The ids have to name all groups once; one left out would be lost
        // with its ports.
        decltype(groups) reordered;
        for (const QString& id : ids)
            reordered.push_back(*find(id));
        groups = std::move(reordered);
    }

    // What the drag start of a group's port does: the port leaves its group for the end of the
    // published ports.
    void dragFromGroup(const QString& groupID, const QString& entryID)
    {
        // Dragging p3 out of A leaves A with p1, p2 and makes the ungrouped ports q, r, p3, which
        // is the state the drop then starts from.
        std::erase(find(groupID)->second, entryID);
        assignable.push_back(entryID);
    }

    // The order as a QStringList, so that a test can compare it with a braced list of ids.
    QStringList order() const
    {
        QStringList ids;
        for (const auto& group : groups)
            ids << group.first;
        return ids;
    }
    QStringList ports(const QString& groupID) const
    {
        const auto& ports = find(groupID)->second;
        return QStringList(ports.begin(), ports.end());
    }

private:
    using Group = std::pair<QString, std::vector<QString>>;

    // Gives end() when no group has the id. The overload without const lets the methods that
    // change the model edit the group in place.
    std::vector<Group>::const_iterator find(const QString& groupID) const
    {
        return std::find_if(groups.begin(), groups.end(), [&](const Group& group) { return group.first == groupID; });
    }
    std::vector<Group>::iterator find(const QString& groupID)
    {
        return std::find_if(groups.begin(), groups.end(), [&](const Group& group) { return group.first == groupID; });
    }
};

// The dragged group ends at the index the target had. A on C goes from index 0 to 2, behind C; C
// on A goes from 2 to 0, in front of A.
TEST(ParameterGroupsDropTest, AGroupDroppedOnAnotherGroupsRowTakesItsPlace)
{
    struct Case {
        QString dragged;
        QString targetGroup;
        QString targetEntry; // "" for the group's name row
        bool changes;
        QStringList expected;
    };
    const Case cases[] = {
        {"A", "C", "", true, {"B", "C", "A"}},
        {"C", "A", "", true, {"C", "A", "B"}},
        {"A", "B", "", true, {"B", "A", "C"}},
        // On a port row: as on that row's group.
        {"B", "A", "p2", true, {"B", "A", "C"}},
        // On its own rows: nothing.
        {"B", "B", "", false, {"A", "B", "C"}},
        {"A", "A", "p2", false, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        // A new model for each case, since a drop that succeeds reorders the groups.
        FakeGroups model;
        // The result tells whether anything changed, so a drop on the group's own rows gives false
        // and leaves the order alone.
        EXPECT_EQ(ParameterGroupsDrop::resolve(model, c.dragged, c.targetGroup, c.targetEntry), c.changes)
            << c.dragged.toStdString() << " on " << c.targetGroup.toStdString();
        EXPECT_EQ(model.order(), c.expected) << c.dragged.toStdString() << " on " << c.targetGroup.toStdString();
    }
}

// By the time of the drop the port is no longer in its group. For p1 on p3 the group holds p2, p3,
// and p1 goes in front of p3: p2, p1, p3. For p2 on p2 the target row has left with the port, so
// there is no place to insert at and it goes last.
TEST(ParameterGroupsDropTest, AGroupsPortDraggedOntoARowOfItsGroupLandsThere)
{
    struct Case {
        QString dragged;
        QString targetEntry; // "" for the group's name row
        QStringList expected;
    };
    const Case cases[] = {
        {"p3", "p1", {"p3", "p1", "p2"}},
        {"p1", "p3", {"p2", "p1", "p3"}},
        {"p1", "", {"p2", "p3", "p1"}},
        // Dropped on its own row: back at the end.
        {"p2", "p2", {"p1", "p3", "p2"}},
    };
    for (const Case& c : cases) {
        FakeGroups model;
        model.dragFromGroup("A", c.dragged);
        EXPECT_TRUE(ParameterGroupsDrop::resolve(model, c.dragged, "A", c.targetEntry));
        EXPECT_EQ(model.ports("A"), c.expected) << c.dragged.toStdString() << " on " << c.targetEntry.toStdString();
        // The port must leave the ungrouped ports again, or it would be listed both there and in
        // the group.
        EXPECT_EQ(model.assignable, (std::vector<QString>{"q", "r"}));
    }
}

TEST(ParameterGroupsDropTest, APublishedPortJoinsTheGroupLastOrInFrontOfTheTargetRow)
{
    // Both drops share one model on purpose: q goes into the empty group B and r between the ports
    // of A, after which no ungrouped port is left.
    FakeGroups model;
    EXPECT_TRUE(ParameterGroupsDrop::resolve(model, "q", "B", ""));
    EXPECT_EQ(model.ports("B"), QStringList{"q"});
    EXPECT_TRUE(ParameterGroupsDrop::resolve(model, "r", "A", "p2"));
    EXPECT_EQ(model.ports("A"), (QStringList{"p1", "r", "p2", "p3"}));
    EXPECT_TRUE(model.assignable.empty());
}

TEST(ParameterGroupsDropTest, TextNamingNoPublishedPortOrGroupChangesNothing)
{
    // Each text is tried on a port row and on a name row. "q " differs from the id q by its
    // trailing space, so ids are expected to match exactly, without trimming.
    const QString texts[] = {"", "hello", "p1" /* grouped already */, "a" /* ids are case-sensitive */, "q "};
    for (const QString& text : texts) {
        FakeGroups model;
        EXPECT_FALSE(ParameterGroupsDrop::resolve(model, text, "A", "p2")) << text.toStdString();
        EXPECT_FALSE(ParameterGroupsDrop::resolve(model, text, "B", "")) << text.toStdString();
        EXPECT_EQ(model.order(), (QStringList{"A", "B", "C"}));
        EXPECT_EQ(model.ports("A"), (QStringList{"p1", "p2", "p3"}));
        EXPECT_EQ(model.assignable, (std::vector<QString>{"q", "r"}));
    }
    // A target group that is gone.
    FakeGroups model;
    // The unknown group has to be noticed before the model is changed or asked for its ports: q
    // must not leave the ungrouped ports when there is no group to take it.
    EXPECT_FALSE(ParameterGroupsDrop::resolve(model, "q", "Z", ""));
    EXPECT_EQ(model.assignable, (std::vector<QString>{"q", "r"}));
}

// An empty payload is valid and gives an empty text, while bytes that are not UTF-8 give no text
// at all; callers can tell the two apart.
TEST(ParameterGroupsDropTest, PayloadsMustBeUTF8)
{
    struct Case {
        QByteArray bytes;
        std::optional<QString> text;
    };
    // The three bad payloads fail differently: C3 starts a two-byte sequence but 28 cannot
    // continue it, FF does not occur in UTF-8, and E2 82 is a three-byte sequence cut short. The
    // sizes given for them state how many bytes belong to the payload.
    const Case cases[] = {
        {QByteArray("C1E4"), QStringLiteral("C1E4")},
        {QByteArray("gr\xc3\xbcn"), QStringLiteral("grün")},
        {QByteArray(), QString()},
        {QByteArray("\xc3\x28", 2), std::nullopt},
        {QByteArray("\xff\xfe\x41", 3), std::nullopt},
        {QByteArray("ab\xe2\x82", 4), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParameterGroupsDrop::decodePayload(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

} // namespace
