#include "ZRSetAside.h"

#include <QDateTime>

namespace ZRSetAside {

std::optional<QString> nameFor(const QString& name, const std::function<bool(const QString&)>& taken)
{
    const QString base = name + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!taken(base))
        return base;
    for (int n = 2; n <= 100; ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace ZRSetAside
