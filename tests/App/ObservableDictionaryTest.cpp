/*
 * Checks the key order, change signal and storage of ObservableDictionary. Keys are sorted once,
 * when a dictionary is taken over, and later additions go to the end. The signal fires ahead of
 * the change, so a listener still sees the old content. The constructor shares the dictionary it
 * is given, while withDictionary works on a copy.
 */
#include "Document/ObservableDictionary.h"

#include <gtest/gtest.h>

namespace {

TEST(ObservableDictionary, SortsOnceThenKeepsPlaces)
{
    auto dictPtr = ObservableDictionary::withDictionary(TKDictionary({{"b", 1}, {"a", 2}, {"B", 3}}));
    ObservableDictionary& dict = *dictPtr;
    EXPECT_EQ(dict.keys(), (QStringList{"B", "a", "b"}));
    // "A" would sort first, but the order is no longer recomputed, so it is appended.
    dict.setValue("A", TKValue(4));
    EXPECT_EQ(dict.keys(), (QStringList{"B", "a", "b", "A"}));
    dict.setValue("a", TKValue(5)); // new value keeps its place
    EXPECT_EQ(dict.keys(), (QStringList{"B", "a", "b", "A"}));
    dict.removeValue("a");
    dict.setValue("a", TKValue(6)); // back at the end
    EXPECT_EQ(dict.keys(), (QStringList{"B", "b", "A", "a"}));
    // Setting no value removes the key, just as removeValue does.
    dict.setValue("b", std::nullopt);
    EXPECT_EQ(dict.keys(), (QStringList{"B", "A", "a"}));
    EXPECT_FALSE(dict.dictionary()->contains("b"));
}

TEST(ObservableDictionary, AnnouncesBeforeEveryChange)
{
    ObservableDictionary dict;
    int events = 0;
    // Starts as true so that a listener that never ran fails the check.
    bool presentWhenAnnounced = true;
    auto c = dict.objectWillChange.connect([&] {
        ++events;
        presentWhenAnnounced = dict.dictionary()->contains("k");
    });
    dict.setValue("k", TKValue("v"));
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(presentWhenAnnounced);
    // Removing an absent key is announced too.
    dict.removeValue("missing");
    EXPECT_EQ(events, 2);
}

TEST(ObservableDictionary, AdoptedDictionaryIsShared)
{
    auto shared = TKDictionary::make({{"x", 1}});
    ObservableDictionary dict(shared);
    dict.setValue("y", TKValue(2));
    EXPECT_TRUE(shared->contains("y"));
    EXPECT_EQ(dict.dictionary().get(), shared.get());

    auto source = TKDictionary::make({{"x", 1}});
    auto copy = ObservableDictionary::withDictionary(*source);
    copy->setValue("z", TKValue(3));
    EXPECT_FALSE(source->contains("z"));
}

TEST(ObservableDictionary, SortsByScalarValues)
{
    // U+1F600 (outside the BMP) sorts after U+FF21 by scalar value, not by UTF-16 units.
    auto dictPtr = ObservableDictionary::withDictionary(
        TKDictionary({{QString::fromUcs4(U"\U0001F600"), 1}, {QString::fromUcs4(U"\uFF21"), 2}, {"ab", 3}, {"a", 4}}));
    ObservableDictionary& dict = *dictPtr;
    const QStringList keys = dict.keys();
    ASSERT_EQ(keys.size(), 4);
    EXPECT_EQ(keys[0], "a");
    EXPECT_EQ(keys[1], "ab");
    // In UTF-16 the emoji starts with D83D, below FF21, and would come first.
    EXPECT_EQ(keys[2], QString::fromUcs4(U"\uFF21"));
    EXPECT_EQ(keys[3], QString::fromUcs4(U"\U0001F600"));
}

} // namespace
