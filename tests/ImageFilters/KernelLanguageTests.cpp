// Kernels written in the kernel language: translation, errors by line, the compiled-text cache,
// and kernels applied to images and rendered against CPU references.
#include "ImageFiltersTestSupport.h"

#include "ImageFilters/KernelLanguage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace imftest;
using imf::Kernel;
using imf::KernelDiagnostic;
using imf::KernelParameter;
using tkgputest::nearPixel;
using tkgputest::storedPixel;

namespace {

// Built once as a std::string so that several tests can use its size, its line count and its text
// as one value.
const std::string kDefaultKernel(imf::kDefaultKernelSource);

// The EXPECT here is not fatal: a text that fails to compile records the diagnostics and still
// returns null. Callers that dereference the result must therefore ASSERT on it first, as the GPU
// tests below do.
std::shared_ptr<const Kernel> makeKernel(const std::string& source)
{
    std::vector<KernelDiagnostic> errors;
    auto kernel = Kernel::make(source, &errors);
    EXPECT_TRUE(kernel) << imf::formatKernelDiagnostics(errors);
    return kernel;
}

// Counts newlines and adds one, so "a\nb" gives 2, an empty text gives 1, and a trailing newline
// adds an empty last line. Both sides of a comparison must be cut the same way at the end, or they
// differ by one.
int lineCount(const std::string& text)
{
    return int(std::count(text.begin(), text.end(), '\n')) + 1;
}

} // namespace

TEST(KernelLanguage, DefaultKernelTranslatesWithItsParameters)
{
    // Pins the exact length, so that any edit to the built-in source, even of white space, shows
    // up here.
    ASSERT_EQ(kDefaultKernel.size(), 300u);
    const imf::KernelTranslation translation = imf::translateKernel(kDefaultKernel);
    ASSERT_TRUE(translation.ok()) << imf::formatKernelDiagnostics(translation.errors);
    // The comparison depends on order: sampler first, then colour. Kernel::apply takes its
    // arguments in this same order.
    EXPECT_EQ(translation.parameters, (std::vector<KernelParameter>{{"image", KernelParameter::Kind::Sampler},
                                                                    {"color", KernelParameter::Kind::Color}}));
    // Every user line stays a line: the text between the prelude's "#line 1" and the entry's
    // "#line" has as many lines as the user's.
    const size_t begin = translation.glsl.find("#line 1\n") + 8;
    const size_t end = translation.glsl.find("\n\n#line ");
    ASSERT_LT(begin, end);
    EXPECT_EQ(lineCount(translation.glsl.substr(begin, end - begin)), lineCount(kDefaultKernel));
    EXPECT_NE(translation.glsl.find("#line 7\nvoid main()"), std::string::npos);
    EXPECT_TRUE(makeKernel(kDefaultKernel));
}

