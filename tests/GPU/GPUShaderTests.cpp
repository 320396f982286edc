#include "GPUTestSupport.h"

#include "GPU/ShaderCompiler.h"
#include "GPU/ShaderRegistry.h"

using namespace gputest;

class GPUShaderTest : public GPUTest {};

namespace {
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
        e.setRenderPipelineState(state);
        e.setFragmentBytes(&factor, sizeof factor, 0);
        drawQuad(e, -1, -1, 1, 1, 0, {1, 1, 0, 1});
    });
    EXPECT_EQ(pixel(pixels, 16, 8, 8), (Pixel{128, 128, 0, 128}));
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
    EXPECT_EQ(gpu::ShaderRegistry::header("TKPatchGeneralShaderTypes"), header);
    EXPECT_FALSE(device->newLibraryNamed("no such library"));
    auto names = library->functionNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "basic"), names.end());
    EXPECT_EQ(library->newFunction("fillColor")->functionType(), gpu::FunctionType::Kernel);
    EXPECT_EQ(library->newFunction("basic")->reflection().inputLocations.size(), 4u);
}
