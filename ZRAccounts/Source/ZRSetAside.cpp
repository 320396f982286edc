/*
 * Finds a free name under which something unusable can be kept, and words the kind of a file node
 * for messages. Nothing is renamed here; that is left to the caller.
 */
#include "ZRSetAside.h"

#include <QDateTime>

#include <sys/stat.h>

namespace ZRSetAside {

std::optional<QString> nameFor(const QString& name, const std::function<bool(const QString&)>& taken)
{
    const QString base = name + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!taken(base))
        return base;
    // The plain name counts as the first, so the numbers start at 2, and 100 names are tried in
    // all.
    for (int n = 2; n <= 100; ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString kindOfNode(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("an unknown kind of file");
}

} // namespace ZRSetAside
