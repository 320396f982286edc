// Any bytes given to the typedstream decoder give a value or a reason, never both, and a value
// that a consumer walks in bounded time.

#include "TKTypedStream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<TKValue> value = TKTypedStream::decode(bytes, &error);
    if (value.has_value() == !error.isEmpty())
        std::abort();
    // A deep copy follows every shared reference, as any walk of the value does.
    if (value)
        value->deepCopy();
    return 0;
}
