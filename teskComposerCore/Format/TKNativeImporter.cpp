/*
 * Turns a path, URL, bytes or a decoded dictionary into a composition. The entry points narrow to
 * convert(), which clears old messages, has TKComposition build the result through a forwarder
 * that knows the file, and prints what reportError() gathered. The translations return their input
 * unchanged, apart from a fallback text for an absent settings key. Where both locks are held,
 * m_conversionLock is taken before m_errorsLock.
 */
#include "TKNativeImporter.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKLog.h"

namespace {
const QString kSeparatorLine = QString(31, QLatin1Char('-'));
}

TKNativeImporter& TKNativeImporter::shared()
{
    static TKNativeImporter importer;
    return importer;
}

std::shared_ptr<TKComposition> TKNativeImporter::convertFile(const QString& path)
{
    return convertUrl(QUrl::fromLocalFile(path));
}

std::shared_ptr<TKComposition> TKNativeImporter::convertUrl(const QUrl& url)
{
    const std::optional<QByteArray> bytes = TKComposition::readFile(url);
    if (!bytes)
        return nullptr;
    const TKDictionaryPtr dictionary = TKComposition::decodeTopDictionary(*bytes);
    if (!dictionary)
        return nullptr;
    // Goes straight to convert(), because convertDictionary() would replace the URL with an empty
    // one.
    return convert(dictionary, url);
}

std::shared_ptr<TKComposition> TKNativeImporter::convertData(const QByteArray& data)
{
    const TKDictionaryPtr dictionary = TKComposition::decodeTopDictionary(data);
    if (!dictionary)
        return nullptr;
    return convertDictionary(dictionary);
}

std::shared_ptr<TKComposition> TKNativeImporter::convertDictionary(const TKDictionaryPtr& dictionary)
{
    return convert(dictionary, QUrl());
}

std::shared_ptr<TKComposition> TKNativeImporter::convert(const TKDictionaryPtr& dictionary, const QUrl& fileUrl)
{
    std::lock_guard conversion(m_conversionLock);
    // Cleared only once the conversion lock is held; earlier, it could wipe the messages of a
    // conversion still running on another thread.
    setErrors({});
    TKCompositionFileImporter fileImporter(*this, fileUrl);
    TKCompositionPtr composition = TKComposition::makeWithDictionary(dictionary, &fileImporter);

    // A copy, so m_errorsLock is free while printing. The map is ordered by enumerator, so
    // missingPatch messages come before missingPort ones.
    const TKImportErrors collected = errors();
    for (const auto& [kind, messages] : collected) {
        TKPrintLine(kSeparatorLine);
        TKPrintLine(QLatin1Char(' ') + TKRawValue(kind));
        TKPrintLine(kSeparatorLine);
        for (const QString& message : messages)
            TKPrintLine(QStringLiteral("- ") + message);
    }
    return composition;
}

TKImportErrors TKNativeImporter::errors() const
{
    std::lock_guard lock(m_errorsLock);
    return m_errors;
}

void TKNativeImporter::setErrors(TKImportErrors errors)
{
    std::lock_guard lock(m_errorsLock);
    m_errors = std::move(errors);
}

void TKNativeImporter::reportError(TKImportErrorType error, const QString& message)
{
    std::lock_guard lock(m_errorsLock);
    // The first message of a kind creates its list, so kinds that were not reported get no
    // heading.
    m_errors[error].append(message);
}

std::optional<QString> TKNativeImporter::translatePortIdentifier(const std::optional<QString>& identifier)
{
    return identifier;
}

std::optional<QString> TKNativeImporter::translatePatchIdentifier(const std::optional<QString>& identifier, TKDictionaryPtr&)
{
    return identifier;
}

std::optional<QString> TKNativeImporter::translateInputPortKey(const std::optional<QString>& key, const TKPatch*)
{
    return key;
}

std::optional<QString> TKNativeImporter::translateOutputPortKey(const std::optional<QString>& key, const TKPatch*)
{
    return key;
}

QString TKNativeImporter::translateIvarKey(const std::optional<QString>& key, const TKPatch*)
{
    return key.value_or(QStringLiteral("unkown"));
}

TKDictionaryPtr TKNativeImporter::getUserInfoDictionary(const TKDictionaryPtr& dictionary)
{
    // A null dictionary, an absent key and a value that yields no dictionary all end at the empty
    // dictionary below.
    const TKValue* userInfo = dictionary ? dictionary->find(TKCompositionConstants::TKCompositionPatchUserInfoKey) : nullptr;
    if (const TKDictionaryPtr found = userInfo ? userInfo->dictionary() : nullptr)
        return found;
    return TKDictionary::make();
}