TEST(KernelLanguage, SignatureBindsEachParameterKind)
{
    using K = KernelParameter::Kind;
    // The floatN and vecN spellings must map to the same kind: float4 c and vec4 d both become
    // Vec4. An empty list and a lone void both mean no parameters, which is different from the
    // unnamed "float" that ErrorsNameTheUsersLines expects to be refused.
    const struct {
        const char* source;
        std::vector<KernelParameter> parameters;
    } cases[] = {
        {"kernel vec4 k(sampler src, float amount, vec2 center, __color tint) { return tint; }",
         {{"src", K::Sampler}, {"amount", K::Float}, {"center", K::Vec2}, {"tint", K::Color}}},
        {"kernel vec4 k(float3 pos, float4 c, vec4 d, float2 e, vec3 f) { return c; }",
         {{"pos", K::Vec3}, {"c", K::Vec4}, {"d", K::Vec4}, {"e", K::Vec2}, {"f", K::Vec3}}},
        {"kernel vec4 k() { return vec4(1.0); }", {}},
        {"kernel vec4 k(void) { return vec4(1.0); }", {}},
        // Spaces, tabs and line breaks around parameters.
        {"kernel vec4 k(\n  sampler   a,\n\tfloat\tb\n) { return vec4(b); }", {{"a", K::Sampler}, {"b", K::Float}}},
        // The first kernel is the entry; the word goes from the others too.
        {"kernel vec4 first(float x) { return vec4(x); }\nkernel vec4 second(sampler s) { return vec4(0.0); }",
         {{"x", K::Float}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const imf::KernelTranslation translation = imf::translateKernel(c.source);
        ASSERT_TRUE(translation.ok()) << imf::formatKernelDiagnostics(translation.errors);
        EXPECT_EQ(translation.parameters, c.parameters);
        // The parameter list comes from translation alone. Kernel::make also runs the compiler, so
        // a parameter that is listed correctly but declared wrongly in the GLSL fails here.
        EXPECT_TRUE(makeKernel(c.source));
    }
}

// Names GLSL reserves, "main", and names like the program's own compile as the user's.
TEST(KernelLanguage, ReservedAndInternalNamesCompile)
{
    // Input, output, filter, common, partition and active are reserved words in GLSL, and smooth
    // and sample are qualifiers. The word sample is the sampling function in the first text but a
    // plain float parameter in the third, so it can't be treated alike everywhere. The last text
    // uses the tkk_ prefix, which error messages may not show.
    for (const char* source : {
             "kernel vec4 k(sampler input) { vec4 filter = sample(input, samplerCoord(input)); return filter; }",
             "float common(float partition) { float active = partition; return active; }\n"
             "kernel vec4 k(float output) { float smooth = common(output); return vec4(smooth); }",
             "kernel vec4 main(float sample) { return vec4(sample); }",
             "kernel vec4 filter(sampler s) { return sample(s, destCoord()); }",
             "float tkk_sample(float tkk_record) { return tkk_record; }\n"
             "kernel vec4 k(float tkk_position) { return vec4(tkk_sample(tkk_position)); }",
         }) {
        SCOPED_TRACE(source);
        EXPECT_TRUE(makeKernel(source));
    }
}

// A parameter list of `count` parameters of the type, one a line after the signature's.
std::string kernelParameterLines(const std::string& type, int count)
{
    std::string text = "kernel vec4 k(";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\n" : "") + type + " p" + std::to_string(i);
    return text + ") { return vec4(0.0); }";
}

// Up to the bound a parameter list binds, each vector a component an input.
TEST(KernelLanguage, ParameterListsUpToTheBoundCompile)
{
    // The bound is 256 inputs, one for each component: 64 vec4 make 256, 256 floats make 256, and
    // 85 vec3 make 255, where one more would make 258.
    for (const auto& [type, count] : {std::pair<std::string, int>{"vec4", 64}, {"float", 256}, {"vec3", 85}}) {
        SCOPED_TRACE(type);
        std::vector<KernelDiagnostic> errors;
        const auto kernel = Kernel::make(kernelParameterLines(type, count), &errors);
        ASSERT_TRUE(kernel) << imf::formatKernelDiagnostics(errors);
        EXPECT_EQ(kernel->parameters().size(), size_t(count));
    }
}

TEST(KernelLanguage, ErrorsNameTheUsersLines)
{
    const struct {
        std::string source;
        int line;
        // An empty fragment is found at position 0 of every message, so those rows check the line
        // and leave the wording open.
        const char* fragment; // in the message
    } cases[] = {
        // A syntax error on line 3.
        {"kernel vec4 k(sampler s)\n{\n  vec4 c = sample(s, samplerCoord(s)) +;\n  return c;\n}", 3, ""},
        // After a read spread over lines, and one of a name that is no sampler.
        {"kernel vec4 k(sampler s)\n{\n  vec4 c = sample(s,\n    samplerCoord(s));\n  return c +;\n}", 5, ""},
        {"kernel vec4 k(sampler s, vec4 v)\n{\n  return sample(v, samplerCoord(v));\n}", 3, ""},
        // A parameter that cannot be bound, on the signature's line.
        {"// a comment\n\nkernel vec4 k(sampler s, int count)\n{\n  return vec4(0.0);\n}", 3, "'int count'"},
        {"kernel vec4 k(__table sampler t) { return vec4(0.0); }", 1, "cannot be bound"},
        {"kernel vec4 k(float) { return vec4(0.0); }", 1, "cannot be bound"},
        {"kernel vec4 k(float a,, float b) { return vec4(0.0); }", 1, "empty parameter"},
        // Inputs past the bound: where the 257th is, or the first parameter past it.
        {kernelParameterLines("vec4", 65), 65, "takes more than 256 inputs"},
        {kernelParameterLines("float", 300), 257, "takes more than 256 inputs"},
        {kernelParameterLines("int", 300), 257, "takes more than 256 inputs"},
        // A statement past the bound, without a macro.
        {"kernel vec4 k(float a)\n{\n  float b = a" + [] { std::string t; for (int i = 0; i < 40000; ++i) t += " + a"; return t; }() +
             ";\n  return vec4(b);\n}", 3, "statement too long"},
        // An undeclared name on the last line, and its user name in the message.
        {"kernel vec4 k(float a)\n{\n  return vec4(a);\n}\nfloat f() { return filter2 + filter; }", 5, "filter"},
        // An error on line 1.
        {"kernel vec4 k(float a) { return undeclared; }\n\n\n", 1, "undeclared"},
        // A wrong return type shows at the signature.
        {"\n\nkernel float k(float a)\n{\n  return a;\n}", 3, ""},
        // A declaration without a body fails to link: the entry's line.
        {"\nkernel vec4 k(float a);", 2, "No function definition"},
        {"kernel vec4 k(float a) { return vec4(a); }\n#if 1\n", 2, "missing #endif"},
        {"float f() { return 1.0; }", 1, "no kernel function"},
        {"", 1, "no kernel function"},
        {"kernel vec4 k(float a\n{ return vec4(a); }", 1, "not closed"},
        {"kernel vec4 k(float a) { return vec4(a); }\n/* open\n\n", 2, "unterminated comment"},
        {"kernel vec4 k(float a) {\n return \"text; }", 2, "unterminated string"},
        {"kernel vec4 k(sampler a, sampler b, sampler c, sampler d,\n sampler e, sampler f, sampler g, sampler h)"
         " { return vec4(0.0); }",
         2, "more than 7 samplers"},
        {"kernel vec4 k(float a) {\n\n return vec4(a) \x01; }", 3, "invalid character (0x01)"},
        {std::string("kernel vec4 k(float a) { return vec4(a); }\n") + std::string(1, '\0'), 2, "(0x00)"},
        {"kernel vec4 k(float a) {\n return vec4(a" + std::string(300, '(') + "); }", 2, "nested more than 256"},
        {"kernel vec4 k(float a) { return vec4(a); }" + std::string(imf::kKernelSourceLimit, ' '), 1, "1 MB"},
    };
    for (const auto& c : cases) {
        // Cuts the trace short, since some of these texts run to hundreds of thousands of
        // characters.
        SCOPED_TRACE(c.source.substr(0, 120));
        std::vector<KernelDiagnostic> errors;
        EXPECT_FALSE(Kernel::make(c.source, &errors));
        // Must be fatal: front() on an empty vector below would be undefined behaviour.
        ASSERT_FALSE(errors.empty());
        // Just the first error has to name the expected line. A compiler may report follow-on
        // errors elsewhere, and the loop below checks those for form alone.
        EXPECT_EQ(errors.front().line, c.line) << imf::formatKernelDiagnostics(errors);
        EXPECT_NE(errors.front().message.find(c.fragment), std::string::npos) << errors.front().message;
        for (const KernelDiagnostic& e : errors) {
            // Names from the generated program must not reach the user. Removing them must not
            // leave traces either, which is why empty quotes and a message ending in a space or
            // colon are refused as well.
            EXPECT_EQ(e.message.find("tkk_"), std::string::npos) << e.message;
            EXPECT_EQ(e.message.find("''"), std::string::npos) << e.message;
            // The empty() test comes first so that back() isn't called on an empty message.
            EXPECT_FALSE(e.message.empty() || e.message.back() == ' ' || e.message.back() == ':') << e.message;
        }
        const std::string formatted = imf::formatKernelDiagnostics(errors);
        // With a start position of 0, rfind can match at the beginning only, so this is a prefix
        // test. The formatted text must open with the first error, for example "program_source:3:
        // error: " and its message, and end that line with a newline.
        EXPECT_EQ(formatted.rfind("program_source:" + std::to_string(c.line) + ": error: " + errors.front().message + "\n",
                                  0),
                  0u)
            << formatted;
    }
}

TEST(KernelLanguage, HostileTextsEndInAProgramOrErrors)
{
    std::string binary;
    // 7919 is odd, so each run of 256 steps gives every byte value once, and 4096 steps give each
    // one 16 times. The text starts 0x00, 0xEF, 0xDE and is the same on every run.
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 7919) & 0xFF);
    // The 200 nested parentheses stay below the bound of 256 that the error test names, while OPEN
    // hides 5000 of them in a macro, where counting the source's own brackets in the kernel's line
    // would miss them.
    const std::string texts[] = {
        binary,
        std::string(1 << 20, '('),
        "kernel vec4 k(" + std::string(100000, '(') + ")",
        "/*" + std::string(100000, '*'),
        "kernel vec4 k(sampler s) { return " + std::string(200, '(') + "sample(s, destCoord())" + std::string(200, ')') +
            "; }",
        "kernel vec4 length(vec4 v) { return v; }",
        "kernel vec4 texture(sampler s) { return vec4(1.0); }",
        "#define X kernel vec4 k(float a) { return vec4(a); }\nX",
        "kernel vec4 k(float a) { return vec4(a); }\n#if 1\n",
        "kernel vec4 k(float a) { return vec4(a); } \\",
        // Nesting that only a macro shows.
        "#define OPEN " + std::string(5000, '(') + "\nkernel vec4 k(float a) { return vec4(OPEN a" +
            std::string(5000, ')') + "); }",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        std::vector<KernelDiagnostic> errors;
        const auto kernel = Kernel::make(text, &errors);
        // Exactly one of the two must hold: a kernel and no errors, or no kernel and at least one
        // error. Which of them a text gets is left open, because some of these may compile with
        // one GLSL compiler and not with another.
        EXPECT_NE(bool(kernel), !errors.empty());
    }
}

