// Any bytes given to the Quartz Composer importer go through the whole import (property list,
// translations, archived user information, the patch tree) and give a composition or none,
// never a crash.

#include "Definitions/QCImporter.h"
#include "TKComposition.h"
#include "TKLog.h"
#include "TKPatch.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QCImporter importer;
    TKSetPrintSink([](const QString&) {});
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::shared_ptr<TKComposition> composition = importer.convertData(bytes)) {
        if (!composition->rootPatch())
            std::abort();
    }
    return 0;
}
