/*
 * Builds libraries of shader functions, either from embedded SPIR-V in a registry or from run-time
 * source text. Both ways make every function on the device up front and fail as a whole at the
 * first that cannot be made, so a returned library is complete. After that, newFunction is only a
 * lookup by name.
 */
#include "GPU/Library.h"

#include "GPU/Function.h"
#include "GPU/ShaderRegistry.h"


namespace gpu {

Result<LibraryPtr> Library::makeRegistered(const DevicePtr& device, const std::string& name)
{
    auto entry = ShaderRegistry::library(name);
    if (!entry)
        return Result<LibraryPtr>::failure("no shader library named '" + name + "'");
    LibraryPtr library(new Library());
    library->m_label = name;
    for (const EmbeddedFunction& embedded : entry->functions) {
        auto function = Function::make(device, embedded.name, embedded.type,
                                       std::vector<uint32_t>(embedded.words, embedded.words + embedded.wordCount));
        if (!function)
            return Result<LibraryPtr>::failure("library '" + name + "': " + function.error());
        library->m_names.push_back(embedded.name);
        // The name goes into both containers: the vector keeps the order for functionNames, the
        // map serves newFunction.
        library->m_functions[embedded.name] = function.value();
    }
    return library;
}

// Compile errors can also reach the caller through diagnostics; a failure to make a function on
// the device comes back only in the result.
Result<LibraryPtr> Library::makeFromSource(const DevicePtr& device, const std::string& source, const std::string& label,
                                           std::vector<ShaderDiagnostic>* diagnostics)
{
    auto compiled = LibrarySource::compile(source, label, diagnostics);
    if (!compiled)
        return Result<LibraryPtr>::failure(compiled.error());
    return makeFromCompiled(device, compiled.value());
}

Result<LibraryPtr> Library::makeFromCompiled(const DevicePtr& device, const CompiledLibrary& compiled)
{
    LibraryPtr library(new Library());
    library->m_label = compiled.label;
    for (const CompiledFunction& compiledFunction : compiled.functions) {
        auto function = Function::make(device, compiledFunction.name, compiledFunction.type, compiledFunction.spirv,
                                       compiledFunction.reflection);
        // The line of the function's marker serves as the place of the error, in the same form
        // that LibrarySource gives its own errors.
        if (!function)
            return Result<LibraryPtr>::failure("program_source:" + std::to_string(compiledFunction.markerLine) +
                                               ": error: " + function.error());
        library->m_names.push_back(compiledFunction.name);
        library->m_functions[compiledFunction.name] = function.value();
    }
    return library;
}

FunctionPtr Library::newFunction(const std::string& name) const
{
    auto it = m_functions.find(name);
    return it == m_functions.end() ? nullptr : it->second;
}

} // namespace gpu
