#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The stored form of a keychain store's dictionary: CBOR of a map with string keys whose values
// are strings, integers, doubles, Booleans, bytes, dates, URLs, UUIDs, lists and maps of these.
// Any process of the user can write the stored bytes, so the decoder takes only these kinds,
// within a size and a nesting limit.
namespace ZRKeychainArchive {

inline constexpr qsizetype kMaximumSize = 16 * 1024 * 1024;
inline constexpr int kMaximumDepth = 32;

struct Encoded {
    QByteArray bytes;
    // Keys whose values are of no storable kind: left out.
    QStringList skippedKeys;
};

Encoded encode(const QVariantMap& dictionary);

// The dictionary, or none with the reason in `error`.
std::optional<QVariantMap> decode(const QByteArray& bytes, QString* error = nullptr);

// Whether a value is of a kind the store keeps.
bool isStorable(const QVariant& value, int depth = 0);

} // namespace ZRKeychainArchive
