#pragma once

#include <QLatin1Char>
#include <QString>

// The name a file gives a patch: the last path component without its last extension
// ("scene.final.obj" -> "scene.final"); trailing slashes are ignored.
inline QString TKDisplayNameOfPath(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name;
}
