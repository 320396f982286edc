// Run-time GLSL to SPIR-V compilation with glslang.
#pragma once

#include "GPU/Types.h"

#include <string>
#include <vector>

namespace gpu {

struct ShaderDiagnostic {
    int line = 0; // 1-based line of the source, 0 when unknown
    std::string message;
};

class ShaderCompiler {
public:
    // Compiles one stage whose entry point is main(). On failure the error reads
    // "program_source:LINE: error: MESSAGE" per diagnostic, one per line.
    // #include "X" finds the headers of the registered shader libraries.
    static Result<std::vector<uint32_t>> compile(FunctionType stage, const std::string& source,
                                                 std::vector<ShaderDiagnostic>* diagnostics = nullptr);
};

} // namespace gpu
