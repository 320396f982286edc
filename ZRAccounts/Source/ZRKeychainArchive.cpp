/*
 * Turns a dictionary into CBOR bytes and back, holding both directions to one set of limits.
 * Encoding drops the root entries it cannot store, builds the bytes and passes them through the
 * structure check that decoding uses. Decoding runs that check on the raw bytes first, then builds
 * the value tree, then looks at the dates and URLs in it. The first problem found ends the work
 * and supplies the reason.
 */
#include "ZRKeychainArchive.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace ZRKeychainArchive {
namespace {

// The constant false lets a caller record the reason and give up in one expression, as in `return
// fail(...)` or `ok || fail(...)`. A null `error` is allowed and drops the reason.
bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// One pass over the bytes before anything is built: the kinds, the map keys, the number of
// elements and the nesting are checked as they stream by, so a hostile item costs no more than
// reading its first kMaximumElements values.
class StructureCheck {
public:
    StructureCheck(const QByteArray& bytes, QString* error)
        : m_reader(bytes)
        , m_size(bytes.size())
        , m_error(error)
    {
    }

    bool run()
    {
        // Needed because value() takes any allowed kind, so a lone string or list would pass it.
        // Empty input ends here too.
        if (!m_reader.isMap())
            return fail(m_error, QStringLiteral("the stored value is not a dictionary"));
        if (!value(0))
            return false;
        // The reader stops after the first complete value, so whatever follows the root map shows
        // only as a gap between its offset and the size.
        if (m_reader.currentOffset() != m_size)
            return fail(m_error, QStringLiteral("%1 stray bytes after the dictionary").arg(m_size - m_reader.currentOffset()));
        return true;
    }

private:
    bool unreadable()
    {
        return fail(m_error, QStringLiteral("unreadable at byte %1: %2").arg(m_reader.currentOffset()).arg(m_reader.lastError().toString()));
    }

    // The count runs over the whole pass, not per container. A root map of 32767 plain entries
    // costs 1 + 2 * 32767 = 65535 and passes; one entry more makes 65537 and is refused.
    bool count()
    {
        if (++m_elements > kMaximumElements)
            return fail(m_error, QStringLiteral("more than %1 elements").arg(kMaximumElements));
        return true;
    }

    // A string or byte string, skipped whole.
    bool text(QCborStreamReader::Type type)
    {
        // The tag was counted in value(), so the tagged content is not counted again. A tag inside
        // a tag fails here, as its type is neither string.
        if (m_reader.type() != type)
            return fail(m_error, QStringLiteral("a tagged value of the wrong kind"));
        return m_reader.next() || unreadable();
    }

    // The value at the reader, inside `level` containers.
    bool value(int level)
    {
        if (!count())
            return false;
        switch (m_reader.type()) {
        case QCborStreamReader::UnsignedInteger:
        case QCborStreamReader::NegativeInteger:
        case QCborStreamReader::Float16:
        case QCborStreamReader::Float:
        case QCborStreamReader::Double:
            return m_reader.next() || unreadable();
        case QCborStreamReader::SimpleType:
            // Null and undefined are simple types as well and are refused.
            if (!m_reader.isFalse() && !m_reader.isTrue())
                return fail(m_error, QStringLiteral("a value of CBOR simple type %1").arg(int(m_reader.toSimpleType())));
            return m_reader.next() || unreadable();
        case QCborStreamReader::ByteArray:
        case QCborStreamReader::String:
            return m_reader.next() || unreadable();
        case QCborStreamReader::Tag: {
            const QCborTag tag = m_reader.toTag();
            if (!m_reader.next())
                return unreadable();
            switch (tag) {
            case QCborTag(QCborKnownTags::DateTimeString):
            case QCborTag(QCborKnownTags::Url):
                return text(QCborStreamReader::String);
            case QCborTag(QCborKnownTags::Uuid):
                return text(QCborStreamReader::ByteArray);
            default:
                return fail(m_error, QStringLiteral("a value of CBOR tag %1").arg(quint64(tag)));
            }
        }
        case QCborStreamReader::Array:
        case QCborStreamReader::Map: {
            // The root arrives with level 0 and counts as 1. A container inside 15 others makes 16
            // and passes; inside 16 others it is refused, which also bounds the recursion.
            if (level + 1 > kMaximumDepth)
                return fail(m_error, QStringLiteral("nested deeper than %1").arg(kMaximumDepth));
            const bool map = m_reader.isMap();
            if (!m_reader.enterContainer())
                return unreadable();
            while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext()) {
                if (map) {
                    if (!m_reader.isString())
                        return fail(m_error, QStringLiteral("a map key that is not a string"));
                    // Keys are counted here because value() is called for the entry's value only.
                    if (!count())
                        return false;
                    if (!m_reader.next())
                        return unreadable();
                }
                if (!value(level + 1))
                    return false;
            }
            // The loop ends at the container's end or on an error; the error is tested first to
            // tell them apart.
            if (m_reader.lastError() != QCborError::NoError || !m_reader.leaveContainer())
                return unreadable();
            return true;
        }
        case QCborStreamReader::Invalid:
            return unreadable();
        default:
            return fail(m_error, QStringLiteral("a value of CBOR type %1").arg(int(m_reader.type())));
        }
    }

