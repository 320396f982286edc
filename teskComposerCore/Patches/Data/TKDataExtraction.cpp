#include "TKDataExtraction.h"

#include "XMLReader.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A parsed JSON value as TKValueFromJSONData gives it, read through the CBOR form the JSON
// document already holds (shared, not copied): integers stay integers without a detour through
// QVariant.
TKValue jsonExtractionValue(const QCborValue& value)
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
        return TKValue(value.toString());
    case QCborValue::Array: {
        const QCborArray values = value.toArray();
        auto array = std::make_shared<TKArray>();
        array->reserve(static_cast<size_t>(values.size()));
        for (const QCborValue& entry : values)
            array->push_back(jsonExtractionValue(entry));
        return TKValue(std::move(array));
    }
    case QCborValue::Map: {
        const QCborMap entries = value.toMap();
        auto dictionary = TKDictionary::make();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            dictionary->insert(it.key().toString(), jsonExtractionValue(it.value()));
        return TKValue(std::move(dictionary));
    }
    default:
        return TKValue();
    }
}

} // namespace

TKDataExtraction TKExtractJSONDictionary(const QByteArray& data)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {nullptr, QStringLiteral("The JSON text is not valid at offset %1: %2.").arg(parseError.offset).arg(parseError.errorString())};
    if (document.isObject())
        return {jsonExtractionValue(QCborValue::fromJsonValue(QJsonValue(document.object()))).dictionary(), std::nullopt};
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
