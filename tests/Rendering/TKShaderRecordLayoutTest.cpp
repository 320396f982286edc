// The shader records as the shared GLSL header lays them out (read from the compiled SPIR-V)
// against the host records of TKShaderTypes.h.
#include "TKShaderTypes.h"

#include "GPU/ShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Offsets of every named struct's members and the array stride of each struct, from SPIR-V.
struct SpirvLayouts {
    // The defaults mean that the SPIR-V carries no such decoration, so a member that is not a
    // matrix keeps a stride of 0 and columnMajor false.
    struct Member {
        uint32_t offset = 0;
        uint32_t matrixStride = 0;
        bool columnMajor = false;
    };
    // The stride stays 0 unless the struct is the element of a runtime array that has an
    // ArrayStride decoration.
    struct Record {
        std::map<std::string, Member> members;
        uint32_t stride = 0;
    };
    // Keyed by struct name, not by SPIR-V id: if two laid-out types share a name, their members
    // merge into one record and the later id wins.
    std::map<std::string, Record> records;

    // Works in two phases. The scan files names, member decorations and array strides under their
    // numeric ids, then the loops after it join these tables into records by name. Joining only at
    // the end means the result does not depend on the order in which names, decorations and types
    // appear in the module.
    explicit SpirvLayouts(const std::vector<uint32_t>& words)
    {
        // Opcode and decoration numbers as the SPIR-V specification assigns them, limited to the
        // instructions the scan needs; everything else is stepped over by its word count.
        enum { OpName = 5, OpMemberName = 6, OpTypeRuntimeArray = 29, OpDecorate = 71, OpMemberDecorate = 72 };
        enum { DecArrayStride = 6, DecColMajor = 5, DecMatrixStride = 7, DecOffset = 35 };
        std::map<uint32_t, std::string> names;
        std::map<std::pair<uint32_t, uint32_t>, std::string> memberNames;
        std::map<std::pair<uint32_t, uint32_t>, Member> members;
        std::map<uint32_t, uint32_t> strides;
        std::map<uint32_t, uint32_t> runtimeArrayElement;
        // Reads a SPIR-V literal string, which packs four characters to a word and ends with a
        // zero byte. "color" takes two words, "colo" and "r" followed by three zeros, and the
        // first zero byte ends the result. The bytes are copied in host order, so this relies on a
        // little-endian host.
        auto text = [&](size_t at, size_t end) {
            std::string s;
            for (size_t i = at; i < end; ++i) {
                char chars[4];
                std::memcpy(chars, &words[i], 4);
                for (char c : chars) {
                    if (!c)
                        return s;
                    s += c;
                }
            }
            return s;
        };
        // The first five words are the module header (magic number, version, generator, id bound,
        // schema), so instructions begin at word 5.
        for (size_t i = 5; i < words.size();) {
            // The high half of an instruction's first word is its length in words, counting that
            // word itself, and the low half is the opcode. For example 0x00040047 is four words
            // long with opcode 71, an OpDecorate with one literal.
            const uint32_t count = words[i] >> 16;
            const uint32_t op = words[i] & 0xFFFF;
            // A length of zero would leave i where it is and loop forever.
            if (count == 0)
                break;
            const size_t end = i + count;
            if (op == OpName)
                names[words[i + 1]] = text(i + 2, end);
            else if (op == OpMemberName)
                memberNames[{words[i + 1], words[i + 2]}] = text(i + 3, end);
            else if (op == OpTypeRuntimeArray)
                runtimeArrayElement[words[i + 1]] = words[i + 2];
            else if (op == OpDecorate && words[i + 2] == DecArrayStride)
                strides[words[i + 1]] = words[i + 3];
            else if (op == OpMemberDecorate) {
                // Each decoration of a member is an instruction of its own, so a matrix member is
                // visited several times. Looking the entry up by struct id and member index
                // gathers offset, stride and order in one Member.
                Member& m = members[{words[i + 1], words[i + 2]}];
                if (words[i + 3] == DecOffset)
                    m.offset = words[i + 4];
                else if (words[i + 3] == DecMatrixStride)
                    m.matrixStride = words[i + 4];
                else if (words[i + 3] == DecColMajor)
                    m.columnMajor = true;
            }
            i = end;
        }
        // Only the laid-out copy of a struct (the one inside a buffer) carries offsets.
        std::set<uint32_t> laidOut;
        for (const auto& [key, member] : members)
            laidOut.insert(key.first);
        for (uint32_t type : laidOut) {
            // A type without an OpName cannot be matched to a host record, so it is left out.
            if (!names.count(type))
                continue;
            Record& record = records[names[type]];
            // The map is ordered by struct id and member index, but it is simply walked in full
            // for each type; members that have no name are dropped and so do not count towards the
            // record's size.
            for (const auto& [key, member] : members)
                if (key.first == type && memberNames.count(key))
                    record.members[memberNames[key]] = member;
        }
        // SPIR-V puts the stride on the array type, not on its element struct, so it is carried
        // over from the array to the struct it holds. Both the element's name and the array's
        // stride must be known.
        for (const auto& [array, element] : runtimeArrayElement)
            if (names.count(element) && strides.count(array))
                records[names[element]].stride = strides[array];
    }
};

