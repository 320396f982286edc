#include "GPUTestSupport.h"

#include "GPU/Library.h"
#include "GPU/LibrarySource.h"
#include "GPU/ShaderCompiler.h"
#include "GPU/ShaderRegistry.h"

using namespace gputest;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class GPUShaderTest : public GPUTest {};

namespace {
// The two functions are linked by location, not by name: `vColor` leaves the vertex function at
// location 0 and enters the fragment function as `vColorIn` at location 0. The include stands
// before the first marker because both sections use its macros.
const char* kSource = R"(#version 450
#include "TKPatchGeneralShaderTypes.glsl"

#pragma function vertex colourVertex
layout(location = 0) out vec4 vColor;
layout(location = TK_ATTRIBUTE_POSITION) in vec4 position;
TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer UniformsBlock { Uniforms uniforms; };
TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer ProjectionBlock { ProjectionUniforms projection; };
void main()
{
    gl_Position = projection.projectionMatrix * uniforms.modelViewMatrix * position;
    vColor = uniforms.color;
}

#pragma function fragment colourFragment
layout(location = 0) in vec4 vColorIn;
layout(location = 0) out vec4 fragColor;
TK_FRAGMENT_BUFFER(0) readonly buffer FactorBlock { float factor; };
void main()
{
    fragColor = vColorIn * (1.0 - factor);
}
)";
} // namespace

TEST_F(GPUShaderTest, RunTimeLibraryDrawsWithTheSharedHeader)
{
    auto made = device->newLibraryWithSource(kSource, "user");
    ASSERT_TRUE(made) << made.error();
    auto user = made.value();
    EXPECT_EQ(user->functionNames(), (std::vector<std::string>{"colourVertex", "colourFragment"}));
    auto vertex = user->newFunction("colourVertex");
    auto fragment = user->newFunction("colourFragment");
    ASSERT_TRUE(vertex && fragment);
    EXPECT_EQ(vertex->functionType(), gpu::FunctionType::Vertex);
    EXPECT_EQ(fragment->functionType(), gpu::FunctionType::Fragment);
    EXPECT_EQ(user->newFunction("colourVertex"), vertex) << "one object per name";
    // Reflection: the fragment function's plain value argument.
    ASSERT_EQ(fragment->arguments().size(), 1u);
    // The argument carries the name of the block's member, not of the block (`FactorBlock`). The
    // input `vColorIn` is no argument, which is why the count above is 1.
    EXPECT_EQ(fragment->arguments()[0].name, "factor");
    EXPECT_EQ(fragment->arguments()[0].kind, gpu::ArgumentKind::Buffer);
    EXPECT_EQ(fragment->arguments()[0].index, 0u);
    EXPECT_EQ(fragment->arguments()[0].dataType, gpu::DataType::Float);

    auto d = basicDescriptor();
    d.vertexFunction = vertex;
    d.fragmentFunction = fragment;
    auto state = pipeline(d);
    ASSERT_TRUE(state);
    auto target = makeTarget(16, 16);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        const float factor = 0.5f;
        // Index 0 here is the 0 in `TK_FRAGMENT_BUFFER(0)`; the two have to change together.
        e.setRenderPipelineState(state);
        e.setFragmentBytes(&factor, sizeof factor, 0);
        drawQuad(e, -1, -1, 1, 1, 0, {1, 1, 0, 1});
    });
    // Yellow {1, 1, 0, 1} times (1.0 - 0.5) gives 0.5 in red, green and alpha, and 0.5 * 255 =
    // 127.5 is stored as 128. Alpha is 128 as well, so the quad replaced the clear's alpha of 1
    // instead of being blended over it.
    EXPECT_EQ(pixel(pixels, 16, 8, 8), (Pixel{128, 128, 0, 128}));
}

