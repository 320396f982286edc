#pragma once

#include <QHash>
#include <QString>

#include <functional>

// string itself when rejectIf accepts it; else string, separator and an increasing number from 2
// ("Radius" -> "Radius 2"; an existing trailing number is continued: "Radius 2" -> "Radius 3"),
// followed by annotation, until rejectIf accepts the candidate. A trailing number at the 64-bit
// limit is not continued: a new number starts after it ("k 9223372036854775807 2").
QString TKUniqueStringByIncrementing(const QString& string, const std::function<bool(const QString&)>& rejectIf,
                                     const QString& annotation = QString(), const QString& separator = QStringLiteral(" "));

// TKUniqueStringByIncrementing() for many strings made unique against one growing set: it
// remembers, per base string, the last number handed out and goes on after it, so that asking n
// times for the same string costs n tries in all instead of n * n / 2. A number freed since is
// not handed out again.
class TKUniqueStringCounter {
public:
    QString uniqueString(const QString& string, const std::function<bool(const QString&)>& rejectIf,
                         const QString& annotation = QString(), const QString& separator = QStringLiteral(" "));

private:
    QHash<QString, qint64> m_lastNumbers;
};