// Each record is the element of a runtime array in a storage buffer, because that makes the
// compiler emit both member offsets and an ArrayStride for it. main reads a field from every
// buffer so that all the record types are used by the kernel. The HOST_ macros are not defined
// here; sourceWithHostIndices adds them.
const char* kSource = R"GLSL(#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// The host's binding indices must be the header's: a failed check is an array of size -1.
float checkVertices[TKPatchGeneralShaderInputIndexVertices == HOST_VERTICES ? 1 : -1];
float checkUniforms[TKPatchGeneralShaderInputIndexUniforms == HOST_UNIFORMS ? 1 : -1];
float checkProjection[TKPatchGeneralShaderInputIndexProjectionUniforms == HOST_PROJECTION ? 1 : -1];
float checkVertexColor[TKPatchGeneralShaderInputIndexVertexColor == HOST_VERTEX_COLOR ? 1 : -1];
float checkViewportSize[TKPatchGeneralShaderInputIndexViewportSize == HOST_VIEWPORT_SIZE ? 1 : -1];
float checkMacros[(TK_INDEX_VERTICES == HOST_VERTICES && TK_INDEX_UNIFORMS == HOST_UNIFORMS &&
                   TK_INDEX_PROJECTION_UNIFORMS == HOST_PROJECTION && TK_INDEX_VERTEX_COLOR == HOST_VERTEX_COLOR &&
                   TK_INDEX_VIEWPORT_SIZE == HOST_VIEWPORT_SIZE) ? 1 : -1];
float checkLighting[(TKPatchGeneralShaderFragmentIndexLighting == HOST_LIGHTING &&
                     TK_FRAGMENT_INDEX_LIGHTING == HOST_LIGHTING) ? 1 : -1];

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer A { TKVertex vertexRecords[]; };
TK_KERNEL_BUFFER(1) readonly buffer B { Uniforms uniformsRecords[]; };
TK_KERNEL_BUFFER(2) readonly buffer C { ProjectionUniforms projectionRecords[]; };
TK_KERNEL_BUFFER(3) readonly buffer D { LightingUniforms lightingRecords[]; };
TK_KERNEL_BUFFER(4) readonly buffer E { GradientUniforms gradientRecords[]; };
TK_KERNEL_BUFFER(5) readonly buffer F { ParticleEmitterUniforms particleRecords[]; };
TK_KERNEL_BUFFER(6) readonly buffer G { TKPatchColorControlsUniforms colorControlsRecords[]; };
TK_KERNEL_BUFFER(7) buffer H { float sink; StereoscopeUniforms stereoscopeRecords[]; };

