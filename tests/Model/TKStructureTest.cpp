// The structure value and the structure port.

#include "TKTestPrinters.h"

#include "TKPortStructure.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

namespace {

// Stores the values through setStructure as one new array, the same way in as any other list. An
// empty call still stores an array, so listOf({}) holds a present, empty list and not the state of
// a new TKStructure.
TKStructure listOf(std::initializer_list<TKValue> values)
{
    TKStructure s;
    s.setStructure(TKValue(TKMakeArray(values)));
    return s;
}

} // namespace

TEST(TKStructureValue, NewStructure)
{
    TKStructure s;
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.structure().isNone());
    // A structure that holds nothing still reports itself as an array, so isArray() alone does not
    // prove that structure() returns a list.
    EXPECT_TRUE(s.isArray());
    EXPECT_TRUE(s.memberByIndex(0).isNone());
    EXPECT_EQ(s.keyAtIndex(0), std::nullopt);
    EXPECT_TRUE(s.memberByKey(QStringLiteral("0")).isNone());
}

TEST(TKStructureValue, OtherValuesMakeAnEmptyDictionary)
{
    for (const TKValue& v : {TKValue(), TKValue("text"), TKValue(3)}) {
        // Starts from a filled list, so the count of 0 below shows that the old list is no longer
        // read.
        TKStructure s = listOf({1});
        s.setStructure(v);
        EXPECT_TRUE(s.isDictionary());
        EXPECT_EQ(s.count(), 0);
        EXPECT_TRUE(s.structure().isDictionary());
    }
}

