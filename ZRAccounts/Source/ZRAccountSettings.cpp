/*
 * Reads and writes the host's settings and vets the service addresses found there. An endpoint is
 * looked up in its group, trimmed, checked, and stripped of trailing slashes; a missing or refused
 * one comes back empty.
 */
#include "ZRAccountSettings.h"

#include "ZRAccountLog.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

#include <mutex>
#include <set>

namespace ZRAccountSettings {

QVariant value(const QString& key, const QVariant& defaultValue)
{
    return QSettings().value(key, defaultValue);
}

void setValue(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
}

bool isAllowedBaseURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // An address with a user name or password in it is refused, even over https.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString endpoint(const QString& name)
{
    const QString key = endpointsGroup + QLatin1Char('/') + name;
    QString text = value(key).toString().trimmed();
    if (text.isEmpty())
        return {};
    if (!isAllowedBaseURL(text)) {
        // One line per refused setting and value.
        static std::mutex mutex;
        static std::set<std::pair<QString, QString>> reported;
        bool first = false;
        {
            const std::lock_guard lock(mutex);
            // The pair is the key, so a setting changed to another bad value is reported again.
            first = reported.insert({key, text}).second;
        }
        if (first)
            ZRAccountLog::log(QStringLiteral("The setting \"%1\" is not an https address, nor http on this machine: it is ignored.").arg(key), true);
        return {};
    }
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace ZRAccountSettings
