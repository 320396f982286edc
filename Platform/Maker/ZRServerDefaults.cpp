/*
 * Reads default values from a local property list and can copy them into the application's
 * settings. load() reads the fallback file whole, readDefaults() parses it as XML with libplist
 * and converts the simple values, and the completion handler then runs before load() returns. It
 * is told true only when a dictionary was read.
 */
#include "ZRServerDefaults.h"

#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// The simple values of a property list's top-level dictionary; none when it is no such list.
std::optional<QVariantMap> readDefaults(const QByteArray& data)
{
    // The parser takes a 32-bit length, and the cast below would cut off a larger size.
    if (data.isEmpty() || static_cast<quint64>(data.size()) > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root)
        return std::nullopt;
    // Stays empty when the root is not a dictionary. An empty dictionary gives an empty map
    // instead, which still counts as loaded.
    std::optional<QVariantMap> values;
    if (plist_get_node_type(root) == PLIST_DICT) {
        values.emplace();
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(root, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(root, iterator, &key, &item);
            // The iterator reports its end by leaving the key null.
            if (!key)
                break;
            const QString name = QString::fromUtf8(key);
            // The key is a copy owned by the caller, while the item still belongs to the tree and
            // must not be freed here.
            std::free(key);
            switch (plist_get_node_type(item)) {
            case PLIST_STRING: {
                char* text = nullptr;
                plist_get_string_val(item, &text);
                values->insert(name, QString::fromUtf8(text ? text : ""));
                std::free(text);
                break;
            }
            case PLIST_BOOLEAN: {
                uint8_t flag = 0;
                plist_get_bool_val(item, &flag);
                values->insert(name, flag != 0);
                break;
            }
            case PLIST_UINT: {
                uint64_t number = 0;
                plist_get_uint_val(item, &number);
                // Caps numbers that a signed 64-bit value cannot hold: 18446744073709551615 is
                // stored as 9223372036854775807, where the cast alone would give -1.
                values->insert(name, static_cast<qlonglong>(std::min<uint64_t>(number, std::numeric_limits<qlonglong>::max())));
                break;
            }
            case PLIST_REAL: {
                double number = 0.0;
                plist_get_real_val(item, &number);
                values->insert(name, number);
                break;
            }
            default:
                break; // containers, data and dates are not defaults
            }
        }
        std::free(iterator);
    }
    // Frees the items along with the root, so it must follow the loop; the map holds its own
    // copies.
    plist_free(root);
    return values;
}

} // namespace

void ZRServerDefaults::load(const QUrl&, const std::optional<QUrl>& localFallbackUrl, bool copyToUserDefaults,
                            const std::function<void(bool)>& completionHandler)
{
    std::optional<QVariantMap> values;
    // Without a local file URL nothing is read and the handler gets false.
    if (localFallbackUrl && localFallbackUrl->isLocalFile()) {
        QFile file(localFallbackUrl->toLocalFile());
        if (file.open(QIODevice::ReadOnly))
            values = readDefaults(file.readAll());
    }
    if (values && copyToUserDefaults) {
        QSettings settings;
        // Replaces a value already stored under the same key; settings that the list does not name
        // stay as they are.
        for (auto entry = values->cbegin(); entry != values->cend(); ++entry)
            settings.setValue(entry.key(), entry.value());
    }
    if (completionHandler)
        completionHandler(values.has_value());
}
