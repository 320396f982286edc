/*
 * Turns a compiled SPIR-V module into the tables a pipeline needs: resource arguments with their
 * indices, vertex input locations, work group size and the mask of used bindings. One pass over
 * the instruction stream gathers names, decorations, types and variables into maps keyed by result
 * id. Only then is each variable resolved through its pointer type, so nothing depends on whether
 * a decoration comes before or after what it decorates. Resources are checked against the fixed
 * layout in `bindings`. The first one that does not fit ends the reflection with a failure naming
 * the reason, and no partial result is returned.
 */
#include "GPU/SpirvReflection.h"

#include <map>
#include <unordered_map>

namespace gpu {

namespace {
// Numbers are the SPIR-V opcodes themselves, compared directly with the low half of an
// instruction's first word, so they cannot be renumbered.
enum : uint32_t {
    OpName = 5, OpMemberName = 6, OpEntryPoint = 15, OpExecutionMode = 16, OpTypeBool = 20, OpTypeInt = 21,
    OpTypeFloat = 22, OpTypeVector = 23, OpTypeMatrix = 24, OpTypeImage = 25, OpTypeSampler = 26,
    OpTypeSampledImage = 27, OpTypeArray = 28, OpTypeRuntimeArray = 29, OpTypeStruct = 30, OpTypePointer = 32,
    OpVariable = 59, OpDecorate = 71, OpMemberDecorate = 72, OpExecutionModeId = 331, OpSpecConstant = 50,
};
enum : uint32_t {
    DecBuiltIn = 11, DecLocation = 30, DecBinding = 33, DecDescriptorSet = 34, DecOffset = 35, DecNonWritable = 24,
    DecSpecId = 1,
};
enum : uint32_t { ScUniformConstant = 0, ScInput = 1, ScUniform = 2, ScPushConstant = 9, ScStorageBuffer = 12 };

// A type declaration without its opcode word and result id, so operands[0] is the first word after
// the id. A pointer holds {storage class, pointee}, a vector {component type, count}, an int
// {width, signedness}, and a struct its member types in order.
struct Type {
    uint32_t op = 0;
    std::vector<uint32_t> operands;
};

// Unpacks a SPIR-V literal string, four characters to a word with the lowest byte first:
// 0x00636261 gives "abc". It stops at the first NUL, or after `count` words when there is none, so
// it stays inside the instruction.
std::string readString(const uint32_t* words, size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) {
            char c = char((words[i] >> (8 * b)) & 0xFF);
            if (!c)
                return s;
            s.push_back(c);
        }
    }
    return s;
}
} // namespace