// Macros whose expansion would outgrow any program are refused on their definition's line before
// the compiler sees them; ordinary macros compile.
TEST(KernelLanguage, MacroExpansionIsBounded)
{
    // A chain of `depth` macros, each naming the one before it twice (joined by `join`), from line
    // 1; `reversed` defines the last one first.
    const auto chain = [](int depth, bool reversed, const std::string& join = " ") {
        std::string text;
        for (int k = 0; k <= depth; ++k) {
            const int i = reversed ? depth - k : k;
            text += "#define M" + std::to_string(i) +
                    (i == 0 ? std::string(" a") : " M" + std::to_string(i - 1) + join + "M" + std::to_string(i - 1)) + "\n";
        }
        return text + "kernel vec4 k(float a) { return vec4(M" + std::to_string(depth) + "); }";
    };
    // The same chain as a sum whose names a backslash splits over lines, as the compiler joins them.
    std::string continued = "#define M0 a\n";
    for (int i = 1; i <= 19; ++i)
        continued += "#define M" + std::to_string(i) + " M\\\n" + std::to_string(i - 1) + "+M\\\n" + std::to_string(i - 1) + "\n";
    continued += "kernel vec4 k(float a) { return vec4(M19); }";
    // W is 1100 tokens, small on its own. It becomes too large through the number of its uses.
    std::string wide = "#define W";
    for (int i = 0; i < 1100; ++i)
        wide += " a";
    // 1000 uses of "+W" come to 1000 * 1101 = 1101000 tokens, above the bound for the whole text.
    // The #if case cuts this string at its first W, so that the same sum stands in a directive,
    // where it must be counted too.
    std::string widely = "kernel vec4 k(float a) { float b = 0.0";
    for (int i = 0; i < 1000; ++i)
        widely += "+W";
    const auto repeated = [](const std::string& text, int times) {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += text;
        return all;
    };
    // Wraps "a" 24 times. With D(x) defined as x+x, a text of t tokens becomes 2t + 1, so 24
    // levels give 2^25 - 1 = 33554431 tokens from one short line.
    const auto nested = [](const std::string& name) {
        std::string text = "a";
        for (int i = 0; i < 24; ++i)
            text = name + "(" + text + ")";
        return text;
    };
    struct Case {
        std::string source;
        int line;                  // of the refusal; 0: compiles
        // Empty by default, so that rows which compile can leave it out.
        std::string fragment = {}; // of the message
    };
    // D doubles its argument, E applies D five times for 32, and F applies E four times for 32^4 =
    // 1048576, which is refused at F's own line. By contrast, four levels of (x + x) give 61
    // tokens and compile. In the pasting rows M15 has 32768 tokens: three uses in one statement
    // pass 65536, while 31 statements of one use each stay below that but reach 1015808 together.
    // The chains meant to compile join with +, because "a a" is no GLSL expression.
    const Case cases[] = {
        {chain(20, false), 21, "'M20' expands to more than 1000000 tokens"},
        {chain(200, false), 21, "'M20'"},
        {chain(20, true), 1, "'M20'"},
        {continued, 56, "'M19' expands to more than 1000000 tokens"},
        // Function-like macros multiply their arguments, in the body and in the text.
        {"#define D(x) x x\n#define E(x) D(D(D(D(D(x)))))\n#define F(x) E(E(E(E(x))))\nkernel vec4 k(float a) { return vec4(F(a)); }",
         3, "'F'"},
        {"#define D(x) (x + x)\nkernel vec4 k(float a) { return vec4(D(D(D(D(a))))); }", 0},
        {"#define D(x) x+x\nkernel vec4 k(float a) { return vec4(" + nested("D") + "); }",
         2, "the text's macros expand to more than 1000000 tokens"},
        // A macro that names a function-like one multiplies what follows it in parentheses.
        {"#define D(x) x+x\n#define G D\nkernel vec4 k(float a) { return vec4(" + nested("G") + "); }", 3,
         "the text's macros"},
        // A pasted name counts as the largest macro.
        {chain(15, false) + "\n#define C(n) M##n\nfloat f() { return C(15) + C(15) + C(15); }", 19,
         "a statement expands to more than 65536 tokens"},
        // Statements of a fair size add up too.
        {chain(15, false) + "\n#define C(n) M##n\nfloat f() {" + repeated(" a = C(15);", 31) + " }", 19,
         "the text's macros"},
        // Many uses of a fair macro add up.
        {wide + "\n" + widely + "; return vec4(b); }", 2, "the text's macros"},
        {wide + "\n#if " + widely.substr(widely.find('W')) + "\n#endif\nkernel vec4 k(float a) { return vec4(a); }", 2,
         "the text's macros"},
        // Ordinary macros, a macro naming itself, macros naming each other.
        {chain(8, false, "+"), 0},
        {chain(8, true, "+"), 0},
        {"#define SCALE 0.5\n#define MIX(x, y) mix(x, y, SCALE)\n#define ONE vec4(1.0)\n"
         "kernel vec4 k(sampler s) { return MIX(sample(s, samplerCoord(s)), ONE); }",
         0},
        {"#define a a\n#define P Q\n#define Q P\nkernel vec4 k(float a) { return vec4(a); }", 0},
        {"#define CAT(x, y) x##y\n#define HALF 0.5\nkernel vec4 k(float a) { return CAT(ve, c4)(a * CAT(HA, LF)); }", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.substr(0, 120));
        const imf::KernelTranslation translation = imf::translateKernel(c.source);
        if (c.line == 0) {
            // A row that compiles is checked in both stages: the bound must let it through, and
            // the GLSL that results must be accepted.
            EXPECT_TRUE(translation.ok()) << imf::formatKernelDiagnostics(translation.errors);
            std::vector<KernelDiagnostic> errors;
            EXPECT_TRUE(Kernel::make(c.source, &errors)) << imf::formatKernelDiagnostics(errors);
            continue;
        }
        // A refusal is a single error. The assertion is fatal because front() is read next.
        ASSERT_EQ(translation.errors.size(), 1u);
        EXPECT_EQ(translation.errors.front().line, c.line);
        EXPECT_NE(translation.errors.front().message.find("macro expansion too large"), std::string::npos);
        EXPECT_NE(translation.errors.front().message.find(c.fragment), std::string::npos)
            << translation.errors.front().message;
        std::vector<KernelDiagnostic> errors;
        EXPECT_FALSE(Kernel::make(c.source, &errors));
        // Kernel::make must hand on the translation's errors unchanged, with nothing added by a
        // compile.
        EXPECT_EQ(errors, translation.errors);
    }
}

