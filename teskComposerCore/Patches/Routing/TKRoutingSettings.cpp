/*
 * Reads the port class and port count settings of routing patches, and converts between counted
 * port keys and their numbers. Missing or badly typed settings give none, so a caller can keep its
 * default.
 */
#include "TKRoutingSettings.h"

#include "TKCompositionConstants.h"
#include "TKCompositionImporterProtocol.h"
#include "TKImportErrorType.h"

#include <algorithm>

namespace TKRoutingSettings {

std::optional<QString> readPortClass(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* stored = attributes ? attributes->find(TKCompositionConstants::TKCompositionPortClass) : nullptr;
    if (!stored || !stored->isString())
        return std::nullopt;
    // A string the importer cannot translate still yields a type, the generic one, so none always
    // means that no string was stored.
    return importer.translatePortIdentifier(stored->string()).value_or(TKCompositionConstants::TKPortTypeGeneric);
}

std::optional<int64_t> readPortCount(const TKDictionaryPtr& attributes, const QString& key, const QString& patchName,
                                     TKCompositionImporterProtocol& importer)
{
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    if (!stored || !stored->isInteger()) {
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find Ivar '%1' for %2 patch.").arg(key, patchName));
        return std::nullopt;
    }
    const int64_t count = stored->toInt64();
    if (count > kMaximumPortCount) {
        importer.reportError(TKImportErrorType::otherError,
                             QStringLiteral("Ivar '%1' of %2 patch is %3, outside 0...%4; %4 is used.")
                                 .arg(key, patchName)
                                 .arg(count)
                                 .arg(kMaximumPortCount));
    }
    // With the maximum of 1024, a count of 2000 is reported above and becomes 1024, while -3
    // becomes 0 without a report.
    return std::clamp<int64_t>(count, 0, kMaximumPortCount);
}

QString countedPortKey(const QString& prefix, int64_t n)
{
    return prefix + QString::number(n);
}

// The inverse of countedPortKey below the maximum: with the prefix "Input ", the key "Input 12"
// runs through 1 to 12.
int64_t countedPortIndex(const QString& prefix, const QString& key)
{
    if (!key.startsWith(prefix) || key.size() == prefix.size())
        return -1;
    int64_t n = 0;
    for (qsizetype k = prefix.size(); k < key.size(); ++k) {
        const QChar c = key[k];
        // When n is still 0 after the first digit, that digit was a zero, so "Input 0" is accepted
        // and "Input 01" is not.
        if (c < u'0' || c > u'9' || (k > prefix.size() && n == 0))
            return -1; // not a decimal number, or one with a leading zero
        n = n * 10 + (c.unicode() - u'0');
        // Tested after each digit, so n cannot overflow however long the key is.
        if (n >= kMaximumPortCount)
            return -1;
    }
    return n;
}

} // namespace TKRoutingSettings
