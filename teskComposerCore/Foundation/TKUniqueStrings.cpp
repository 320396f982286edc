#include "TKUniqueStrings.h"

#include <limits>
#include <utility>

namespace {

// Splits a wanted string into the base and the number to count on from: an existing trailing
// number after the separator continues ("Radius 2" -> "Radius", 2), else the wanted string counts
// as the first ("Radius" -> "Radius", 1). A trailing number that cannot grow (at the 64-bit
// limit) or does not fit is part of the base: a new number starts after it.
std::pair<QString, qint64> baseAndNumber(const QString& string, const QString& separator)
{
    const qsizetype cut = separator.isEmpty() ? -1 : string.lastIndexOf(separator);
    if (cut >= 0) {
        bool ok = false;
        const QString tail = string.mid(cut + separator.size());
        const qint64 value = tail.toLongLong(&ok);
        if (ok && value >= 0 && value < std::numeric_limits<qint64>::max() && !tail.isEmpty() && tail.front().isDigit())
            return {string.left(cut), value};
    }
    return {string, 1};
}

// The first candidate after number that rejectIf accepts; base and number become its parts. A
// count that reaches the 64-bit limit starts a new number after it.
QString firstAcceptedAfter(QString& base, qint64& number, const std::function<bool(const QString&)>& rejectIf,
                           const QString& annotation, const QString& separator)
{
    for (;;) {
        if (number == std::numeric_limits<qint64>::max()) {
            base += separator + QString::number(number);
            number = 1;
        }
        ++number;
        QString candidate = base + separator + QString::number(number) + annotation;
        if (!rejectIf(candidate))
            return candidate;
    }
}

} // namespace

QString TKUniqueStringByIncrementing(const QString& string, const std::function<bool(const QString&)>& rejectIf,
                                     const QString& annotation, const QString& separator)
{
    if (!rejectIf || !rejectIf(string))
        return string;
    auto [base, number] = baseAndNumber(string, separator);
    return firstAcceptedAfter(base, number, rejectIf, annotation, separator);
}

QString TKUniqueStringCounter::uniqueString(const QString& string, const std::function<bool(const QString&)>& rejectIf,
                                            const QString& annotation, const QString& separator)
{
    if (!rejectIf || !rejectIf(string))
        return string;
    auto [base, number] = baseAndNumber(string, separator);
    // Go on after the number handed out last for this base: the ones before it were taken then.
    const QString counterKey = base + separator + annotation;
    const auto last = m_lastNumbers.constFind(counterKey);
    if (last != m_lastNumbers.constEnd() && *last > number)
        number = *last;
    const QString wantedBase = base;
    QString unique = firstAcceptedAfter(base, number, rejectIf, annotation, separator);
    if (base == wantedBase)
        m_lastNumbers.insert(counterKey, number);
    return unique;
}