TEST(KernelLanguage, EachTextCompilesOnceInABoundedCache)
{
    const std::string source = "kernel vec4 once(float a) { return vec4(a, 0.25, 0.5, 1.0); }";
    // The counter is shared by the whole process and earlier tests have moved it, so only
    // differences are compared. The texts here must be ones that no earlier test has made, or the
    // first make would find them and add nothing.
    const size_t before = Kernel::compileCount();
    const auto first = Kernel::make(source);
    const auto second = Kernel::make(source);
    ASSERT_TRUE(first);
    // Compares pointers: the second call returns the same kernel object, not an equal one.
    EXPECT_EQ(first, second);
    EXPECT_EQ(Kernel::compileCount(), before + 1);

    // A text that fails keeps its errors too.
    const std::string broken = "kernel vec4 broken(float a) { return b; }";
    std::vector<KernelDiagnostic> firstErrors, secondErrors;
    EXPECT_FALSE(Kernel::make(broken, &firstErrors));
    EXPECT_FALSE(Kernel::make(broken, &secondErrors));
    EXPECT_EQ(firstErrors, secondErrors);
    // A failed compile counts as one too. The second attempt adds nothing and must report the same
    // errors as the first.
    EXPECT_EQ(Kernel::compileCount(), before + 2);
    // A text beyond the size limit is refused before the cache (which holds bounded texts only).
    std::vector<KernelDiagnostic> refused;
    // One character past the limit is enough. The count checked below stays as it was, so the
    // refusal comes without a compile.
    EXPECT_FALSE(Kernel::make(std::string(imf::kKernelSourceLimit + 1, ' '), &refused));
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_EQ(Kernel::compileCount(), before + 2);

    // 200 different texts, checked after each one so that the cache may not exceed its capacity
    // even for a moment. The equality after the loop also needs enough texts to fill the cache: a
    // larger capacity may call for a larger number here.
    for (int i = 0; i < 200; ++i) {
        Kernel::make("kernel vec4 k(float a) { return vec4(a * " + std::to_string(i) + ".0); }");
        EXPECT_LE(Kernel::cachedCount(), Kernel::cacheCapacity);
    }
    EXPECT_EQ(Kernel::cachedCount(), Kernel::cacheCapacity);
    // The oldest texts went first: the one whose kernel is still held is found again, the one
    // nobody holds compiles again.
    EXPECT_EQ(first->parameters().size(), 1u);
    // Taken again here because the loop above compiled new texts.
    const size_t compiles = Kernel::compileCount();
    // The variable first still owns the kernel, so the text leads back to the same object although
    // newer texts have pushed it out of the recent ones.
    EXPECT_EQ(Kernel::make(source), first);
    EXPECT_EQ(Kernel::compileCount(), compiles);
    // A failed text has no kernel that anyone could hold, so once pushed out nothing keeps its
    // result and it costs one more compile.
    EXPECT_FALSE(Kernel::make(broken));
    EXPECT_EQ(Kernel::compileCount(), compiles + 1);
}

