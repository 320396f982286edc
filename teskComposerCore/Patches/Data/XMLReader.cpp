#include "XMLReader.h"

#include <QXmlStreamReader>

#include <vector>

namespace {

// Stores value under name in parent: alone, appended to the array there, or joined with the
// value there into a new array.
void xmlStoreMember(TKDictionary& parent, const QString& name, TKValue value)
{
    TKValue* existing = parent.find(name);
    if (!existing) {
        parent.insert(name, std::move(value));
        return;
    }
    if (existing->isArray()) {
        existing->array()->push_back(std::move(value));
        return;
    }
    auto array = std::make_shared<TKArray>();
    array->reserve(2);
    array->push_back(std::move(*existing));
    array->push_back(std::move(value));
    *existing = TKValue(std::move(array));
}

struct XMLOpenElement {
    QString name;
    TKDictionaryPtr dictionary;
    QString text;
    bool hasChildElements = false;
};

} // namespace

TKDictionaryPtr XMLReader::dictionaryForXMLData(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);

    TKDictionaryPtr document = TKDictionary::make();
    std::vector<XMLOpenElement> stack;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= size_t(kMaximumDepth)) {
                reader.raiseError(QStringLiteral("Elements are nested deeper than %1 levels.").arg(kMaximumDepth));
                break;
            }
            if (!stack.empty())
                stack.back().hasChildElements = true;
            XMLOpenElement element;
            element.name = reader.qualifiedName().toString();
            element.dictionary = TKDictionary::make();
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& attribute : attributes)
                xmlStoreMember(*element.dictionary, attribute.qualifiedName().toString(), TKValue(attribute.value().toString()));
            stack.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!stack.empty() && !stack.back().hasChildElements)
                stack.back().text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            XMLOpenElement element = std::move(stack.back());
            stack.pop_back();
            TKDictionary& parent = stack.empty() ? *document : *stack.back().dictionary;
            QString trimmed = element.hasChildElements ? QString() : element.text.trimmed();
            if (!trimmed.isEmpty())
                xmlStoreMember(parent, element.name, TKValue(std::move(trimmed)));
            else
                xmlStoreMember(parent, element.name, TKValue(std::move(element.dictionary)));
            break;
        }
        default:
            break; // comments, processing instructions, DTDs, unresolved entity references
        }
    }
    if (reader.hasError()) {
        m_error = QStringLiteral("Line %1, column %2: %3")
                      .arg(reader.lineNumber())
                      .arg(reader.columnNumber())
                      .arg(reader.errorString());
        return nullptr;
    }
    return document;
}
