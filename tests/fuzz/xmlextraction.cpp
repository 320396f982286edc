// Any bytes given to the XML reader give a document dictionary with one entry, or nothing with an
// error; the result holds only dictionaries, arrays and strings.

#include "Patches/Data/XMLReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void checkXMLValue(const TKValue& root)
{
    std::vector<TKValue> pending{root};
    while (!pending.empty()) {
        const TKValue value = std::move(pending.back());
        pending.pop_back();
        if (value.isDictionary()) {
            for (const auto& entry : value.dictionary()->entries())
                pending.push_back(entry.second);
        } else if (value.isArray()) {
            for (const TKValue& entry : *value.array())
                pending.push_back(entry);
        } else if (!value.isString()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    XMLReader reader;
    const TKDictionaryPtr document = reader.dictionaryForXMLData(bytes);
    if (bool(document) == reader.error().has_value())
        std::abort();
    if (document) {
        if (document->count() != 1)
            std::abort();
        checkXMLValue(TKValue(document));
    }
    return 0;
}