// `stage` comes from the caller and decides which bindings are allowed and how they are indexed.
// Entry points are not told apart: module variables count whether or not a given entry point uses
// them.
Result<ShaderReflection> ShaderReflection::reflect(const std::vector<uint32_t>& spirv, FunctionType stage)
{
    using R = Result<ShaderReflection>;
    // The header is five words, the first being the magic number. The comparison is in host byte
    // order, so a byte-swapped module is refused too.
    if (spirv.size() < 5 || spirv[0] != 0x07230203)
        return R::failure("not a SPIR-V module");
    std::unordered_map<uint32_t, Type> types;
    std::unordered_map<uint32_t, std::string> names;
    std::map<std::pair<uint32_t, uint32_t>, std::string> memberNames;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> memberOffsets;
    std::unordered_map<uint32_t, std::unordered_map<uint32_t, uint32_t>> decorations;
    std::unordered_map<uint32_t, uint32_t> specIds;
    struct Variable { uint32_t id, type, storage; };
    std::vector<Variable> variables;
    ShaderReflection reflection;
    reflection.stage = stage;

    // An instruction's first word holds its opcode in the low 16 bits and its length in words,
    // itself included, in the high 16. 0x0004003B is thus opcode 59 (OpVariable), four words long.
    for (size_t i = 5; i < spirv.size();) {
        const uint32_t word = spirv[i];
        const uint32_t op = word & 0xFFFF, count = word >> 16;
        // A zero length would keep the loop on the same word forever, and one past the end would
        // let the cases below read outside the vector.
        if (count == 0 || i + count > spirv.size())
            return R::failure("malformed SPIR-V module");
        const uint32_t* w = &spirv[i];
        switch (op) {
        case OpName: names[w[1]] = readString(w + 2, count - 2); break;
        case OpMemberName: memberNames[{w[1], w[2]}] = readString(w + 3, count - 3); break;
        // Keeps the first operand only. A decoration without one is stored as 1, so flags such as
        // NonWritable are tested by presence with count(), not by value.
        case OpDecorate: decorations[w[1]][w[2]] = count > 3 ? w[3] : 1; break;
        case OpMemberDecorate:
            if (w[3] == DecOffset && count > 4)
                memberOffsets[{w[1], w[2]}] = w[4];
            break;
        case OpExecutionMode:
            // Six words are the opcode word, the entry point, the mode and the three sizes.
            if (w[2] == 17 && count >= 6) { // LocalSize
                reflection.localSize[0] = w[3];
                reflection.localSize[1] = w[4];
                reflection.localSize[2] = w[5];
            }
            break;
        case OpExecutionModeId:
            if (w[2] == 38) // LocalSizeId
                reflection.localSizeFromConstants = true;
            break;
        case OpTypeBool: case OpTypeInt: case OpTypeFloat: case OpTypeVector: case OpTypeMatrix: case OpTypeImage:
        case OpTypeSampler: case OpTypeSampledImage: case OpTypeArray: case OpTypeRuntimeArray: case OpTypeStruct:
        case OpTypePointer: {
            Type t;
            t.op = op;
            t.operands.assign(w + 2, w + count);
            types[w[1]] = std::move(t);
            break;
        }
        // The instruction gives the result type first, then the id, then the storage class; the
        // first two swap places here. Variables of every storage class are collected, and the loop
        // over `variables` filters them.
        case OpVariable: variables.push_back({w[2], w[1], w[3]}); break;
        default: break;
        }
        i += count;
    }
    // Inverts the decoration map for the spec constants: result id to the constant's SpecId
    // number.
    for (auto& [id, decos] : decorations) {
        auto it = decos.find(DecSpecId);
        if (it != decos.end())
            specIds[id] = it->second;
    }
    // LocalSizeId with spec constants 0..2, or gl_WorkGroupSize built from them.
    for (auto& [id, spec] : specIds)
        if (spec <= 2)
            reflection.localSizeFromConstants = true;

    // Maps a type id to a DataType without following arrays or structs, which come back as just
    // Array or Struct. An unknown id or a type with no counterpart gives None.
    auto dataTypeOf = [&](uint32_t typeId) -> DataType {
        auto it = types.find(typeId);
        if (it == types.end())
            return DataType::None;
        const Type& t = it->second;
        auto scalar = [&](uint32_t id) -> int { // 0 float, 1 int, 2 uint, 3 bool
            auto s = types.find(id);
            if (s == types.end())
                return -1;
            if (s->second.op == OpTypeFloat)
                return 0;
            // The second operand is the signedness, non-zero for signed. The width is not looked
            // at.
            if (s->second.op == OpTypeInt)
                return s->second.operands.size() > 1 && s->second.operands[1] ? 1 : 2;
            if (s->second.op == OpTypeBool)
                return 3;
            return -1;
        };
        switch (t.op) {
        case OpTypeFloat: return DataType::Float;
        case OpTypeInt: return scalar(typeId) == 1 ? DataType::Int : DataType::UInt;
        case OpTypeBool: return DataType::Bool;
        case OpTypeVector: {
            int s = scalar(t.operands[0]);
            uint32_t n = t.operands[1];
            if (n < 2 || n > 4)
                return DataType::None;
            // Relies on the two, three and four component enumerators following one another: a
            // uint vector with n = 3 gives UInt2 + 1, which is UInt3.
            if (s == 0)
                return DataType(uint32_t(DataType::Float2) + n - 2);
            if (s == 1)
                return DataType(uint32_t(DataType::Int2) + n - 2);
            if (s == 2)
                return DataType(uint32_t(DataType::UInt2) + n - 2);
            return DataType::None;
        }
        case OpTypeMatrix: return t.operands[1] == 4 ? DataType::Float4x4 : DataType::Float3x3;
        case OpTypeStruct: return DataType::Struct;
        case OpTypeArray:
        case OpTypeRuntimeArray: return DataType::Array;
        default: return DataType::None;
        }
    };

    for (const Variable& v : variables) {
        auto pointer = types.find(v.type);
        if (pointer == types.end() || pointer->second.op != OpTypePointer)
            continue;
        uint32_t pointee = pointer->second.operands[1];
        // Creates an empty entry for an undecorated variable. The reference stays valid when
        // `decorations[pointee]` inserts later, since an unordered_map does not move its elements
        // on a rehash.
        auto& decos = decorations[v.id];
        if (v.storage == ScInput) {
            if (stage == FunctionType::Vertex && !decos.count(DecBuiltIn) && decos.count(DecLocation)) {
                // inputLocations and inputIsInteger are parallel arrays: both get one entry for
                // each vertex input, so they must be pushed together.
                reflection.inputLocations.push_back(decos[DecLocation]);
                const DataType t = dataTypeOf(pointee);
                // Decided by exclusion, with Float2 to Float4 taken as one contiguous range: an
                // ivec2 gives true, a vec3 or a mat4 false.
                reflection.inputIsInteger.push_back(t != DataType::None && t != DataType::Float &&
                                                    (t < DataType::Float2 || t > DataType::Float4) &&
                                                    t != DataType::Float3x3 && t != DataType::Float4x4);
            }
            if (decos.count(DecBuiltIn)) {
                // Or-ed in, so a later built-in input does not clear a flag set by an earlier one.
                reflection.usesVertexIndex |= decos[DecBuiltIn] == 42;   // VertexIndex
                reflection.usesInstanceIndex |= decos[DecBuiltIn] == 43; // InstanceIndex
            }
            continue;
        }
        // Push constants have no descriptor binding, so they yield no argument.
        if (v.storage == ScPushConstant)
            continue;
        // What remains is backed by a descriptor; outputs, private and function variables drop out
        // here.
        if (v.storage != ScUniformConstant && v.storage != ScUniform && v.storage != ScStorageBuffer)
            continue;
        // A missing set or binding decoration reads as 0.
        const uint32_t set = decos.count(DecDescriptorSet) ? decos[DecDescriptorSet] : 0;
        const uint32_t binding = decos.count(DecBinding) ? decos[DecBinding] : 0;
        auto pt = types.find(pointee);
        // The body returns on its first pass, so this acts as an `if`.
        while (pt != types.end() && (pt->second.op == OpTypeArray || pt->second.op == OpTypeRuntimeArray) &&
               v.storage == ScUniformConstant) {
            return R::failure("arrays of textures or samplers are not supported (binding " + std::to_string(binding) + ")");
        }
        if (pt == types.end())
            continue;
        bindings::Kind kind = bindings::Kind::None;
        ShaderArgument argument;
        // A missing name and an empty one both leave this empty, which the struct case uses to
        // pick a fallback.
        argument.name = names.count(v.id) ? names[v.id] : std::string();
        if (pt->second.op == OpTypeStruct) {
            // A storage buffer comes in two encodings: the StorageBuffer class, or the older
            // Uniform class with a BufferBlock struct. A Uniform struct without that decoration is
            // a real uniform block.
            if (v.storage == ScUniform && !decorations[pointee].count(3 /*BufferBlock*/))
                return R::failure("uniform blocks are not supported; declare binding " + std::to_string(binding) +
                                  " as a readonly buffer block");
            kind = bindings::Kind::Buffer;
            const auto& memberTypes = pt->second.operands;
            for (uint32_t m = 0; m < memberTypes.size(); ++m) {
                ShaderMember member;
                auto mn = memberNames.find({pointee, m});
                if (mn != memberNames.end())
                    member.name = mn->second;
                auto mo = memberOffsets.find({pointee, m});
                if (mo != memberOffsets.end())
                    member.offset = mo->second;
                member.type = dataTypeOf(memberTypes[m]);
                argument.members.push_back(member);
            }
            // A block with one member takes that member's type: a lone runtime array gives Array,
            // while two members give Struct.
            argument.dataType = argument.members.size() == 1 ? argument.members[0].type : DataType::Struct;
            if (names.count(pointee))
                argument.blockName = names[pointee];
            // An anonymous block is named by its only member, else by the block's type.
            if (argument.name.empty())
                argument.name = argument.members.size() == 1 ? argument.members[0].name
                                : names.count(pointee)        ? names[pointee]
                                                              : std::string();
            argument.writable = !decos.count(DecNonWritable);
        } else if (pt->second.op == OpTypeImage) {
            const auto& o = pt->second.operands; // sampled type, dim, depth, arrayed, ms, sampled, format
            if (o[1] != 1)
                return R::failure("only 2D textures are supported (binding " + std::to_string(binding) + ")");
            if (dataTypeOf(o[0]) != DataType::Float)
                return R::failure("textures are read as floats; integer textures are not supported (binding " +
                                  std::to_string(binding) + ")");
            argument.multisample = o[4] != 0;
            // A `sampled` operand of 2 marks an image read and written without a sampler; other
            // values count as a sampled texture.
            kind = o[5] == 2 ? bindings::Kind::StorageImage : bindings::Kind::SampledImage;
            argument.writable = kind == bindings::Kind::StorageImage;
            switch (o.size() > 6 ? o[6] : 0) { // SPIR-V image formats
            case 0: break;
            case 1: argument.storageFormat = PixelFormat::RGBA32Float; break;
            case 2: argument.storageFormat = PixelFormat::RGBA16Float; break;
            case 3: argument.storageFormat = PixelFormat::R32Float; break;
            case 4: argument.storageFormat = PixelFormat::RGBA8Unorm; break;
            default:
                return R::failure("unsupported storage texture format (binding " + std::to_string(binding) + ")");
            }
        } else if (pt->second.op == OpTypeSampler) {
            kind = bindings::Kind::Sampler;
        } else if (pt->second.op == OpTypeSampledImage) {
            return R::failure("combined image samplers are not supported; use texture2D with a sampler (binding " +
                              std::to_string(binding) + ")");
        } else {
            continue;
        }
        // Constant samplers are checked but not reported: they add no argument and set no bit in
        // usedBindings.
        if (set == bindings::kConstantSamplerSet) {
            if (kind != bindings::Kind::Sampler || binding >= bindings::kConstantSamplerCount)
                return R::failure("set 1 holds only the four constant samplers");
            continue;
        }
        if (set != 0)
            return R::failure("descriptor set " + std::to_string(set) + " is not part of the binding model");
        // The layout gives each binding number one kind, so a buffer declared at a texture's
        // number fails. The range test comes first and also bounds the shifts below.
        if (binding >= bindings::kBindingCount || bindings::kindOfBinding(binding) != kind)
            return R::failure("binding " + std::to_string(binding) + " of '" + argument.name +
                              "' does not match the binding model");
        using namespace bindings;
        argument.binding = binding;
        switch (kind) {
        case Kind::Buffer:
            argument.kind = ArgumentKind::Buffer;
            if (stage == FunctionType::Fragment) {
                if (binding < kFragmentBufferBase)
                    return R::failure("fragment function reads vertex buffer binding " + std::to_string(binding));
                // Indices count from the start of the stage's own range: kFragmentBufferBase + 2
                // becomes fragment buffer 2. Vertex functions and kernels share the range below
                // it, where index and binding are equal.
                argument.index = binding - kFragmentBufferBase;
            } else {
                if (binding >= kFragmentBufferBase)
                    return R::failure("binding " + std::to_string(binding) + " is a fragment buffer");
                argument.index = binding;
            }
            break;
        case Kind::SampledImage:
            // Vertex functions see the vertex textures; fragment functions the others; kernels both.
            if ((stage == FunctionType::Vertex && binding < kVertexTextureBase) ||
                (stage == FunctionType::Fragment && binding >= kVertexTextureBase))
                return R::failure("texture binding " + std::to_string(binding) + " is not visible to this stage");
            argument.kind = ArgumentKind::Texture;
            // The two texture ranges are each numbered from 0. A kernel sees both, so two of its
            // textures can share an index; `argument.binding` tells them apart.
            argument.index = binding >= kVertexTextureBase ? binding - kVertexTextureBase : binding - kTextureBase;
            break;
        case Kind::StorageImage:
            if (stage != FunctionType::Kernel)
                return R::failure("storage textures are only for kernels");
            argument.kind = ArgumentKind::StorageTexture;
            argument.index = binding - kStorageTextureBase;
            break;
        case Kind::Sampler:
            argument.kind = ArgumentKind::Sampler;
            argument.index = binding - kSamplerBase;
            break;
        case Kind::None: break;
        }
        // One bit for each binding, which needs kBindingCount to stay within the 32 bits of the
        // mask.
        reflection.usedBindings |= 1u << binding;
        if (argument.multisample && argument.kind == ArgumentKind::Texture)
            reflection.multisampleBindings |= 1u << binding;
        // Moved last, as the mask updates above still read the argument. Arguments keep the order
        // in which the module declares its variables.
        reflection.arguments.push_back(std::move(argument));
    }
    return reflection;
}

} // namespace gpu
