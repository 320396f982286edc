// The bounds every run-time shader text passes before the compiler sees it: hostile texts are
// refused with their line at once, ordinary and long but flat ones compile.
#include "GPU/ShaderCompiler.h"
#include "GPU/SourceBounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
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

// `#define A0 1.0`, then definition(i) for i = 1 ... depth (`A` + i - 1 is the name before), then a
// fragment function that uses `use` (A<depth> when empty); lines end with `end`.
std::string sourceBoundsChain(int depth, const std::function<std::string(int)>& definition, const std::string& end = "\n",
                              const std::string& use = {})
{
    std::string text = "#define A0 1.0" + end;
    for (int i = 1; i <= depth; ++i)
        text += definition(i) + end;
    return text + "layout(location = 0) out vec4 c;" + end + "void main() { c = vec4(" +
           (use.empty() ? "A" + std::to_string(depth) : use) + "); }" + end;
}

std::string sourceBoundsName(int i) { return "A" + std::to_string(i); }

std::string sourceBoundsFixture(const std::string& name)
{
    std::ifstream file(std::string(TK_FIXTURES_DIR) + "/gpu/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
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

// The check reads what the compiler's preprocessor reads: a backslash and a line break ("\n",
// "\r\n" or a lone "\r") joined out of names, numbers, operators, directives and comments, and
// comments as spaces. The rows hide a macro bomb from a check that reads the text as written (the
// split number shows that numbers are joined too); the check refuses each at once, at the line
// numbered as in the text.
TEST(GPUSourceBounds, ContinuedLinesAndCommentsAreReadAsTheCompilerReadsThem)
{
    struct Case {
        const char* name;
        std::string source;
        int line;
        std::string message;
    };
    const std::string split = "\\\n";
    // Ai: (Ai-1+Ai-1).
    const auto plain = [](int i) {
        return "#define " + sourceBoundsName(i) + " (" + sourceBoundsName(i - 1) + "+" + sourceBoundsName(i - 1) + ")";
    };
    // Ai: (A`line break`i-1+A`line break`i-1), each name split.
    const auto splitNames = [](const std::string& lineBreak) {
        return [lineBreak](int i) {
            const std::string previous = "A\\" + lineBreak + std::to_string(i - 1);
            return "#define " + sourceBoundsName(i) + " (" + previous + "+" + previous + ")";
        };
    };
    const std::string report = sourceBoundsFixture("continued-sum.frag");
    ASSERT_EQ(report.size(), 499u);
    const Case cases[] = {
        // S1 ... S19, each the sum of two of the one before: 2^20 - 1 tokens.
        {"the stored flat sum, names split", report, 56, "macro expansion too large: 'S19' expands to more than 1000000 tokens"},
        {"the chain in brackets, names split", sourceBoundsChain(26, splitNames("\n")),
         53, "macro expansion too large: 'A18'"},
        {"a number split", sourceBoundsChain(26, [&](int i) {
             const std::string previous = sourceBoundsName(i - 1);
             return "#define " + sourceBoundsName(i) + " (" + previous + "*1" + split + "." + split + "5" + split + "e0+" + previous + ")";
         }),
         70, "macro expansion too large: 'A18'"},
        {"an operator split: a comment's end",
         "/* the end of this comment *" + split + "/\n" + sourceBoundsChain(26, plain),
         21, "macro expansion too large: 'A18'"},
        {"a directive's name split", sourceBoundsChain(26, [&](int i) { return "#def" + split + plain(i).substr(4); }),
         36, "macro expansion too large: 'A18'"},
        {"a line break inside a comment in a definition",
         sourceBoundsChain(26, [&](int i) { return plain(i).insert(8 + sourceBoundsName(i).size(), " /* two\nlines */"); }),
         36, "macro expansion too large: 'A18'"},
        {"a // comment continued over a comment's start",
         "// this comment goes on" + split + "/* and opens no comment\n" + sourceBoundsChain(26, plain),
         21, "macro expansion too large: 'A18'"},
        {"names split by CR LF",
         sourceBoundsChain(26, splitNames("\r\n"), "\r\n"),
         53, "macro expansion too large: 'A18'"},
        {"names split by a lone CR",
         sourceBoundsChain(26, splitNames("\r"), "\r"),
         53, "macro expansion too large: 'A18'"},
        // The definitions as written, the use split: A16 is 262,141 tokens.
        {"a use split",
         sourceBoundsChain(16, plain, "\n", "A1" + split + "6"),
         19, "macro expansion too large: a statement expands to more than 65536 tokens"},
        // What the check cannot read as the compiler does.
        {"a name run into a number", sourceBoundsChain(26, [&](int i) {
             return "#define " + sourceBoundsName(i) + " 1.0" + sourceBoundsName(i - 1) + "+1.0" + sourceBoundsName(i - 1);
         }),
         2, "malformed number '1.0A0'"},
        {"a name run into a split number", sourceBoundsChain(26, [&](int i) {
             return "#define " + sourceBoundsName(i) + " 1." + split + "0" + sourceBoundsName(i - 1) + "+1.0" + sourceBoundsName(i - 1);
         }),
         2, "malformed number '1.0A0'"},
        {"a backslash in a string",
         "#include \"tkBindings.glsl\\\" \" /*\n" + sourceBoundsChain(26, plain) + "*/\n",
         1, "a backslash in a string"},
        // Below 420 the compiler ends such a comment at the line break, and reads the definitions
        // the joined reading hides.
        {"a // comment continued where the text sets its version",
         "#version 330\n" + sourceBoundsChain(26, [&](int i) { return "// the next line is code below 420" + split + plain(i); }),
         3, "a line continuation ends a // comment in a text that may set its #version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check first: a text it lets through would run the compiler for minutes.
        const auto refused = gpu::checkSourceBounds(c.source);
        EXPECT_TRUE(refused);
        if (!refused)
            continue;
        EXPECT_EQ(refused->line, c.line) << refused->message;
        EXPECT_EQ(refused->message.rfind(c.message, 0), 0u) << refused->message;
        std::vector<gpu::ShaderDiagnostic> diagnostics;
        const auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, c.source, &diagnostics);
        ASSERT_FALSE(spirv);
        EXPECT_EQ(spirv.error(), "program_source:" + std::to_string(c.line) + ": error: " + refused->message);
    }
}

// Continued lines, comments and numbers the compiler reads as intended pass the check and compile;
// the compiler's own errors keep the text's line numbers.
TEST(GPUSourceBounds, ContinuedLinesThatCompile)
{
    struct Case {
        const char* name;
        std::string source;
        int errorLine; // 0: compiles
    };
    const Case cases[] = {
        {"a definition over three lines", "#define HALF(x) \\\n    ((x) * \\\n     0.5)\n" + sourceBoundsFragment("c = vec4(HALF(1.0));"), 0},
        {"a name and a number split in code", sourceBoundsFragment("c = ve\\\nc4(0.\\\n25);"), 0},
        {"CR LF and lone CR line ends", "#define ONE \\\r\n 1.0\r\nlayout(location = 0) out vec4 c;\rvoid main() {\r\n c = vec4(ON\\\rE);\r}\r\n", 0},
        // The line after a continued // comment is the comment's: it would not compile.
        {"a // comment continued", sourceBoundsFragment("// the next line is this comment's \\\nnot code at all\nc = vec4(1.0);"), 0},
        {"numbers with suffixes", sourceBoundsFragment("c = vec4(1.0f, 0x1Fu * 0u + .5, 2.5e-1 + 1e0F, float(3u + 0x1e+1) * 0.25lf);"), 0},
        {"an error after continued lines", "#define ONE \\\n 1.0\n" + sourceBoundsFragment("c = vec4(ONE) + undeclared;"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = gpu::checkSourceBounds(c.source);
        EXPECT_FALSE(refused) << refused->message;
        std::vector<gpu::ShaderDiagnostic> diagnostics;
        const auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Fragment, c.source, &diagnostics);
        if (c.errorLine == 0) {
            EXPECT_TRUE(spirv) << spirv.error();
            continue;
        }
        ASSERT_FALSE(spirv);
        ASSERT_FALSE(diagnostics.empty());
        EXPECT_EQ(diagnostics.front().line, c.errorLine) << spirv.error();
    }
}
