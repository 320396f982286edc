/*
 * Copies an importer's errors into a dictionary keyed by each type's raw value, then turns such a
 * dictionary into sorted sections or a message total.
 */
#include "ImportErrorList.h"

#include <algorithm>

ImportErrorList::ImportErrorList(const TKNativeImporter& importer)
{
    for (const auto& [type, messages] : importer.errors())
        m_humanReadableErrorDictionary.insert(TKRawValue(type), messages);
}

std::vector<std::pair<QString, QStringList>> ImportErrorList::sections(const ImportErrorDictionary& errors)
{
    std::vector<std::pair<QString, QStringList>> result;
    result.reserve(errors.size());
    for (auto it = errors.cbegin(); it != errors.cend(); ++it)
        result.emplace_back(it.key(), it.value());
    // QString's own order compares UTF-16 units, which differs from code points past the BMP.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        // For example, U+1F600 starts with unit D83D and so sorts before U+FF5E as a QString, but
        // after it here.
        const QList<uint> left = a.first.toUcs4();
        const QList<uint> right = b.first.toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
    return result;
}

qsizetype ImportErrorList::totalCount(const ImportErrorDictionary& errors)
{
    // Counts messages, not types: a type with an empty list adds 0 here yet still gets a section.
    qsizetype total = 0;
    for (const QStringList& messages : errors)
        total += messages.size();
    return total;
}
