/*
 * Turns values into JSON text and back by way of Qt's JSON classes. Each direction pairs a
 * recursive converter with a public function that handles the text. Qt's documents hold only an
 * object or an array at the top, so both public functions pass a lone string, number or other
 * scalar through a one-element array. The code keeps no state between calls.
 */
#include "TKJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>

namespace {

// An empty result means the value has no JSON form. The container cases drop such an entry and go
// on, so a failure reaches the caller only from the outermost value.
std::optional<QJsonValue> jsonFromValue(const TKValue& value)
{
    switch (value.kind()) {
    case TKValue::Kind::Boolean:
        return QJsonValue(value.toBool());
    case TKValue::Kind::Integer:
        return QJsonValue(static_cast<qint64>(value.toInt64()));
    case TKValue::Kind::Double:
    case TKValue::Kind::Float: {
        const double number = value.toDouble();
        // JSON cannot write NaN or infinity.
        if (!std::isfinite(number))
            return std::nullopt;
        return QJsonValue(number);
    }
    case TKValue::Kind::String:
        return QJsonValue(value.string());
    case TKValue::Kind::Dictionary: {
        QJsonObject object;
        // A null pointer leaves the object empty, so it is written as {} and does not fail.
        if (const TKDictionaryPtr dictionary = value.dictionary()) {
            for (const auto& [key, entry] : dictionary->entries()) {
                if (std::optional<QJsonValue> converted = jsonFromValue(entry))
                    object.insert(key, *converted);
            }
        }
        return QJsonValue(object);
    }
    case TKValue::Kind::Array: {
        QJsonArray array;
        if (const TKArrayPtr values = value.array()) {
            for (const TKValue& entry : *values) {
                // A skipped entry leaves no gap: 1, a date, 3 becomes [1,3], so later indexes
                // shift.
                if (std::optional<QJsonValue> converted = jsonFromValue(entry))
                    array.append(*converted);
            }
        }
        return QJsonValue(array);
    }
    default:
        return std::nullopt;
    }
}

TKValue valueFromJSON(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return TKValue(json.toBool());
    case QJsonValue::Double: {
        // QJsonValue has one type for all numbers; its variant tells whole ones apart. Taking
        // 9007199254740993 through a double would give 9007199254740992.
        const QVariant number = json.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return TKValue(number.toLongLong());
        return TKValue(json.toDouble());
    }
    case QJsonValue::String:
        return TKValue(json.toString());
    case QJsonValue::Array: {
        auto array = std::make_shared<TKArray>();
        const QJsonArray values = json.toArray();
        array->reserve(static_cast<size_t>(values.size()));
        for (const QJsonValue& entry : values)
            array->push_back(valueFromJSON(entry));
        return TKValue(array);
    }
    case QJsonValue::Object: {
        auto dictionary = TKDictionary::make();
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            dictionary->insert(it.key(), valueFromJSON(it.value()));
        return TKValue(dictionary);
    }
    default:
        return TKValue();
    }
}

} // namespace

std::optional<QByteArray> TKJSONDataFromValue(const TKValue& value, bool prettyPrinted)
{
    const std::optional<QJsonValue> json = jsonFromValue(value);
    if (!json)
        return std::nullopt;
    const QJsonDocument::JsonFormat format = prettyPrinted ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (json->isObject())
        return QJsonDocument(json->toObject()).toJson(format);
    if (json->isArray())
        return QJsonDocument(json->toArray()).toJson(format);
    // A fragment: written as the single element of an array, without the brackets.
    QByteArray wrapped = QJsonDocument(QJsonArray{*json}).toJson(QJsonDocument::Compact);
    // Compact output has no line breaks, so [5] loses exactly its first and last byte and leaves
    // 5. Indented output would leave whitespace around it, hence prettyPrinted has no effect here.
    return wrapped.mid(1, wrapped.size() - 2);
}

std::optional<TKValue> TKValueFromJSONData(const QByteArray& data)
{
    // Converting to QString is what runs the decoder; the text is dropped and only the error state
    // is used.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(data));
    if (decoder.hasError())
        return std::nullopt;
    // Fragments are read as the single element of an array.
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        document = QJsonDocument::fromJson("[" + data + "]", &error);
        // The count refuses text that only the added brackets make valid: 1,2 gives two elements
        // and empty input none.
        if (error.error != QJsonParseError::NoError || document.array().size() != 1)
            return std::nullopt;
        return valueFromJSON(document.array().first());
    }
    if (document.isObject())
        return valueFromJSON(document.object());
    return valueFromJSON(document.array());
}