// One interface block for both stages, values of every kind declared and never read, compiled
// without a device and made into modules afterwards.
TEST_F(GPUShaderTest, TextsCompileWithoutADeviceAndKeepWhatTheyDeclare)
{
    // The `Passed` block stands before the first marker, so both functions get it. `TK_VARYING`
    // has to work as an output in the vertex function, which writes `passed.color`, and as an
    // input in the fragment function, which reads it. The text has no `#version` line and must
    // compile all the same.
    const std::string source = R"(#include "TKPatchGeneralShaderTypes.glsl"
layout(location = 0) TK_VARYING Passed { vec4 color; } passed;
#pragma function vertex v
layout(location = TK_ATTRIBUTE_POSITION) in vec4 position;
TK_VERTEX_BUFFER(5) readonly buffer CountBlock { int count; };
void main() { gl_Position = position; passed.color = vec4(1.0); }
#pragma function fragment f
layout(location = 0) out vec4 c;
TK_FRAGMENT_BUFFER(1) readonly buffer FlagBlock { bool flag; };
TK_FRAGMENT_BUFFER(2) readonly buffer MaskBlock { uint mask; };
TK_TEXTURE(3) uniform texture2D picture;
void main() { c = passed.color; }
)";
    auto compiled = gpu::LibrarySource::compile(source, "user");
    ASSERT_TRUE(compiled) << compiled.error();
    ASSERT_EQ(compiled.value().functions.size(), 2u);
    // Functions come in the order of the text: 0 is `v`, 1 is `f`. Both references point into
    // `compiled`, which therefore has to stay alive and unmoved until the last use of `fragment`
    // below.
    const auto& vertex = compiled.value().functions[0].reflection.arguments;
    const auto& fragment = compiled.value().functions[1].reflection.arguments;
    const auto find = [](const std::vector<gpu::ShaderArgument>& arguments, const std::string& name) {
        for (const auto& argument : arguments) {
            if (argument.name == name)
                return &argument;
        }
        // The cast gives both returns the same type; with a bare `nullptr` the lambda's return
        // type could not be deduced.
        return static_cast<const gpu::ShaderArgument*>(nullptr);
    };
    struct Row {
        const std::vector<gpu::ShaderArgument>* arguments;
        const char* name;
        gpu::ArgumentKind kind;
        uint32_t index;
        gpu::DataType type;
    };
    // The list type is spelled out because it cannot be deduced from nested braces. Each index is
    // the number handed to the macro in the text, such as 5 from `TK_VERTEX_BUFFER(5)`, and a
    // texture has no data type.
    for (const Row& row : std::initializer_list<Row>{
             {&vertex, "count", gpu::ArgumentKind::Buffer, 5, gpu::DataType::Int},
             {&fragment, "flag", gpu::ArgumentKind::Buffer, 1, gpu::DataType::Bool},
             {&fragment, "mask", gpu::ArgumentKind::Buffer, 2, gpu::DataType::UInt},
             {&fragment, "picture", gpu::ArgumentKind::Texture, 3, gpu::DataType::None},
         }) {
        SCOPED_TRACE(row.name);
        const gpu::ShaderArgument* argument = find(*row.arguments, row.name);
        // Ends the test when the name is not found, before the null pointer is read.
        ASSERT_TRUE(argument);
        EXPECT_EQ(argument->kind, row.kind);
        EXPECT_EQ(argument->index, row.index);
        EXPECT_EQ(argument->dataType, row.type);
    }

    auto library = gpu::Library::makeFromCompiled(device, compiled.value());
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library.value()->label(), "user");
    ASSERT_TRUE(library.value()->newFunction("f"));
    // The function made on the device must report as many arguments as the compile without one
    // did.
    EXPECT_EQ(library.value()->newFunction("f")->arguments().size(), fragment.size());

    // Sections are found before anything compiles.
    auto twice = gpu::LibrarySource::sections("#pragma function vertex a\n#pragma function fragment a\n");
    ASSERT_FALSE(twice);
    // `rfind` with position 0 looks at the start only, so this is a prefix test.
    EXPECT_EQ(twice.error().rfind("program_source:2: error:", 0), 0u) << twice.error();
}

TEST_F(GPUShaderTest, ErrorsReportTheirLine)
{
    const std::string broken = "#version 450\n"
                               "#pragma function fragment broken\n"
                               "layout(location = 0) out vec4 fragColor;\n"
                               "void main()\n"
                               "{\n"
                               "    fragColor = undefinedThing;\n"
                               "}\n";
    auto made = device->newLibraryWithSource(broken);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("program_source:6:"), std::string::npos) << made.error();
    EXPECT_NE(made.error().find("undefinedThing"), std::string::npos) << made.error();

    std::vector<gpu::ShaderDiagnostic> diagnostics;
    auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, "#version 450\nvoid main() { x = 1; }\n",
                                              &diagnostics);
    ASSERT_FALSE(spirv);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.front().line, 2);

    // Valid GLSL, but without a marker there is no function to make a library from.
    auto unmarked = device->newLibraryWithSource("#version 450\nvoid main() {}\n");
    ASSERT_FALSE(unmarked);
    EXPECT_NE(unmarked.error().find("no function"), std::string::npos);
    auto badStage = device->newLibraryWithSource("#pragma function geometry g\nvoid main() {}\n");
    ASSERT_FALSE(badStage);
    EXPECT_NE(badStage.error().find("program_source:1:"), std::string::npos) << badStage.error();
    // Resources outside the binding model are refused with a message, not a validation error.
    auto outside = device->newLibraryWithSource("#version 450\n#pragma function fragment f\n"
                                                "layout(set = 0, binding = 14) readonly buffer B { vec4 v; };\n"
                                                "layout(location = 0) out vec4 c;\nvoid main() { c = v; }\n");
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().find("binding model"), std::string::npos) << outside.error();
}

TEST_F(GPUShaderTest, BuiltInLibrariesAreRegistered)
{
    auto header = gpu::ShaderRegistry::header("TKPatchGeneralShaderTypes.glsl");
    ASSERT_TRUE(header);
    EXPECT_NE(header->find("TKPatchGeneralShaderInputIndexUniforms"), std::string::npos);
    // The name is found with or without its `.glsl` ending.
    EXPECT_EQ(gpu::ShaderRegistry::header("TKPatchGeneralShaderTypes"), header);
    EXPECT_FALSE(device->newLibraryNamed("no such library"));
    auto names = library->functionNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "basic"), names.end());
    EXPECT_EQ(library->newFunction("fillColor")->functionType(), gpu::FunctionType::Kernel);
    EXPECT_EQ(library->newFunction("basic")->reflection().inputLocations.size(), 4u);
}

