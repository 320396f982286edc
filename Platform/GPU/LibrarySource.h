// The device-free half of a run-time library (the text form is told in GPU/Library.h): its
// function sections found, compiled to SPIR-V and reflected, on any thread. Library::makeFromCompiled
// then makes the modules on a device. Errors read "program_source:LINE: error: MESSAGE" with
// lines of the whole text.
#pragma once

#include "GPU/ShaderCompiler.h"
#include "GPU/SpirvReflection.h"
#include "GPU/Types.h"

#include <string>
#include <vector>

namespace gpu {

struct LibrarySection {
    std::string name;
    FunctionType type = FunctionType::Vertex;
    size_t markerLine = 0;    // 1-based line of its "#pragma function"
    size_t firstLine = 0;     // 0-based range of its lines, the marker excluded
    size_t endLine = 0;
};

struct CompiledFunction {
    std::string name;
    FunctionType type = FunctionType::Vertex;
    size_t markerLine = 0;
    std::vector<uint32_t> spirv;
    // Buffer members declared bool are reflected as Bool.
    ShaderReflection reflection;
};

struct CompiledLibrary {
    std::string label;
    std::vector<CompiledFunction> functions; // in the order of the text
};

class LibrarySource {
public:
    // The sections of the text in order; fails on a bad marker, a name given twice or no section.
    static Result<std::vector<LibrarySection>> sections(const std::string& source,
                                                        std::vector<ShaderDiagnostic>* diagnostics = nullptr);
    // Compiles and reflects the sections found in that text.
    static Result<CompiledLibrary> compile(const std::string& source, const std::vector<LibrarySection>& sections,
                                           const std::string& label, std::vector<ShaderDiagnostic>* diagnostics = nullptr);
    static Result<CompiledLibrary> compile(const std::string& source, const std::string& label,
                                           std::vector<ShaderDiagnostic>* diagnostics = nullptr);
};

} // namespace gpu
