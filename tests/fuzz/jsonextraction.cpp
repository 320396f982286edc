// Any bytes given to the JSON importer's extraction give a dictionary or nothing, an error only
// without a dictionary, and a value that a consumer walks in bounded time.

#include "Patches/Data/TKDataExtraction.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const TKDataExtraction& extraction : {TKExtractJSONDictionary(bytes), TKExtractStructureDictionary(bytes)}) {
        if (extraction.dictionary && extraction.error)
            std::abort();
        if (extraction.dictionary)
            TKValue(extraction.dictionary).deepCopy();
    }
    return 0;
}
