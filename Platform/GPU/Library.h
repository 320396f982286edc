// A set of named shader functions.
//
// Built-in libraries come from cmake/TKShaders.cmake: one function per file, named after
// the file, its stage from the extension (.vert, .frag, .comp).
//
// A run-time library is GLSL 450 text in which a line
//     #pragma function <vertex|fragment|kernel> <name>
// starts a function that runs to the next such line; each function has its own main().
// Text before the first such line is shared by all functions. Errors name lines of the text.
// makeFromSource is LibrarySource::compile (no device, any thread) then makeFromCompiled.
#pragma once

#include "GPU/LibrarySource.h"
#include "GPU/ShaderCompiler.h"
#include "GPU/Types.h"

#include <map>
#include <string>
#include <vector>

namespace gpu {

class Library {
public:
    static Result<LibraryPtr> makeRegistered(const DevicePtr& device, const std::string& name);
    static Result<LibraryPtr> makeFromSource(const DevicePtr& device, const std::string& source,
                                             const std::string& label, std::vector<ShaderDiagnostic>* diagnostics = nullptr);
    // The modules of a compiled text, on the device.
    static Result<LibraryPtr> makeFromCompiled(const DevicePtr& device, const CompiledLibrary& compiled);

    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }
    // In the order of the source (run-time) or by name (built-in).
    const std::vector<std::string>& functionNames() const { return m_names; }
    // The same object for the same name; null when the library has no such function.
    FunctionPtr newFunction(const std::string& name) const;

private:
    Library() = default;
    std::string m_label;
    std::vector<std::string> m_names;
    std::map<std::string, FunctionPtr> m_functions;
};

} // namespace gpu