TEST_F(GPUShaderTest, MismatchedResourcesAreRefusedWithoutValidationErrors)
{
    // Integer textures and integer attributes fed with floats.
    auto integer = device->newLibraryWithSource("#version 450\n#pragma function fragment f\n"
                                                "layout(set = 0, binding = 14) uniform itexture2D t;\n"
                                                "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(0); }\n");
    ASSERT_FALSE(integer);
    // The message has to name the integer texture, not the binding, although set 0, binding 14 is
    // also what the refused buffer in ErrorsReportTheirLine uses.
    EXPECT_NE(integer.error().find("integer textures"), std::string::npos) << integer.error();
    auto ints = device->newLibraryWithSource("#version 450\n#pragma function vertex v\n"
                                             "layout(location = 0) in ivec4 p;\n"
                                             "void main() { gl_Position = vec4(p); }\n");
    // Unlike the integer texture, an integer attribute passes here: the function alone does not
    // tell what will feed it. The refusal comes only when the pipeline state joins it to the
    // descriptor's vertex input.
    ASSERT_TRUE(ints) << ints.error();
    auto d = basicDescriptor();
    d.vertexFunction = ints.value()->newFunction("v");
    auto refused = device->newRenderPipelineState(d);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("integer"), std::string::npos) << refused.error();

    // A multisample texture where the shader reads a plain one, and the other way round.
    const char* source = R"(#version 450
#include "TKPatchGeneralShaderTypes.glsl"
#pragma function fragment plain
layout(location = 0) out vec4 c;
TK_TEXTURE(0) uniform texture2D t;
void main() { c = texelFetch(sampler2D(t, tkNearestClampSampler), ivec2(0), 0); }
#pragma function fragment multisample
layout(location = 0) out vec4 c;
TK_TEXTURE(0) uniform texture2DMS t;
void main() { c = texelFetch(sampler2DMS(t, tkNearestClampSampler), ivec2(0), 0); }
)";
    auto made = device->newLibraryWithSource(source);
    ASSERT_TRUE(made) << made.error();
    auto plain = basicDescriptor();
    plain.fragmentFunction = made.value()->newFunction("plain");
    auto multisample = basicDescriptor();
    multisample.fragmentFunction = made.value()->newFunction("multisample");
    auto plainState = pipeline(plain), multisampleState = pipeline(multisample);
    auto msTexture = makeTarget(8, 8, gpu::PixelFormat::RGBA8Unorm, 4);
    auto target = makeTarget(8, 8);
    render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        // First skipped draw: the function reads a plain texture and slot 0 holds a multisample
        // one.
        e.setRenderPipelineState(plainState);
        e.setFragmentTexture(msTexture, 0);
        drawQuad(e, -1, -1, 1, 1);
        e.setRenderPipelineState(multisampleState);
        // Empties the slot, since `msTexture` would match this state if it stayed bound. The draw
        // then finds no texture and is the second one skipped.
        e.setFragmentTexture(nullptr, 0);
        drawQuad(e, -1, -1, 1, 1);
        EXPECT_EQ(e.skippedDraws(), 2u);
        e.setFragmentTexture(msTexture, 0); // this one matches
        drawQuad(e, -1, -1, 1, 1);
        // The counter runs over the whole encoder, so a draw that goes through leaves it at 2.
        EXPECT_EQ(e.skippedDraws(), 2u);
    });

    // A kernel writing a format other than the texture's.
    auto kernel = device->newLibraryWithSource("#version 450\n#include \"TKPatchGeneralShaderTypes.glsl\"\n"
                                               "#pragma function kernel k\nTK_KERNEL_LAYOUT;\n"
                                               "TK_IMAGE(0, rgba8) writeonly uniform image2D o;\n"
                                               "void main() { imageStore(o, ivec2(0), vec4(1)); }\n");
    ASSERT_TRUE(kernel) << kernel.error();
    // The `rgba8` in the text is reflected as the format the bound texture must have.
    EXPECT_EQ(kernel.value()->newFunction("k")->arguments().at(0).storageFormat, gpu::PixelFormat::RGBA8Unorm);
    auto state = device->newComputePipelineState(kernel.value()->newFunction("k")).value();
    auto td = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA32Float, 4, 4, false);
    // Write usage is granted, so that the format is the only thing wrong with the texture.
    td.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto floats = device->newTexture(td).value();
    auto cb = queue->commandBuffer();
    auto ce = cb->computeCommandEncoder();
    ce->setComputePipelineState(state);
    ce->setTexture(floats, 0);
    ce->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    // The count is read before the encoder ends: the check happens while the dispatch is encoded,
    // not when the buffer runs.
    EXPECT_EQ(ce->skippedDispatches(), 1u);
    ce->endEncoding();
    // A buffer whose only dispatch was skipped must still commit and complete.
    cb->commit();
    cb->waitUntilCompleted();
}