void main()
{
    sink = vertexRecords[0].color.x + uniformsRecords[0].color.x + projectionRecords[0].projectionMatrix[0][0] +
           lightingRecords[0].diffuseLightColor.x + gradientRecords[0].color2.x + particleRecords[0].simulationTime +
           colorControlsRecords[0].colorContrast + (tkLeftEye(stereoscopeRecords[0]) ? 1.0 : 0.0);
}
)GLSL";

// Writes the host's enum values into the shader as macros, so that the array-size checks compare
// the two sides while the shader compiles.
std::string sourceWithHostIndices()
{
    auto define = [](const char* name, uint32_t value) {
        return std::string("#define ") + name + " " + std::to_string(value) + "\n";
    };
    std::string source = kSource;
    // The search includes the '#', so it skips the word "include" in the extension line and finds
    // the directive itself. The +1 steps past the newline, which puts the defines on lines of
    // their own, after #version, which GLSL wants first, and before the checks that use them.
    const size_t afterInclude = source.find('\n', source.find("#include")) + 1;
    source.insert(afterInclude, define("HOST_VERTICES", TKPatchGeneralShaderInputIndexVertices) +
                                    define("HOST_UNIFORMS", TKPatchGeneralShaderInputIndexUniforms) +
                                    define("HOST_PROJECTION", TKPatchGeneralShaderInputIndexProjectionUniforms) +
                                    define("HOST_VERTEX_COLOR", TKPatchGeneralShaderInputIndexVertexColor) +
                                    define("HOST_VIEWPORT_SIZE", TKPatchGeneralShaderInputIndexViewportSize) +
                                    define("HOST_LIGHTING", TKPatchGeneralShaderFragmentIndexLighting));
    return source;
}

} // namespace

