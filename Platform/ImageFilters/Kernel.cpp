#include "ImageFilters/Kernel.h"

namespace imf {

std::string formatKernelDiagnostics(const std::vector<KernelDiagnostic>& diagnostics)
{
    std::string text;
    for (const KernelDiagnostic& d : diagnostics)
        text += "program_source:" + std::to_string(d.line) + ": error: " + d.message + "\n";
    return text;
}

KernelTranslation translateKernel(std::string_view)
{
    KernelTranslation t;
    t.errors.push_back({1, "kernel translation is not available"});
    return t;
}

struct Kernel::Compiled {
    std::string source;
    std::vector<KernelParameter> parameters;
};

// m_compiled is declared first in the class, so it is already set when the two copies read through
// it.
Kernel::Kernel(std::shared_ptr<const Compiled> compiled)
    : m_compiled(std::move(compiled)), m_source(m_compiled->source), m_parameters(m_compiled->parameters)
{
}

std::shared_ptr<const Kernel> Kernel::make(const std::string& source, std::vector<KernelDiagnostic>* errors)
{
    KernelTranslation t = translateKernel(source);
    if (errors)
        *errors = t.errors;
    return nullptr;
}

Image Kernel::apply(const Rect&, const std::vector<Value>&) const { return {}; }

size_t Kernel::compileCount() { return 0; }
size_t Kernel::cachedCount() { return 0; }

} // namespace imf
