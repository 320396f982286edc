#include "TKDataExtraction.h"

#include "XMLReader.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

// Turns a parsed JSON value into the value TKValueFromJSONData gives, read through the CBOR form
// the JSON document already holds (shared, not copied): integers stay integers without a detour
// through QVariant. Documents repeat their keys (and short values such as tags) record after
// record, so the text met at a given depth and position is kept and shared while the next one
// there is the same.
class JSONExtractor {
public:
    TKValue value(const QCborValue& value, unsigned depth = 0, unsigned position = 0)
    {
        switch (value.type()) {
        case QCborValue::Integer:
            return TKValue(static_cast<int64_t>(value.toInteger()));
        case QCborValue::Double:
            return TKValue(value.toDouble());
        case QCborValue::True:
            return TKValue(true);
        case QCborValue::False:
            return TKValue(false);
        case QCborValue::String:
            return TKValue(text(value, depth, position + 4));
        case QCborValue::Array: {
            const QCborArray values = value.toArray();
            auto array = std::make_shared<TKArray>();
            array->reserve(static_cast<size_t>(values.size()));
            unsigned position = 0;
            for (const QCborValue& entry : values)
                array->push_back(this->value(entry, depth + 1, position++));
            return TKValue(std::move(array));
        }
        case QCborValue::Map: {
            const QCborMap entries = value.toMap();
            auto dictionary = TKDictionary::make();
            dictionary->reserve(entries.size());
            // The parser keeps one entry per key, so no lookup is needed on insertion.
            unsigned position = 0;
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it, ++position)
                dictionary->appendUnique(text(it.key(), depth, position), this->value(it.value(), depth + 1, position));
            return TKValue(std::move(dictionary));
        }
        default:
            return TKValue();
        }
    }

private:
    QString text(const QCborValue& key, unsigned depth, unsigned position)
    {
        CachedKey& cached = m_keys[(depth * 8 + position) % m_keys.size()];
        if (!cached.text.isNull() && key == cached.cbor)
            return cached.text;
        cached.cbor = key;
        cached.text = key.toString();
        return cached.text;
    }

    struct CachedKey {
        QCborValue cbor;
        QString text;
    };
    std::array<CachedKey, 128> m_keys;
};

} // namespace

TKDataExtraction TKExtractJSONDictionary(const QByteArray& data)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {nullptr, QStringLiteral("The JSON text is not valid at offset %1: %2.").arg(parseError.offset).arg(parseError.errorString())};
    if (document.isObject())
        return {JSONExtractor().value(QCborValue::fromJsonValue(QJsonValue(document.object()))).dictionary(), std::nullopt};
    if (document.isArray())
        return {};
    return {nullptr, QStringLiteral("The JSON text does not start with an object or an array.")};
}

TKDataExtraction TKExtractXMLDictionary(const QByteArray& data)
{
    XMLReader reader;
    TKDictionaryPtr dictionary = reader.dictionaryForXMLData(data);
    return {std::move(dictionary), reader.error()};
}

TKDataExtraction TKExtractStructureDictionary(const QByteArray& data)
{
    TKDataExtraction json = TKExtractJSONDictionary(data);
    if (json.dictionary)
        return json;
    return TKExtractXMLDictionary(data);
}