TEST(TKShaderRecordLayout, HeaderRecordsMatchTheHostRecords)
{
    // Compiling is already the first check: a binding index that differs gives an array of
    // negative size, and the test stops here with the compiler's message.
    auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Kernel, sourceWithHostIndices());
    ASSERT_TRUE(spirv) << spirv.error();
    const SpirvLayouts layouts(spirv.value());

    // One row for each field whose host offset is compared; matrix also asks for the column layout
    // to be checked.
    struct Field {
        const char* record;
        const char* field;
        size_t hostOffset;
        bool matrix = false;
    };
    const Field fields[] = {
        {"TKVertex", "position", offsetof(TKVertex, position)},
        {"TKVertex", "normal", offsetof(TKVertex, normal)},
        {"TKVertex", "textureCoordinate", offsetof(TKVertex, textureCoordinate)},
        {"TKVertex", "color", offsetof(TKVertex, color)},
        {"Uniforms", "modelViewMatrix", offsetof(Uniforms, modelViewMatrix), true},
        {"Uniforms", "normalMatrix", offsetof(Uniforms, normalMatrix), true},
        {"Uniforms", "color", offsetof(Uniforms, color)},
        {"ProjectionUniforms", "projectionMatrix", offsetof(ProjectionUniforms, projectionMatrix), true},
        {"LightingUniforms", "ambientLightColor", offsetof(LightingUniforms, ambientLightColor)},
        {"LightingUniforms", "lightPosition", offsetof(LightingUniforms, lightPosition)},
        {"LightingUniforms", "diffuseLightColor", offsetof(LightingUniforms, diffuseLightColor)},
        {"GradientUniforms", "color1", offsetof(GradientUniforms, color1)},
        {"GradientUniforms", "color2", offsetof(GradientUniforms, color2)},
        {"ParticleEmitterUniforms", "modelViewMatrix", offsetof(ParticleEmitterUniforms, modelViewMatrix), true},
        {"ParticleEmitterUniforms", "timeDeltaMS", offsetof(ParticleEmitterUniforms, timeDeltaMS)},
        {"ParticleEmitterUniforms", "startUpDelay", offsetof(ParticleEmitterUniforms, startUpDelay)},
        {"ParticleEmitterUniforms", "simulationTime", offsetof(ParticleEmitterUniforms, simulationTime)},
        {"TKPatchColorControlsUniforms", "colorSaturation", offsetof(TKPatchColorControlsUniforms, colorSaturation)},
        {"TKPatchColorControlsUniforms", "colorBrightness", offsetof(TKPatchColorControlsUniforms, colorBrightness)},
        {"TKPatchColorControlsUniforms", "colorContrast", offsetof(TKPatchColorControlsUniforms, colorContrast)},
        // The host's one-byte Boolean is read as the low byte of a uint.
        {"StereoscopeUniforms", "leftEyeByte", offsetof(StereoscopeUniforms, leftEye)},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(std::string(f.record) + "." + f.field);
        // These lookups must be fatal when they fail, because at() below throws for a missing key.
        ASSERT_TRUE(layouts.records.count(f.record));
        const auto& members = layouts.records.at(f.record).members;
        ASSERT_TRUE(members.count(f.field));
        const auto& member = members.at(f.field);
        EXPECT_EQ(member.offset, f.hostOffset);
        // An equal offset does not prove an equal matrix: a row-major one could start at the same
        // byte and be read transposed. The columns must also lie one TKFloat4 apart, which for a
        // three-column matrix rules out tightly packed columns.
        if (f.matrix) {
            EXPECT_TRUE(member.columnMajor);
            EXPECT_EQ(member.matrixStride, sizeof(TKFloat4));
        }
    }

    // The member count catches a shader field that has no row in the offset table.
    // ParticleEmitterUniforms has four rows above but five members, the fifth being the pad. A
    // field added to a shader record needs its count raised here.
    struct Size {
        const char* record;
        size_t hostSize;
        size_t memberCount;
    };
    const Size sizes[] = {
        {"TKVertex", sizeof(TKVertex), 4},
        {"Uniforms", sizeof(Uniforms), 3},
        {"ProjectionUniforms", sizeof(ProjectionUniforms), 1},
        {"LightingUniforms", sizeof(LightingUniforms), 3},
        {"GradientUniforms", sizeof(GradientUniforms), 2},
        {"ParticleEmitterUniforms", sizeof(ParticleEmitterUniforms), 5}, // with the header's explicit pad
        {"TKPatchColorControlsUniforms", sizeof(TKPatchColorControlsUniforms), 3},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.record);
        ASSERT_TRUE(layouts.records.count(s.record));
        // The stride must equal the host's sizeof, or else every array element after the first
        // would be read from the wrong place even with all offsets equal.
        EXPECT_EQ(layouts.records.at(s.record).stride, s.hostSize);
        EXPECT_EQ(layouts.records.at(s.record).members.size(), s.memberCount);
    }
    // Inline bytes are zero-padded to 16 bytes, so the one host byte fills the shader's uint.
    ASSERT_TRUE(layouts.records.count("StereoscopeUniforms"));
    // This record is kept out of the size table because its two sides differ on purpose: 4 bytes
    // in the shader, 1 on the host.
    EXPECT_EQ(layouts.records.at("StereoscopeUniforms").stride, 4u);
    EXPECT_EQ(sizeof(StereoscopeUniforms), 1u);
}

