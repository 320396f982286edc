// Shader libraries compiled at build time and embedded in a target (cmake/TKShaders.cmake).
#pragma once

#include "GPU/Types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gpu {

struct EmbeddedFunction {
    const char* name;
    FunctionType type;
    const uint32_t* words;
    size_t wordCount;
};

struct EmbeddedHeader {
    const char* name; // file name, e.g. "tkBindings.glsl"
    const char* text;
};

class ShaderRegistry {
public:
    struct Entry {
        std::string name;
        std::vector<EmbeddedFunction> functions;
    };
    // Called from the static initialisers of the generated sources.
    static bool registerLibrary(const char* name, const EmbeddedFunction* functions, size_t functionCount,
                                const EmbeddedHeader* headers, size_t headerCount);
    static std::optional<Entry> library(const std::string& name);
    static std::vector<std::string> libraryNames();
    // Text of a shared header, by file name or by name without extension.
    static std::optional<std::string> header(const std::string& name);
};

} // namespace gpu
