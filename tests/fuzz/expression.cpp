// Any bytes, read as UTF-8 and as UTF-16, give a mathematical expression that parses to a value
// or a failure, or to one error text of the known forms.

#include "TKExpressionFuzzing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A small cache, so that eviction runs too.
    static TKExpressionCache cache(8, 1 << 20);
    for (const QString& text : tkexpressionfuzzing::textsOfBytes(data, size)) {
        if (const std::optional<std::string> fault = tkexpressionfuzzing::checkExpression(text, cache)) {
            std::fprintf(stderr, "%s\n", fault->c_str());
            std::abort();
        }
    }
    return 0;
}