// The particle record and the point record, and the particle binding indices.
TEST(TKShaderRecordLayout, ParticleRecordsMatchTheHostRecords)
{
    // The same method as for the other records: array-size checks for the indices, and runtime
    // arrays to obtain offsets and strides. main both writes a particle and reads the point
    // record, so both buffers are in use.
    std::string source = R"GLSL(#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"
float checkIndices[(TKParticleShaderInputIndexParticles == HOST_PARTICLES && TK_INDEX_PARTICLES == HOST_PARTICLES &&
                    TKParticleShaderInputIndexUniforms == HOST_UNIFORMS && TK_INDEX_PARTICLE_UNIFORMS == HOST_UNIFORMS &&
                    TKParticleShaderInputIndexPointUniforms == HOST_POINT &&
                    TK_INDEX_PARTICLE_POINT_UNIFORMS == HOST_POINT) ? 1 : -1];
TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) buffer A { ParticleEmitterParticle particleRecords[]; };
TK_KERNEL_BUFFER(1) buffer B { ParticlePointUniforms pointRecords[]; };
void main()
{
    particleRecords[0].attraction = particleRecords[1].position.x + pointRecords[0].pointSizeRange.y;
}
)GLSL";
    const size_t afterInclude = source.find('\n', source.find("#include")) + 1;
    // Starts right after the include line; the last define needs its closing newline, since the
    // check declaration follows directly.
    source.insert(afterInclude, "#define HOST_PARTICLES " + std::to_string(TKParticleShaderInputIndexParticles) +
                                    "\n#define HOST_UNIFORMS " + std::to_string(TKParticleShaderInputIndexUniforms) +
                                    "\n#define HOST_POINT " + std::to_string(TKParticleShaderInputIndexPointUniforms) + "\n");
    auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Kernel, source);
    ASSERT_TRUE(spirv) << spirv.error();
    const SpirvLayouts layouts(spirv.value());

    using R = ParticleEmitterParticle;
    // Must list every field of the shader's particle record, because the table's length is also
    // the expected member count.
    const std::pair<const char*, size_t> particleFields[] = {
        {"position", offsetof(R, position)},
        {"startPosition", offsetof(R, startPosition)},
        {"color", offsetof(R, color)},
        {"colorRedDelta", offsetof(R, colorRedDelta)},
        {"colorGreenDelta", offsetof(R, colorGreenDelta)},
        {"colorBlueDelta", offsetof(R, colorBlueDelta)},
        {"colorAlphaDelta", offsetof(R, colorAlphaDelta)},
        {"velocityX", offsetof(R, velocityX)},
        {"initialVelocityX", offsetof(R, initialVelocityX)},
        {"velocityY", offsetof(R, velocityY)},
        {"initialVelocityY", offsetof(R, initialVelocityY)},
        {"velocityZ", offsetof(R, velocityZ)},
        {"initialVelocityZ", offsetof(R, initialVelocityZ)},
        {"gravity", offsetof(R, gravity)},
        {"life", offsetof(R, life)},
        {"size", offsetof(R, size)},
        {"sizeDelta", offsetof(R, sizeDelta)},
        {"age", offsetof(R, age)},
        {"scale", offsetof(R, scale)},
        {"startScale", offsetof(R, startScale)},
        {"endScale", offsetof(R, endScale)},
        {"fadeIn", offsetof(R, fadeIn)},
        {"fadeOut", offsetof(R, fadeOut)},
        {"attraction", offsetof(R, attraction)},
    };
    ASSERT_TRUE(layouts.records.count("ParticleEmitterParticle"));
    const auto& particle = layouts.records.at("ParticleEmitterParticle");
    EXPECT_EQ(particle.stride, sizeof(R));
    // With 24 rows in the table, a 25th field in the shader fails here even though the offsets of
    // all the listed ones still match.
    EXPECT_EQ(particle.members.size(), std::size(particleFields));
    for (const auto& [field, hostOffset] : particleFields) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(particle.members.count(field));
        EXPECT_EQ(particle.members.at(field).offset, hostOffset);
    }
    // attraction sits at offset 128, so the fields end at 128 + 4 = 132; the next multiple of 16
    // is 9 * 16 = 144. The bytes between are tail padding, which the stride comparison above
    // covers.
    EXPECT_EQ(offsetof(R, attraction) + sizeof(float), 132u); // 132 bytes of fields, 144 of stride

    ASSERT_TRUE(layouts.records.count("ParticlePointUniforms"));
    const auto& point = layouts.records.at("ParticlePointUniforms");
    EXPECT_EQ(point.stride, sizeof(ParticlePointUniforms));
    // A missing member makes at() throw, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(point.members.at("destinationSize").offset, offsetof(ParticlePointUniforms, destinationSize));
    EXPECT_EQ(point.members.at("pointSizeRange").offset, offsetof(ParticlePointUniforms, pointSizeRange));
}
