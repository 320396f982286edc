#include "TKLocalFileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

bool localPathLiesBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

bool sameRequester(const TKFileAccessRequester& a, const TKFileAccessRequester& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// The canonical form of an existing path, or an empty one.
QByteArray canonicalLocalPath(const QByteArray& encoded)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr), &std::free);
    return resolved ? QByteArray(resolved.get()) : QByteArray();
}

// The length of the longest existing prefix of an absolute, cleaned path (in bytes, ending
// before a slash or at the end): one walk, a component at a time, following links as a read
// would.
qsizetype existingLocalPrefix(const QByteArray& encoded)
{
    int directory = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return 0;
    qsizetype existing = 1;
    qsizetype start = 1;
    std::string name;
    while (start < encoded.size()) {
        qsizetype end = encoded.indexOf('/', start);
        if (end < 0)
            end = encoded.size();
        name.assign(encoded.constData() + start, size_t(end - start));
        const int next = ::openat(directory, name.c_str(), O_PATH | O_CLOEXEC);
        if (next < 0)
            break;
        ::close(directory);
        directory = next;
        existing = end;
        start = end + 1;
    }
    ::close(directory);
    return existing;
}

} // namespace

bool TKFileAccessRequest::isFrom(const std::shared_ptr<const void>& root) const
{
    return root && sameRequester(requester, root);
}

TKLocalFileAccess& TKLocalFileAccess::shared()
{
    static TKLocalFileAccess instance;
    return instance;
}

bool TKLocalFileAccess::isTooLong(const QString& path)
{
    // At most three bytes a UTF-16 unit: only a long path needs encoding to tell.
    return path.size() * 3 > kMaximumPathLength && QFile::encodeName(path).size() > kMaximumPathLength;
}

QString TKLocalFileAccess::resolvedPath(const QString& path)
{
    if (path.isEmpty() || isTooLong(path))
        return QString();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray encoded = QFile::encodeName(absolute);
    if (encoded.size() > kMaximumPathLength || !encoded.startsWith('/'))
        return QString();
    // The whole path when it exists; else its longest existing prefix, resolved once, with the
    // rest as written, so a path that does not exist yet still compares with the real location
    // of its folder.
    if (const QByteArray whole = canonicalLocalPath(encoded); !whole.isEmpty())
        return QFile::decodeName(whole);
    const qsizetype existing = existingLocalPrefix(encoded);
    const QByteArray prefix = canonicalLocalPath(encoded.left(existing));
    if (prefix.isEmpty())
        return absolute;
    const QString head = QFile::decodeName(prefix);
    // The rest after the slash that ends the prefix (the root's own slash ends it).
    const QString tail = QFile::decodeName(encoded.mid(existing == 1 ? 1 : existing + 1));
    if (existing >= encoded.size() || tail.isEmpty())
        return head;
    return head.endsWith(QLatin1Char('/')) ? head + tail : head + QLatin1Char('/') + tail;
}

void TKLocalFileAccess::grant(const QString& path)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    if (!m_granted.contains(resolved))
        m_granted.append(resolved);
    std::erase_if(m_requested, [&](const Request& requested) { return localPathLiesBelow(requested.path, resolved); });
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

void TKLocalFileAccess::requestAccess(const QString& path, const TKFileAccessRequester& requester)
{
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        for (const Request& requested : m_requested) {
            if (requested.path == resolved && sameRequester(requested.requester, requester))
                return;
        }
        if (m_requested.size() >= kMaximumRememberedRequests)
            m_requested.erase(m_requested.begin());
        m_requested.push_back({resolved, requester});
    }
    m_accessRequested.emit(TKFileAccessRequest{resolved, requester});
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

QString TKLocalFileAccess::pathTooLongErrorText()
{
    return QStringLiteral("The path is longer than %1 bytes.").arg(kMaximumPathLength);
}
