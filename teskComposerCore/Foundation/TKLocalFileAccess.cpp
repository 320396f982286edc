#include "TKLocalFileAccess.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool localPathLiesBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

} // namespace

TKLocalFileAccess& TKLocalFileAccess::shared()
{
    static TKLocalFileAccess instance;
    return instance;
}

QString TKLocalFileAccess::resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Resolve the longest existing ancestor, so a path that does not exist yet still compares
    // with the real location of its folder.
    QString head = absolute;
    QString tail;
    while (!head.isEmpty()) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return tail.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + tail);
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        tail = tail.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + QLatin1Char('/') + tail;
        head = head.left(slash);
    }
    return absolute;
}

void TKLocalFileAccess::grant(const QString& path)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    if (!m_granted.contains(resolved))
        m_granted.append(resolved);
    m_requested.removeIf([&](const QString& requested) { return localPathLiesBelow(requested, resolved); });
    m_grantCount.fetch_add(1, std::memory_order_release);
}

bool TKLocalFileAccess::isGranted(const QString& path) const
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return false;
    std::lock_guard lock(m_lock);
    for (const QString& granted : m_granted) {
        if (localPathLiesBelow(resolved, granted))
            return true;
    }
    return false;
}

void TKLocalFileAccess::requestAccess(const QString& path)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (m_requested.contains(resolved))
            return;
        m_requested.append(resolved);
    }
    m_accessRequested.emit(resolved);
}

void TKLocalFileAccess::reset()
{
    std::lock_guard lock(m_lock);
    m_granted.clear();
    m_requested.clear();
}

QString TKLocalFileAccess::permissionErrorText(const QString& path)
{
    return QStringLiteral("Reading local files needs your permission: %1").arg(path);
}
