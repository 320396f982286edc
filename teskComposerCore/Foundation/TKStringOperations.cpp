#include "TKStringOperations.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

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
    if (offset <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype position = 0;
    for (qsizetype n = 0; n < offset; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return string.size();
        position = next;
    }
    return position;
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
    const qsizetype start = TKStringIndex(string, lower);
    const qsizetype end = TKStringIndex(string, upper);
    return string.mid(start, std::max<qsizetype>(end - start, 0));
}

QString TKCamelCaseToWords(const QString& string)
{
    QString result;
    result.reserve(string.size() + 8);
    for (const char32_t scalar : string.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase)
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
