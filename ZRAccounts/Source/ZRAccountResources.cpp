/*
 * Holds the host's identifier and version for the whole process and reads the preferences icon
 * from the Qt resources. One mutex guards both values, and getters return copies, so callers on
 * different threads never share a string.
 */
#include "ZRAccountResources.h"

#include "ZRAccountConstants.h"

#include <QFile>

ZRAccountResources& ZRAccountResources::shared()
{
    // Kept for the whole process: stores and accounts may read it while statics go at exit.
    static auto* resources = new ZRAccountResources;
    return *resources;
}

std::optional<QString> ZRAccountResources::appId() const
{
    const std::lock_guard lock(m_mutex);
    return m_appId;
}

std::optional<QString> ZRAccountResources::appVersion() const
{
    std::optional<QString> version;
    {
        const std::lock_guard lock(m_mutex);
        version = m_appVersion;
    }
    // Edits the copy, outside the lock: "M12M3" is returned as "123", while the stored text keeps
    // its letters.
    if (version)
        version->remove(QLatin1Char('M'));
    return version;
}

void ZRAccountResources::setAppId(const std::optional<QString>& appId)
{
    const std::lock_guard lock(m_mutex);
    m_appId = appId;
}

void ZRAccountResources::setAppVersion(const std::optional<QString>& version)
{
    const std::lock_guard lock(m_mutex);
    m_appVersion = version;
}

std::optional<QByteArray> ZRAccountResources::accountsIcon() const
{
    QFile file(QStringLiteral(":/ZRAccounts/%1.png").arg(ZRAccountConstants::Resources::accountPreferencesImageName()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty resource gives an empty array, not none.
    return file.readAll();
}