// Texts whose kernels live (the patches that use them hold them) are never compiled again, however
// many more than the recent texts are used in turn; cached() finds them without compiling.
TEST(KernelLanguage, LiveKernelsUsedInTurnCompileOnce)
{
    // 16 more than the cache holds. Used in a fixed cycle, a cache that kept just its most recent
    // entries would have dropped each text before its next turn, so the finds below must come from
    // the kernels that are held.
    const size_t texts = Kernel::cacheCapacity + 16;
    const auto text = [](size_t i) { return "kernel vec4 turn(float a) { return vec4(a, " + std::to_string(i) + ".0, 0.0, 1.0); }"; };
    std::vector<std::shared_ptr<const Kernel>> held;
    const size_t before = Kernel::compileCount();
    for (size_t i = 0; i < texts; ++i) {
        // The result has two levels: false means the text isn't known, while a known text gives a
        // value that holds the kernel, or null if it failed to compile.
        EXPECT_FALSE(Kernel::cached(text(i))) << "not made yet: " << i;
        held.push_back(Kernel::make(text(i)));
        ASSERT_TRUE(held.back());
    }
    EXPECT_EQ(Kernel::compileCount(), before + texts);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < texts; ++i) {
            const auto found = Kernel::cached(text(i));
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(*found, held[i]);
            EXPECT_EQ(Kernel::make(text(i)), held[i]);
        }
    }
    EXPECT_EQ(Kernel::compileCount(), before + texts);
    // All capacity + 16 texts were just found, yet the count stays within the capacity: kernels
    // that live only through their holders aren't part of it.
    EXPECT_LE(Kernel::cachedCount(), Kernel::cacheCapacity);

    // Once let go, the texts beyond the recent ones are gone.
    held.clear();
    // Text 0 is the one used longest ago, and the copies named found ended with their iterations,
    // so after the clear nothing holds its kernel.
    EXPECT_FALSE(Kernel::cached(text(0)));
    std::vector<KernelDiagnostic> errors;
    // Asking for an unknown text must not compile it, even though this one would fail: the answer
    // is "not known" and not "failed".
    const auto failed = Kernel::cached("kernel vec4 broken(float a) { return undeclaredName; }", &errors);
    EXPECT_FALSE(failed);
    // The returned null is ignored on purpose; the call is made so that the failure is stored for
    // the lookup that follows.
    Kernel::make("kernel vec4 broken(float a) { return undeclaredName; }");
    const auto known = Kernel::cached("kernel vec4 broken(float a) { return undeclaredName; }", &errors);
    ASSERT_TRUE(known) << "a text that failed is at hand too";
    // Known but null: the outer value says the text was tried, the inner one that it gave no
    // kernel. The errors come along with it.
    EXPECT_FALSE(*known);
    EXPECT_FALSE(errors.empty());
}

