#include "TKStringOperations.h"

#include "TKCharacterBoundaries.h"
#include "TKText.h"

#include <QCoreApplication>

#include <algorithm>

QString TKLocalized(const QString& key, const QString& comment)
{
    const QByteArray utf8Key = key.toUtf8();
    const QByteArray utf8Comment = comment.toUtf8();
    return QCoreApplication::translate("teskComposer", utf8Key.constData(),
                                       utf8Comment.isEmpty() ? nullptr : utf8Comment.constData());
}

qsizetype TKStringIndex(const QString& string, qsizetype offset)
{
    TKCharacterBoundaries boundaries(string);
    boundaries.advance(offset);
    return boundaries.position();
}

QString TKSubstringFrom(const QString& string, qsizetype offset)
{
    return string.mid(TKStringIndex(string, offset));
}

QString TKSubstringTo(const QString& string, qsizetype offset)
{
    return string.left(TKStringIndex(string, offset));
}

QString TKSubstringWith(const QString& string, qsizetype lower, qsizetype upper)
{
    if (lower >= upper)
        return QString();
    TKCharacterBoundaries boundaries(string);
    boundaries.advance(lower);
    const qsizetype start = boundaries.position();
    boundaries.advance(upper - std::max<qsizetype>(lower, 0));
    return string.mid(start, boundaries.position() - start);
}

QString TKCamelCaseToWords(const QString& string)
{
    QString result;
    result.reserve(string.size() + 8);
    for (const char32_t scalar : string.toUcs4()) {
        if (TKText::isUppercaseOrTitlecase(scalar))
            result += QLatin1Char(' ');
        result += QString::fromUcs4(&scalar, 1);
    }
    return result;
}

QString TKUniqueStringByIncrementing(const QString& string, const std::function<bool(const QString&)>& rejectIf,
                                     const QString& annotation, const QString& separator)
{
    if (!rejectIf || !rejectIf(string))
        return string;
    // Continue a trailing number after the separator, else count the wanted string as the first.
    QString base = string;
    qint64 number = 1;
    const qsizetype cut = separator.isEmpty() ? -1 : string.lastIndexOf(separator);
    if (cut >= 0) {
        bool ok = false;
        const QString tail = string.mid(cut + separator.size());
        const qint64 value = tail.toLongLong(&ok);
        if (ok && value >= 0 && !tail.isEmpty() && tail.front().isDigit()) {
            base = string.left(cut);
            number = value;
        }
    }
    for (;;) {
        ++number;
        const QString candidate = base + separator + QString::number(number) + annotation;
        if (!rejectIf(candidate))
            return candidate;
    }
}
