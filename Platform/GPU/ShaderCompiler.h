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

// A scalar member of a buffer block declared bool. SPIR-V stores it as a uint, so the module's
// reflection alone cannot tell the two apart.
struct BooleanBlockMember {
    std::string block;  // the block's type name
    std::string member;
    bool operator==(const BooleanBlockMember&) const = default;
};

class ShaderCompiler {
public:
    // Compiles one stage whose entry point is main(). On failure the error reads
    // "program_source:LINE: error: MESSAGE" per diagnostic, one per line.
    // #include "X" finds the headers of the registered shader libraries. The stage is defined
    // as TK_VERTEX_STAGE, TK_FRAGMENT_STAGE or TK_KERNEL_STAGE before the text.
    // The text passes the bounds of GPU/SourceBounds.h first (a refusal is its one diagnostic);
    // the compiler then runs on a thread of its own with a stack for the deepest expression they
    // let through, while the caller waits. The process's end waits at most 2 s for compiles under
    // way; later compiles fail ("the process is ending").
    static Result<std::vector<uint32_t>> compile(FunctionType stage, const std::string& source,
                                                 std::vector<ShaderDiagnostic>* diagnostics = nullptr,
                                                 std::vector<BooleanBlockMember>* booleanMembers = nullptr);

private:
    static Result<std::vector<uint32_t>> compileBounded(FunctionType stage, const std::string& source,
                                                        std::vector<ShaderDiagnostic>* diagnostics,
                                                        std::vector<BooleanBlockMember>* booleanMembers);
};

} // namespace gpu
