#include "TKTimeZone.h"

#include "TKICUSupport.h"
#include "TKLocaleSettings.h"
#include "TKLog.h"

#include <unicode/ucal.h>
#include <unicode/uenum.h>

#include <mutex>

std::optional<TKTimeZone> TKTimeZone::withIdentifier(const QString& identifier)
{
    UBool isSystemID = false;
    const QString canonical =
        TKICU::intoString(32, [&identifier, &isSystemID](UChar* destination, int32_t capacity, UErrorCode& status) {
            return ucal_getCanonicalTimeZoneID(TKICU::chars(identifier), TKICU::length(identifier), destination, capacity,
                                               &isSystemID, &status);
        });
    // ICU answers its own "Etc/Unknown" for itself: a zone it keeps for what it could not find.
    if (canonical.isEmpty() || canonical == QLatin1String("Etc/Unknown"))
        return std::nullopt;
    return TKTimeZone(identifier);
}

TKTimeZone TKTimeZone::current()
{
    return TKTimeZone(TKLocaleSettings::currentTimeZone());
}

const QStringList& TKTimeZone::knownIdentifiers()
{
    static std::once_flag once;
    static QStringList identifiers;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        // Every zone, aliases too: "UTC" and both names of a renamed zone are in the list.
        UEnumeration* zones = ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            TKLogError(QStringLiteral("Can't list the time zones: %1").arg(QString::fromLatin1(u_errorName(status))));
            return;
        }
        int32_t length = 0;
        while (const UChar* zone = uenum_unext(zones, &length, &status)) {
            if (U_FAILURE(status))
                break;
            identifiers << QString(reinterpret_cast<const QChar*>(zone), length);
        }
        uenum_close(zones);
        // The machine's own zone, whatever name its setting gives it.
        const QString host = TKLocaleSettings::hostTimeZone();
        if (host != QLatin1String("Etc/Unknown") && !identifiers.contains(host) && withIdentifier(host))
            identifiers << host;
        identifiers.sort();
    });
    return identifiers;
}
