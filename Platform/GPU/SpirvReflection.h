// What a SPIR-V module binds and reads: enough to push the right descriptors.
#pragma once

#include "GPU/Bindings.h"
#include "GPU/Types.h"

#include <string>
#include <vector>

namespace gpu {

enum class DataType : uint32_t {
    None, Float, Float2, Float3, Float4, Int, Int2, Int3, Int4, UInt, UInt2, UInt3, UInt4, Bool,
    Float3x3, Float4x4, Struct, Array
};

struct ShaderMember {
    std::string name;
    uint32_t offset = 0;
    DataType type = DataType::None;
};

enum class ArgumentKind : uint32_t { Buffer, Texture, StorageTexture, Sampler };

// One resource that a function binds, in the layer's index space.
struct ShaderArgument {
    std::string name;      // instance name, else block name
    std::string blockName; // a buffer's block type name
    ArgumentKind kind = ArgumentKind::Buffer;
    uint32_t index = 0;    // buffer, texture or sampler index of its stage
    uint32_t binding = 0;  // binding in descriptor set 0
    DataType dataType = DataType::None; // a buffer's only member, or Struct
    std::vector<ShaderMember> members;
    bool multisample = false;
    bool writable = false;
    PixelFormat storageFormat = PixelFormat::Invalid; // a storage texture's declared format; Invalid: none
};

struct ShaderReflection {
    FunctionType stage = FunctionType::Vertex;
    std::vector<ShaderArgument> arguments;
    uint32_t usedBindings = 0;          // bit per binding of set 0
    std::vector<uint32_t> inputLocations; // vertex stage inputs
    std::vector<bool> inputIsInteger;     // per input location above: an int or uint input
    uint32_t multisampleBindings = 0;     // sampled images declared multisample
    bool usesVertexIndex = false;
    bool usesInstanceIndex = false;
    bool localSizeFromConstants = false;
    uint32_t localSize[3] = {1, 1, 1};

    // Fails on anything outside the layer's binding model.
    static Result<ShaderReflection> reflect(const std::vector<uint32_t>& spirv, FunctionType stage);
};

} // namespace gpu
