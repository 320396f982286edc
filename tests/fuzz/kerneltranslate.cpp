// Any text as a kernel: a program or errors, never both and never neither; errors name lines of
// the text; a program keeps every line of it.

#include "../../Platform/ImageFilters/KernelTranslator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const imf::KernelTranslation translation = imf::translateKernel(text);
    if (translation.ok() == !translation.errors.empty() || translation.glsl.empty() != !translation.errors.empty())
        std::abort();
    const long lines = long(std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r')) + 1;
    for (const imf::KernelDiagnostic& error : translation.errors) {
        if (error.line < 1 || error.line > lines || error.message.empty())
            std::abort();
    }
    if (translation.ok()) {
        if (translation.glsl.find("#line 1\n") == std::string::npos || translation.glsl.find("void main()") == std::string::npos)
            std::abort();
        size_t samplers = 0;
        for (const imf::KernelParameter& p : translation.parameters)
            samplers += p.kind == imf::KernelParameter::Kind::Sampler;
        if (samplers != translation.samplerCount || samplers > imf::kKernelMaxSamplers)
            std::abort();
    }
    imf::formatKernelDiagnostics(translation.errors);
    return 0;
}