    QCborStreamReader m_reader;
    qsizetype m_size;
    QString* m_error;
    qsizetype m_elements = 0;
};

bool checkStructure(const QByteArray& bytes, QString* error)
{
    // Comes before the reader is made, so an oversized item is refused without parsing.
    if (bytes.size() > kMaximumSize)
        return fail(error, QStringLiteral("larger than %1 bytes").arg(kMaximumSize));
    return StructureCheck(bytes, error).run();
}

// What the structure check cannot see: dates and addresses that do not parse.
bool meaningful(const QCborValue& value, QString* error)
{
    // Walks lists and maps recursively and stops at the first bad value, so `error` keeps that
    // one's reason. Map keys are skipped: the structure check has already required them to be
    // strings.
    switch (value.type()) {
    case QCborValue::DateTime:
        return value.toDateTime().isValid() || fail(error, QStringLiteral("an invalid date"));
    case QCborValue::Url:
        return value.toUrl().isValid() || fail(error, QStringLiteral("an invalid URL"));
    case QCborValue::Array: {
        const QCborArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [&](const QCborValue& item) { return meaningful(item, error); });
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!meaningful(it.value(), error))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

} // namespace

// Keep these kinds in step with StructureCheck: a kind accepted here but refused there would make
// encode() refuse the whole dictionary instead of leaving out one key.
bool isStorable(const QVariant& value, int level)
{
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
        // Qt holds CBOR integers as qint64 and turns larger ones into doubles, which would lose
        // digits.
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    case QMetaType::QUrl:
        return value.toUrl().isValid();
    case QMetaType::QStringList:
        // The strings inside add no nesting, so only the list's own level is tested.
        return level + 1 <= kMaximumDepth;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // A list held at level 15 becomes level 16 and is kept; one held at level 16 is not,
        // matching the depth test of the reader's check.
        return level + 1 <= kMaximumDepth
            && std::all_of(list.begin(), list.end(), [&](const QVariant& item) { return isStorable(item, level + 1); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return level + 1 <= kMaximumDepth
            && std::all_of(map.begin(), map.end(), [&](const QVariant& item) { return isStorable(item, level + 1); });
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
        // Storability is judged per root entry: one bad item deep inside a list or map leaves out
        // the whole entry, not just that item.
        if (!isStorable(it.value())) {
            result.skippedKeys.append(it.key());
            continue;
        }
        map.insert(it.key(), QCborValue::fromVariant(it.value()));
    }
    QByteArray bytes = map.toCborValue().toCbor();
    // The reader's own check: what it would refuse is not written.
    QString reason;
    if (!checkStructure(bytes, &reason)) {
        // `bytes` stays empty here, while the keys skipped so far are still reported.
        result.refusal = reason;
        return result;
    }
    result.bytes = std::move(bytes);
    return result;
}

std::optional<QVariantMap> decode(const QByteArray& bytes, QString* error)
{
    // Must precede fromCbor(), which builds the whole tree in memory; the limits are enforced
    // before that cost arises.
    if (!checkStructure(bytes, error))
        return std::nullopt;
    QCborParserError parseError;
    const QCborValue root = QCborValue::fromCbor(bytes, &parseError);
    if (parseError.error != QCborError::NoError) {
        fail(error, QStringLiteral("unreadable at byte %1: %2").arg(parseError.offset).arg(parseError.errorString()));
        return std::nullopt;
    }
    if (!meaningful(root, error))
        return std::nullopt;
    return root.toMap().toVariantMap();
}

} // namespace ZRKeychainArchive