TEST(TKStructureValue, ListAccess)
{
    const TKStructure s = listOf({"a", "b", "c"});
    struct Row {
        std::optional<QString> key;
        TKValue expected;
    };
    // A key into a list must be a whole index as text: "+2" reads index 2 and gives "c", while
    // "1.0" and " 1" are refused although they resemble 1. "3" is well formed but one past the
    // end.
    const Row rows[] = {
        {QStringLiteral("1"), "b"},  {QStringLiteral("+2"), "c"}, {QStringLiteral("-1"), TKValue()},
        {QStringLiteral("1.0"), TKValue()}, {QStringLiteral(" 1"), TKValue()}, {QStringLiteral(""), TKValue()},
        {QStringLiteral("3"), TKValue()},   {std::nullopt, TKValue()},        {QStringLiteral("x"), TKValue()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(s.memberByKey(row.key), row.expected) << (row.key ? row.key->toStdString() : "none");
    EXPECT_EQ(s.memberByIndex(2), TKValue("c"));
    EXPECT_TRUE(s.memberByIndex(3).isNone());
    EXPECT_TRUE(s.memberByIndex(-1).isNone());
    EXPECT_TRUE(s.memberByIndex(std::nullopt).isNone());
    EXPECT_EQ(s.keyAtIndex(1), QStringLiteral("1"));
    EXPECT_EQ(s.keyAtIndex(3), std::nullopt);
    EXPECT_EQ(s.count(), 3);
}

TEST(TKStructureValue, DictionaryAccess)
{
    TKStructure s;
    s.setStructure(TKValue(TKDictionary::make({{"x", 1}, {"y", 2}})));
    EXPECT_EQ(s.memberByKey(QStringLiteral("y")), TKValue(2));
    EXPECT_TRUE(s.memberByKey(QStringLiteral("z")).isNone());
    // The order itself is not asserted, since only the agreement of index, key and member matters
    // to a caller.
    EXPECT_EQ(s.count(), 2);
    // Index and key walk the same order.
    for (int64_t i = 0; i < s.count(); ++i)
        EXPECT_EQ(s.memberByIndex(i), s.memberByKey(s.keyAtIndex(i)));
    EXPECT_TRUE(s.memberByIndex(s.count()).isNone());
    EXPECT_EQ(s.keyAtIndex(-1), std::nullopt);
}

TEST(TKStructureValue, ContainersAreShared)
{
    auto array = TKMakeArray({1});
    auto dictionary = TKDictionary::make({{"k", 1}});
    TKStructure s;
    s.setStructure(TKValue(dictionary));
    s.setStructure(TKValue(array)); // a list after a dictionary: the dictionary stays, unread
    EXPECT_EQ(s.structureDictionary(), dictionary);
    EXPECT_TRUE(s.isArray());
    EXPECT_EQ(s.count(), 1);
    // The count goes from 1 to 2 without another setStructure call.
    array->push_back(2); // the maker's change is seen through the structure
    EXPECT_EQ(s.count(), 2);
    EXPECT_EQ(s.structureArray(), array);
}

TEST(TKStructureValue, Equality)
{
    TKStructure a;
    TKStructure b;
    a.setStructure(TKValue(TKDictionary::make({{"k", 1}, {"j", "x"}})));
    // Neither the order of the entries nor 1 against 1.0 makes a difference to equality.
    b.setStructure(TKValue(TKDictionary::make({{"j", "x"}, {"k", 1.0}})));
    EXPECT_TRUE(a == b);
    TKStructure emptyDictionary;
    emptyDictionary.setStructure(TKValue());
    const TKStructure emptyList = listOf({});
    // Both have a count of 0, but one holds a dictionary and the other a list, and the kind
    // counts.
    EXPECT_FALSE(emptyDictionary == emptyList);
    EXPECT_TRUE(TKStructure() == TKStructure());
    EXPECT_FALSE(TKStructure() == emptyList); // absent and present containers differ
    EXPECT_TRUE(listOf({1, "a"}) == listOf({1, "a"}));
    // Unlike dictionary entries, list members are compared by position.
    EXPECT_FALSE(listOf({1, "a"}) == listOf({"a", 1}));
}

TEST(TKStructurePort, SharesStructuresAndWrapsContainers)
{
    auto port = TKPortStructure::make({}, "s");
    // Checked before any setValue: a new port already holds a structure.
    ASSERT_NE(port->getStructureValue(), nullptr);
    EXPECT_FALSE(port->getValue().isNone());

    auto produced = std::make_shared<TKStructure>();
    auto array = TKMakeArray({1});
    produced->setStructure(TKValue(array));
    EXPECT_TRUE(port->setValue(TKValue(produced)));
    EXPECT_EQ(port->getStructureValue(), produced); // the same object, not a copy
    array->push_back(2);
    EXPECT_EQ(port->getStructureValue()->count(), 2);
    // Setting it again is still a change: structures are not compared.
    port->setValueChangedFromOutsideRenderCycle(false);
    // The flag was cleared just before, because the earlier setValue calls could have left it set
    // and the check below would then prove nothing.
    EXPECT_TRUE(port->setValue(TKValue(produced)));
    EXPECT_TRUE(port->valueChangedFromOutsideRenderCycle());

    auto dictionary = TKDictionary::make({{"a", 1}});
    EXPECT_TRUE(port->setValue(TKValue(dictionary)));
    EXPECT_TRUE(port->getStructureValue()->isDictionary());
    // A bare dictionary gets a structure around it, but the dictionary inside is the same object,
    // so later changes by its maker show here too.
    EXPECT_EQ(port->getStructureValue()->structureDictionary(), dictionary);

    // None does not leave the port with a null structure but with an empty one, so readers can go
    // on calling count().
    EXPECT_TRUE(port->setValue(TKValue()));
    EXPECT_NE(port->getStructureValue(), nullptr);
    EXPECT_EQ(port->getStructureValue()->count(), 0);
    // A number is accepted as well and reads as an empty structure.
    EXPECT_TRUE(port->setValue(5));
    EXPECT_EQ(port->getStructureValue()->count(), 0);
    EXPECT_EQ(port->portType(), "teskComposer.portType.structure");
}
