/*
 * Looks the key up as UTF-8 in the "teskComposer" context; an empty comment is passed as null,
 * meaning no disambiguation.
 */
#include "TKLocalization.h"

#include <QCoreApplication>

QString TKLocalized(const QString& key, const QString& comment)
{
    const QByteArray utf8Key = key.toUtf8();
    const QByteArray utf8Comment = comment.toUtf8();
    return QCoreApplication::translate("teskComposer", utf8Key.constData(),
                                       utf8Comment.isEmpty() ? nullptr : utf8Comment.constData());
}
