// Any bytes given to the keychain store's decoder give a dictionary of the storable kinds or a
// reason, never both; a decoded dictionary encodes again without leaving anything out.

#include "ZRKeychainArchive.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<QVariantMap> dictionary = ZRKeychainArchive::decode(bytes, &error);
    if (dictionary.has_value() == !error.isEmpty())
        std::abort();
    if (dictionary && !ZRKeychainArchive::encode(*dictionary).skippedKeys.isEmpty())
        std::abort();
    return 0;
}
