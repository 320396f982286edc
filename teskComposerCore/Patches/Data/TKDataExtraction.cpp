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
    explicit JSONExtractor(const TKExtractionStop& stop) : m_stop(stop) {}

    // Whether the stop was asked for: the values built after it are left empty.
    bool stopped() const { return m_stopped; }

    TKValue value(const QCborValue& value, unsigned depth = 0, unsigned position = 0)
    {
        if (m_stopped || (m_stop && --m_countdown == 0 && isToStop()))
            return TKValue();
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
    // Values built between two questions to the stop.
    static constexpr unsigned kValuesBetweenStopChecks = 4096;

    bool isToStop()
    {
        m_countdown = kValuesBetweenStopChecks;
        m_stopped = m_stop();
        return m_stopped;
    }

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
    const TKExtractionStop& m_stop;
    unsigned m_countdown = kValuesBetweenStopChecks;
    bool m_stopped = false;
};

} // namespace

TKDataExtraction TKExtractJSONDictionary(const QByteArray& data, const TKExtractionStop& stop)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (stop && stop())
        return {nullptr, std::nullopt, true};
    if (parseError.error != QJsonParseError::NoError)
        return {nullptr, QStringLiteral("The JSON text is not valid at offset %1: %2.").arg(parseError.offset).arg(parseError.errorString())};
    if (document.isObject()) {
        JSONExtractor extractor(stop);
        TKDictionaryPtr dictionary = extractor.value(QCborValue::fromJsonValue(QJsonValue(document.object()))).dictionary();
        if (extractor.stopped())
            return {nullptr, std::nullopt, true};
        return {std::move(dictionary), std::nullopt};
    }
    if (document.isArray())
        return {};
    return {nullptr, QStringLiteral("The JSON text does not start with an object or an array.")};
}

TKDataExtraction TKExtractXMLDictionary(const QByteArray& data, const TKExtractionStop& stop)
{
    XMLReader reader;
    TKDictionaryPtr dictionary = reader.dictionaryForXMLData(data, stop);
    if (reader.wasStopped())
        return {nullptr, std::nullopt, true};
    return {std::move(dictionary), reader.error()};
}

TKDataExtraction TKExtractStructureDictionary(const QByteArray& data, const TKExtractionStop& stop)
{
    TKDataExtraction json = TKExtractJSONDictionary(data, stop);
    if (json.dictionary || json.stopped)
        return json;
    return TKExtractXMLDictionary(data, stop);
}
