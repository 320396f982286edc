#include "TKDataExtraction.h"

#include "TKJSON.h"
#include "XMLReader.h"

#include <QJsonDocument>
#include <QJsonObject>

TKDataExtraction TKExtractJSONDictionary(const QByteArray& data)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {nullptr, QStringLiteral("The JSON text is not valid at offset %1: %2.").arg(parseError.offset).arg(parseError.errorString())};
    if (document.isObject())
        return {TKValueFromJSONValue(QJsonValue(document.object())).dictionary(), std::nullopt};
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
