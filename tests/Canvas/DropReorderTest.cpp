// The reorder rule of a row dropped on another row.

#include "Canvas/DropReorder.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

std::optional<QStringList> reordered(const QStringList& items, const QString& dragged, const QString& target)
{
    const std::vector<QString> list(items.begin(), items.end());
    const auto result = reorderedForDrop(list, dragged, target, [](const QString& id) { return id; });
    if (!result)
        return std::nullopt;
    return QStringList(result->begin(), result->end());
}

TEST(DropReorderTest, TheDraggedRowTakesTheTargetsPlace)
{
    struct Case {
        QStringList items;
        QString dragged;
        QString target;
        QStringList expected;
    };
    const Case cases[] = {
        // From above it lands after the target, from below before it.
        {{"A", "B", "C"}, "A", "C", {"B", "C", "A"}},
        {{"A", "B", "C"}, "C", "A", {"C", "A", "B"}},
        {{"A", "B", "C"}, "A", "B", {"B", "A", "C"}},
        {{"A", "B", "C"}, "B", "A", {"B", "A", "C"}},
        {{"A", "B", "C", "D"}, "B", "C", {"A", "C", "B", "D"}},
        // A grouped port leaves its group at drag start and is appended again by the drop, so it
        // always comes from below.
        {{"p1", "p2", "p3"}, "p3", "p1", {"p3", "p1", "p2"}},
        {{"p2", "p3", "p1"}, "p1", "p3", {"p2", "p1", "p3"}},
        // The first of equal ids counts.
        {{"A", "B", "A"}, "A", "B", {"B", "A", "A"}},
    };
    for (const Case& c : cases) {
        const auto result = reordered(c.items, c.dragged, c.target);
        ASSERT_TRUE(result.has_value()) << c.dragged.toStdString() << " on " << c.target.toStdString();
        EXPECT_EQ(*result, c.expected) << c.dragged.toStdString() << " on " << c.target.toStdString();
    }
}

TEST(DropReorderTest, MissingOrEqualIdsChangeNothing)
{
    struct Case {
        QString dragged;
        QString target;
    };
    const Case cases[] = {{"B", "B"}, {"X", "A"}, {"A", "X"}, {"", ""}};
    for (const Case& c : cases)
        EXPECT_FALSE(reordered({"A", "B", "C"}, c.dragged, c.target).has_value()) << c.dragged.toStdString() << " on " << c.target.toStdString();
    EXPECT_FALSE(reordered({}, "A", "B").has_value());
}

} // namespace
