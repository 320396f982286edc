// The bounds every run-time shader text passes before the compiler sees it: hostile texts are
// refused with their line at once, ordinary and long but flat ones compile.
#include "GPU/ShaderCompiler.h"
#include "GPU/SourceBounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

std::string sourceBoundsRepeated(const std::string& text, size_t times)
{
    std::string all;
    all.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

// `#define A0 1.0`, then `#define Ai (Ai-1+Ai-1)` up to `depth`, used once in a fragment function.
std::string sourceBoundsMacroBomb(int depth)
{
    std::string text = "#define A0 1.0\n";
    for (int i = 1; i <= depth; ++i)
        text += "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + ")\n";
    return text + "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(A" + std::to_string(depth) + "); }\n";
}

std::string sourceBoundsFragment(const std::string& body)
{
    return "layout(location = 0) out vec4 c;\nvoid main() {\n" + body + "\n}\n";
}

} // namespace

TEST(GPUSourceBounds, HostileTextsAreRefusedBeforeTheCompiler)
{
    struct Case {
        const char* name;
        std::string source;
        int line;
        std::string fragment; // of the message
    };
    std::string manyParameters = "#define F(";
    std::string manyArguments;
    for (int i = 0; i < 20000; ++i) {
        manyParameters += (i ? ",p" : "p") + std::to_string(i);
        manyArguments += (i ? ",1.0" : "1.0");
    }
    const Case cases[] = {
        {"the macro bomb", sourceBoundsMacroBomb(26), 19, "macro expansion too large: 'A18'"},
        {"brackets nested deep", sourceBoundsFragment("c = vec4" + std::string(300, '(') + "1.0" + std::string(300, ')') + ";"),
         3, "nested more than 256 deep"},
        {"brackets nested deep in a condition",
         "#if " + std::string(300, '(') + "1" + std::string(300, ')') + "\n#endif\n" + sourceBoundsFragment("c = vec4(1.0);"),
         1, "nested more than 256 deep"},
        {"a long statement", sourceBoundsFragment("float x = 1.0" + sourceBoundsRepeated(" + 1.0", 40000) + ";"), 3,
         "statement too long"},
        {"a statement a macro makes long",
         "#define W " + sourceBoundsRepeated("1.0 + ", 1000) + "1.0\n" +
             sourceBoundsFragment("float x = " + sourceBoundsRepeated("W + ", 70) + "W;"),
         4, "a statement expands to more than 65536 tokens"},
        {"many statements a macro makes long",
         "#define W " + sourceBoundsRepeated("1.0 + ", 5000) + "1.0\n" +
             sourceBoundsFragment(sourceBoundsRepeated("c.x += W;\n", 120)),
         104, "the text's macros expand to more than 1000000 tokens"}, // the 101st statement
        {"a header included again and again",
         sourceBoundsRepeated("#include \"tkBindings.glsl\"\n", 1000) + sourceBoundsFragment("c = vec4(1.0);"), 1000,
         "the text's macros expand"},
        {"a wide macro used wide", manyParameters + ") p19999\n" + sourceBoundsFragment("c = vec4(F(" + manyArguments + "));"),
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        std::vector<gpu::ShaderDiagnostic> diagnostics;
        const auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, c.source, &diagnostics);
        // Far above the milliseconds the check takes: what it stops took the compiler minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        if (c.line == 0) {
            EXPECT_TRUE(spirv) << spirv.error();
            continue;
        }
        ASSERT_FALSE(spirv);
        ASSERT_EQ(diagnostics.size(), 1u) << spirv.error();
        EXPECT_EQ(diagnostics.front().line, c.line) << diagnostics.front().message;
        EXPECT_NE(diagnostics.front().message.find(c.fragment), std::string::npos) << diagnostics.front().message;
        EXPECT_EQ(spirv.error(), "program_source:" + std::to_string(c.line) + ": error: " + diagnostics.front().message);
    }
}

// A long flat expression makes a tree as deep as its operators: the compiler walks it on a stack
// of its own, deep enough for the longest statement the bounds let through.
TEST(GPUSourceBounds, LongButFlatTextsCompile)
{
    const std::string texts[] = {
        sourceBoundsFragment("float x = 1.0" + sourceBoundsRepeated(" + 1.0", 32000) + ";\nc = vec4(x);"),
        sourceBoundsFragment("float x = 1.0;\n" + sourceBoundsRepeated("x = x * 0.5 + 0.25;\n", 5000) + "c = vec4(x);"),
        // Bytes outside ASCII in comments, an unterminated comment: the compiler's to tell.
        sourceBoundsFragment("// größe \xff\nc = vec4(1.0);"),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_FALSE(gpu::checkSourceBounds(text));
        std::vector<gpu::ShaderDiagnostic> diagnostics;
        const auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, text, &diagnostics);
        EXPECT_TRUE(spirv) << spirv.error();
    }
    const auto open = gpu::checkSourceBounds(sourceBoundsFragment("c = vec4(1.0);") + "/* never closed");
    EXPECT_FALSE(open);
}