// Threads that make the same texts at once all receive the one cached kernel of each.
TEST(KernelLanguage, ThreadsShareTheKernelOfAText)
{
    constexpr int kThreads = 4, kTexts = 6;
    // Sized before the threads start, so the outer vector doesn't move. Each thread appends to its
    // own inner vector, and no lock is needed around the results.
    std::vector<std::vector<std::shared_ptr<const Kernel>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value, because the loop changes it while earlier threads are still running.
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kTexts; ++i)
                made[size_t(t)].push_back(
                    Kernel::make("kernel vec4 shared(float a) { return vec4(a + " + std::to_string(i) + ".5); }"));
        });
    }
    // All threads must be joined before made is read, and also before the vector is destroyed,
    // since destroying a joinable std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kTexts; ++i) {
        // Rules out null first; otherwise threads that all failed would compare equal and pass.
        ASSERT_TRUE(made[0][size_t(i)]);
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(made[size_t(t)][size_t(i)], made[0][size_t(i)]) << t << ", " << i;
    }
}

TEST(KernelLanguage, ArgumentsThatDoNotMatchGiveNoImage)
{
    const auto kernel = makeKernel("kernel vec4 k(sampler s, vec2 v, __color c) { return c * v.x; }");
    ASSERT_TRUE(kernel);
    // An empty image covers nothing but is a valid sampler argument. It differs from the
    // default-constructed imf::Image() in the list below, which is null and refused.
    const imf::Image image = imf::Image::empty();
    const imf::Rect extent = imf::Rect::make(0, 0, 4, 4);
    const imf::Value color = imf::Color{1, 1, 1, 1};
    // Apart from the rows with too few or too many values, each row has one wrong argument and
    // keeps the others valid, so that a refusal can be put down to that argument. The plain 1.0
    // given for the vec2 is one of the accepted forms, as the loop at the end shows.
    const std::vector<std::vector<imf::Value>> bad = {
        {},
        {image, 1.0},
        {image, 1.0, color, 2.0},
        {1.0, 1.0, color},                                // a number for the sampler
        {imf::Image(), 1.0, color},                       // a null image
        {image, imf::Vector{{1, 2, 3}}, color},           // three components for a vec2
        {image, imf::Vector{}, color},                    // none
        {image, QString("1"), color},                     // a string
        {image, 1.0, 1.0},                                // a number for the colour
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(kernel->apply(extent, bad[i]).isNull());
    }
    // A vec2 accepts a number, an integer, a boolean, a vector of one or two components and a
    // Vector2D. Together with the list above this sets the range: one or two components pass, none
    // or three don't.
    for (const imf::Value& v : {imf::Value(0.5), imf::Value(imf::Vector{{0.5}}), imf::Value(imf::Vector{{0.5, 1}}),
                                imf::Value(imf::Vector2D{0.5, 1}), imf::Value(int64_t(2)), imf::Value(true)})
        EXPECT_FALSE(kernel->apply(extent, {image, v, color}).isNull());
}

