#include "ZRKeychainArchive.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace ZRKeychainArchive {
namespace {

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Checks the decoded tree: only the kinds the store writes, maps with string keys, bounded depth.
bool acceptable(const QCborValue& value, int depth, QString* error)
{
    if (depth > kMaximumDepth)
        return fail(error, QStringLiteral("nested deeper than %1").arg(kMaximumDepth));
    switch (value.type()) {
    case QCborValue::Integer:
    case QCborValue::ByteArray:
    case QCborValue::String:
    case QCborValue::False:
    case QCborValue::True:
    case QCborValue::Double:
        return true;
    case QCborValue::DateTime:
        return value.toDateTime().isValid() || fail(error, QStringLiteral("an invalid date"));
    case QCborValue::Url:
        return value.toUrl().isValid() || fail(error, QStringLiteral("an invalid URL"));
    case QCborValue::Uuid:
        return true;
    case QCborValue::Array: {
        const QCborArray array = value.toArray();
        for (const QCborValue& item : array) {
            if (!acceptable(item, depth + 1, error))
                return false;
        }
        return true;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!it.key().isString())
                return fail(error, QStringLiteral("a map key that is not a string"));
            if (!acceptable(it.value(), depth + 1, error))
                return false;
        }
        return true;
    }
    default:
        return fail(error, QStringLiteral("a value of CBOR type %1").arg(int(value.type())));
    }
}

} // namespace

bool isStorable(const QVariant& value, int depth)
{
    if (depth > kMaximumDepth)
        return false;
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
    case QMetaType::QUuid:
        return true;
    case QMetaType::ULongLong:
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    case QMetaType::QUrl:
        return value.toUrl().isValid();
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), [&](const QVariant& item) { return isStorable(item, depth + 1); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), [&](const QVariant& item) { return isStorable(item, depth + 1); });
    }
    default:
        return false;
    }
}

Encoded encode(const QVariantMap& dictionary)
{
    Encoded result;
    QCborMap map;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        if (!isStorable(it.value(), 1)) {
            result.skippedKeys.append(it.key());
            continue;
        }
        map.insert(it.key(), QCborValue::fromVariant(it.value()));
    }
    result.bytes = map.toCborValue().toCbor();
    return result;
}

std::optional<QVariantMap> decode(const QByteArray& bytes, QString* error)
{
    if (bytes.size() > kMaximumSize) {
        fail(error, QStringLiteral("larger than %1 bytes").arg(kMaximumSize));
        return std::nullopt;
    }
    // Qt's parser bounds its own nesting; the tree is then held to the store's limit.
    QCborParserError parseError;
    const QCborValue root = QCborValue::fromCbor(bytes, &parseError);
    if (parseError.error != QCborError::NoError) {
        fail(error, QStringLiteral("unreadable at byte %1: %2").arg(parseError.offset).arg(parseError.errorString()));
        return std::nullopt;
    }
    if (parseError.offset != bytes.size()) {
        fail(error, QStringLiteral("%1 stray bytes after the dictionary").arg(bytes.size() - parseError.offset));
        return std::nullopt;
    }
    if (!root.isMap()) {
        fail(error, QStringLiteral("the stored value is not a dictionary"));
        return std::nullopt;
    }
    if (!acceptable(root, 0, error))
        return std::nullopt;
    return root.toMap().toVariantMap();
}

} // namespace ZRKeychainArchive
