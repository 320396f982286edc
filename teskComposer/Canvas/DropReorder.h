#pragma once

#include <QString>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

// The order after dropping one row of a list on another: the dragged element (the first whose
// id is draggedId) takes the place of the target (the first whose id is targetId), landing after
// it when it came from above and before it when it came from below. None when either id is
// missing or both name the same element.
template <typename T, typename IdOf>
std::optional<std::vector<T>> reorderedForDrop(const std::vector<T>& items, const QString& draggedId,
                                               const QString& targetId, IdOf idOf)
{
    const auto find = [&](const QString& id) {
        return std::find_if(items.begin(), items.end(), [&](const T& item) { return idOf(item) == id; });
    };
    const auto dragged = find(draggedId);
    const auto target = find(targetId);
    if (dragged == items.end() || target == items.end() || dragged == target)
        return std::nullopt;
    const auto from = std::distance(items.begin(), dragged);
    auto to = std::distance(items.begin(), target);
    // The target offset counts positions before the move: one past the target from above.
    if (from < to)
        ++to;
    std::vector<T> result = items;
    if (from < to)
        std::rotate(result.begin() + from, result.begin() + from + 1, result.begin() + to);
    else
        std::rotate(result.begin() + to, result.begin() + from, result.begin() + from + 1);
    return result;
}