// ---- on the GPU

TEST_F(ImageFilterTest, DefaultKernelMultipliesByTheColour)
{
    const auto kernel = makeKernel(kDefaultKernel);
    ASSERT_TRUE(kernel);
    const gpu::TexturePtr input = makeTexture(4, 4, patternPixel);
    // The factor applies to red, green and blue alone. Both colours have alpha 1, so the expected
    // alpha is the input's own.
    const struct {
        imf::Color color;
        double factor;
    } cases[] = {{{1, 1, 1, 1}, 1.0}, {{0.5, 0.5, 0.5, 1}, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        const imf::Image output =
            kernel->apply(imf::Rect::make(0, 0, 4, 4), {imf::Image::fromTexture(input), imf::Value(c.color)});
        ASSERT_FALSE(output.isNull());
        const QImage pixels = render(output, 4, 4);
        ASSERT_FALSE(pixels.isNull());
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const RGBA p = patternPixel(x, y);
                // Halving an odd value falls between two bytes: 101 * 0.5 = 50.5 rounds to 51
                // here, and the GPU may store 50. The tolerance of 1 covers this.
                const auto scaled = [&](int v) { return int(std::lround(v * c.factor)); };
                EXPECT_TRUE(nearPixel(storedPixel(pixels, x, y), {scaled(p[0]), scaled(p[1]), scaled(p[2]), p[3]}, 1))
                    << x << ", " << y;
            }
        }
    }
}

