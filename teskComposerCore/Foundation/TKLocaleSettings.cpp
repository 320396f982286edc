/*
 * Answers which locale and time zone formatting uses: a process-wide override when one is set,
 * else the system's value, looked up afresh on each call. A Scope writes the overrides and later
 * puts back what it found, so nested scopes must end in the reverse order of their making. One
 * mutex guards both overrides.
 */
#include "TKLocaleSettings.h"

#include "TKICUSupport.h"

#include <QLocale>

#include <unicode/ucal.h>

#include <mutex>
#include <utility>

namespace {

// What scopes set; none: the user's.
struct Overrides {
    std::mutex mutex;
    std::optional<QString> locale;
    std::optional<QString> timeZone;
};

Overrides& overrides()
{
    static Overrides instance;
    return instance;
}

} // namespace

QString TKLocaleSettings::hostTimeZone()
{
    QString zone = TKICU::intoString(32, [](UChar* destination, int32_t capacity, UErrorCode& status) {
        return ucal_getHostTimeZone(destination, capacity, &status);
    });
    return zone.isEmpty() ? QStringLiteral("Etc/Unknown") : zone;
}

QString TKLocaleSettings::localeIdentifier(const QString& qtLocaleName)
{
    if (qtLocaleName.isEmpty() || qtLocaleName == QLatin1String("C") || qtLocaleName == QLatin1String("POSIX"))
        return QStringLiteral("en_US_POSIX");
    return qtLocaleName;
}

QString TKLocaleSettings::currentLocale()
{
    {
        // The override is copied out under the lock; the block ends before the system is asked, so
        // that lookup runs unlocked.
        Overrides& o = overrides();
        std::lock_guard lock(o.mutex);
        if (o.locale)
            return *o.locale;
    }
    return localeIdentifier(QLocale::system().name());
}

QString TKLocaleSettings::currentTimeZone()
{
    {
        Overrides& o = overrides();
        std::lock_guard lock(o.mutex);
        if (o.timeZone)
            return *o.timeZone;
    }
    return hostTimeZone();
}

TKLocaleSettings::Scope::Scope(const QString& locale, const std::optional<QString>& timeZone)
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    // An empty name does not clear the override: like "C", it is stored as "en_US_POSIX".
    m_previousLocale = std::exchange(o.locale, localeIdentifier(locale));
    // Without a zone the override stays as it is, but it is still saved, since the destructor
    // writes both values back.
    if (timeZone)
        m_previousTimeZone = std::exchange(o.timeZone, *timeZone);
    else
        m_previousTimeZone = o.timeZone;
}

TKLocaleSettings::Scope::~Scope()
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.locale = m_previousLocale;
    o.timeZone = m_previousTimeZone;
}
