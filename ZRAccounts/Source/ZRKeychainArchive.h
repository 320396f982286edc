#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The stored form of a keychain store's dictionary: CBOR of a map with string keys whose values
// are strings, integers, doubles, Booleans, bytes, dates, URLs, UUIDs, lists and maps of these.
// Any process of the user can write the stored bytes, so the decoder takes only these kinds,
// within limits of size, elements and nesting that lie near what a store holds (records of a few
// hundred bytes each); the encoder holds what it writes to the same limits.
namespace ZRKeychainArchive {

inline constexpr qsizetype kMaximumSize = 1024 * 1024;
// Every value counts, map keys included.
inline constexpr qsizetype kMaximumElements = 65536;
// Lists and maps inside one another, the root dictionary counting as the first.
inline constexpr int kMaximumDepth = 16;

struct Encoded {
    // Empty when the dictionary was refused.
    QByteArray bytes;
    // Keys whose values are of no storable kind or nested too deep: left out.
    QStringList skippedKeys;
    // Why nothing can be written (too large, too many elements); empty when the bytes are good.
    QString refusal;
};

// Bytes that decode() takes back, or a refusal: nothing is written that cannot be read.
Encoded encode(const QVariantMap& dictionary);

// The dictionary, or none with the reason in `error`.
std::optional<QVariantMap> decode(const QByteArray& bytes, QString* error = nullptr);

// Whether a value is of a kind the store keeps, at `level` (the level of the container that holds
// it: 1 for the values of the root dictionary).
bool isStorable(const QVariant& value, int level = 1);

} // namespace ZRKeychainArchive