TEST_F(ImageFilterTest, KernelsMatchCPUReferences)
{
    const gpu::TexturePtr pattern = makeTexture(4, 4, patternPixel);
    const gpu::TexturePtr small = makeTexture(2, 2, [](int x, int y) { return RGBA{200, 100 * x, 100 * y, 255}; });
    const imf::Image patternImage = imf::Image::fromTexture(pattern);
    // Flipped: pixel (x, y) shows pattern pixel (x, 3 - y).
    const imf::Image flipped = patternImage.transformed({1, 0, 0, -1, 0, 4});
    // Turns a shader value into the byte an 8-bit target stores: clamped to 0..1, scaled and
    // rounded, so 0.25 becomes 64.
    const auto unit = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const RGBA transparent{0, 0, 0, 0};
    // Coordinates are pixel centres, so destCoord at x = 0 is 0.5 and the gradient starts at
    // 0.125, or byte 32. In the shifted read, pixel (1, 1) shows pattern pixel (3, 0), while x = 2
    // would need column 4 and is transparent. In the extent case, sizes 4 and 2 over 8 give 0.5
    // and 0.25. In the last, compare gets 0.5 - 1.0 = -0.5 and picks its first value, 0.25.
    const struct {
        const char* name;
        std::string source;
        std::vector<imf::Value> arguments;
        std::function<RGBA(int x, int y)> expected;
    } cases[] = {
        {"destCoord gradient",
         "kernel vec4 gradient()\n{\n  vec2 p = destCoord();\n  return vec4(p.x / 4.0, p.y / 4.0, 0.0, 1.0);\n}",
         {},
         [&](int x, int y) { return RGBA{unit((x + 0.5) / 4), unit((y + 0.5) / 4), 0, 255}; }},
        {"samplerCoord on a flipped input",
         "kernel vec4 k(sampler s) { return sample(s, samplerCoord(s)); }",
         {flipped},
         [](int x, int y) { return patternPixel(x, 3 - y); }},
        {"transparent beyond the extent",
         "kernel vec4 k(sampler s) { return sample(s, samplerTransform(s, destCoord() + vec2(2.0, -1.0))); }",
         {patternImage},
         [&](int x, int y) { return x + 2 < 4 && y >= 1 ? patternPixel(x + 2, y - 1) : transparent; }},
        {"premultiply after unpremultiply",
         "kernel vec4 k(sampler s) { return premultiply(unpremultiply(sample(s, samplerCoord(s)))); }",
         {patternImage},
         [](int x, int y) { return patternPixel(x, y); }},
        {"two samplers of different sizes",
         "kernel vec4 k(sampler a, sampler b)\n{\n"
         "  return sample(a, samplerCoord(a)) * 0.5 + sample(b, samplerCoord(b)) * 0.5;\n}",
         {patternImage, imf::Image::fromTexture(small)},
         [](int x, int y) {
             const RGBA a = patternPixel(x, y);
             // The second image covers 2 x 2 pixels of the 4 x 4 output. Outside it the sampler
             // gives transparent, so the result there is half of the pattern, alpha included.
             const RGBA b = x < 2 && y < 2 ? RGBA{200, 100 * x, 100 * y, 255} : RGBA{0, 0, 0, 0};
             // Integer division drops a possible half, which the comparison's tolerance of 1
             // allows for.
             return RGBA{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2, (a[3] + b[3]) / 2};
         }},
        {"a vec2 and a float",
         "kernel vec4 k(vec2 v, float f) { return vec4(v.x, v.y, f, 1.0); }",
         {imf::Vector{{0.25, 0.5}}, 0.75},
         [&](int, int) { return RGBA{unit(0.25), unit(0.5), unit(0.75), 255}; }},
        {"sampler extent, origin and size",
         "kernel vec4 k(sampler a, sampler b)\n{\n  vec4 e = samplerExtent(b);\n"
         "  return vec4(samplerSize(a).x / 8.0, e.w / 8.0, samplerOrigin(b).x + 0.5, 1.0);\n}",
         {patternImage, imf::Image::fromTexture(small)},
         [&](int, int) { return RGBA{unit(0.5), unit(0.25), unit(0.5), 255}; }},
        {"an input that covers nothing",
         "kernel vec4 k(sampler s, __color c) { return sample(s, samplerCoord(s)) + c; }",
         {imf::Image::empty(), imf::Color{0.2, 0.4, 0.6, 1}},
         [&](int, int) { return RGBA{unit(0.2), unit(0.4), unit(0.6), 255}; }},
        {"compare, sincos and the fast functions",
         "kernel vec4 k(float a)\n{\n  vec2 sc = sincos(a);\n"
         "  return vec4(compare(a - 1.0, 0.25, 0.75), sc.y, sin_(a), 1.0);\n}",
         {0.5},
         [&](int, int) { return RGBA{unit(0.25), unit(std::cos(0.5)), unit(std::sin(0.5)), 255}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kernel = makeKernel(c.source);
        ASSERT_TRUE(kernel);
        const imf::Image output = kernel->apply(imf::Rect::make(0, 0, 4, 4), c.arguments);
        ASSERT_FALSE(output.isNull());
        const QImage pixels = render(output, 4, 4);
        ASSERT_FALSE(pixels.isNull());
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(nearPixel(storedPixel(pixels, x, y), c.expected(x, y), 1)) << x << ", " << y;
        }
    }
}

TEST_F(ImageFilterTest, KernelOutputIsAnImageStage)
{
    // Offset extent and a chain: the kernel's output read by a second kernel at other pixels.
    const auto shift = makeKernel("kernel vec4 k(sampler s) { return sample(s, samplerCoord(s) - vec2(1.0, 0.0)); }");
    const auto fill = makeKernel("kernel vec4 k(__color c) { return c; }");
    ASSERT_TRUE(shift && fill);
    // The colour is given with straight alpha and reaches the kernel premultiplied: red 1 at alpha
    // 0.5 is stored as 128, 0, 0, 128, as the expectation below has it.
    const imf::Image red = fill->apply(imf::Rect::make(1, 1, 2, 2), {imf::Color{1, 0, 0, 0.5}});
    // The output covers exactly the rectangle passed to apply, here pixels 1 and 2 on both axes,
    // and not one that starts at the origin.
    ASSERT_EQ(red.extent(), imf::Rect::make(1, 1, 2, 2));
    const imf::Image shifted = shift->apply(imf::Rect::make(0, 0, 4, 4), {red});
    const QImage pixels = render(shifted, 4, 4);
    ASSERT_FALSE(pixels.isNull());
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The second kernel reads one pixel to the left, so columns 1 and 2 of the fill appear
            // at 2 and 3, while rows 1 and 2 stay. Column 1 reads column 0, which lies outside the
            // fill's extent, and comes out transparent.
            const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            EXPECT_TRUE(nearPixel(storedPixel(pixels, x, y), inside ? RGBA{128, 0, 0, 128} : RGBA{0, 0, 0, 0}, 1))
                << x << ", " << y;
        }
    }
}
