/*
 * Turns a kernel text into GLSL by copying its tokens, renaming the words that GLSL reads
 * differently, and wrapping the result between a prelude of helper functions and a generated
 * entry. translateKernel() drives it: size and bounds checks come first, then findSignature()
 * binds the parameters, and the token loop builds a body shared by two programs, a compute shader
 * of its own and a function for a generated pass. The generated argument list, the prelude's
 * record accesses and the record that the kernel stage fills must agree on one slot order.
 */
#include "KernelTranslator.h"

#include "../GPU/SourceBounds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

namespace imf {

namespace {

// Internal names of the generated program start with this; user names that do too are prefixed
// once more, so they never meet ours.
constexpr std::string_view kPrefix = "tkk_";

// Words that GLSL 4.50 (for Vulkan) reserves and the kernel language leaves to the user, and the
// generated program's entry point. Sorted.
constexpr std::array kReservedWords = std::to_array<std::string_view>({
    "active", "asm", "atomic_uint", "buffer", "cast", "centroid", "class", "coherent", "common", "dmat2", "dmat2x2",
    "dmat2x3", "dmat2x4", "dmat3", "dmat3x2", "dmat3x3", "dmat3x4", "dmat4", "dmat4x2", "dmat4x3", "dmat4x4",
    "double", "dvec2", "dvec3", "dvec4", "enum", "extern", "external", "filter", "fixed", "flat", "fvec2", "fvec3",
    "fvec4", "goto", "half", "hvec2", "hvec3", "hvec4", "iimage1D", "iimage1DArray", "iimage2D", "iimage2DArray",
    "iimage2DMS", "iimage2DMSArray", "iimage2DRect", "iimage3D", "iimageBuffer", "iimageCube", "iimageCubeArray",
    "image1D", "image1DArray", "image2D", "image2DArray", "image2DMS", "image2DMSArray", "image2DRect", "image3D",
    "imageBuffer", "imageCube", "imageCubeArray", "inline", "input", "interface", "isubpassInput", "isubpassInputMS",
    "itexture1D", "itexture1DArray", "itexture2D", "itexture2DArray", "itexture2DMS", "itexture2DMSArray",
    "itexture2DRect", "itexture3D", "itextureBuffer", "itextureCube", "itextureCubeArray", "layout", "long", "main",
    "namespace", "noinline", "noperspective", "output", "partition", "patch", "precise", "public", "readonly",
    "resource", "restrict", "sample", "sampler3DRect", "samplerShadow", "shared", "short", "sizeof", "smooth",
    "static", "subpassInput", "subpassInputMS", "subroutine", "superp", "template", "texture1D", "texture1DArray",
    "texture2D", "texture2DArray", "texture2DMS", "texture2DMSArray", "texture2DRect", "texture3D", "textureBuffer",
    "textureCube", "textureCubeArray", "this", "typedef", "uimage1D", "uimage1DArray", "uimage2D", "uimage2DArray",
    "uimage2DMS", "uimage2DMSArray", "uimage2DRect", "uimage3D", "uimageBuffer", "uimageCube", "uimageCubeArray",
    "uint", "union", "unsigned", "using", "usubpassInput", "usubpassInputMS", "utexture1D", "utexture1DArray",
    "utexture2D", "utexture2DArray", "utexture2DMS", "utexture2DMSArray", "utexture2DRect", "utexture3D",
    "utextureBuffer", "utextureCube", "utextureCubeArray", "uvec2", "uvec3", "uvec4", "volatile", "writeonly",
});

// The binary search compares bytes, so capitals come before small letters and a new word must go
// in at its sorted place, or the search may miss it and its neighbours.
bool isReservedWord(std::string_view word)
{
    return std::binary_search(kReservedWords.begin(), kReservedWords.end(), word);
}

using TokenKind = gpu::SourceTokenKind;
using Token = gpu::SourceToken;

struct ParameterType {
    std::string_view word;
    KernelParameter::Kind kind;
};

// Compared with the word as the user wrote it, before translation, so both spellings of a vector
// are listed. A type that is not here, such as int or mat3, can still be used inside the kernel
// but not as an entry parameter.
constexpr std::array kParameterTypes = std::to_array<ParameterType>({
    {"sampler", KernelParameter::Kind::Sampler},
    {"__color", KernelParameter::Kind::Color},
    {"float", KernelParameter::Kind::Float},
    {"float2", KernelParameter::Kind::Vec2},
    {"vec2", KernelParameter::Kind::Vec2},
    {"float3", KernelParameter::Kind::Vec3},
    {"vec3", KernelParameter::Kind::Vec3},
    {"float4", KernelParameter::Kind::Vec4},
    {"vec4", KernelParameter::Kind::Vec4},
});

// The GLSL text of an identifier of the kernel language.
std::string translatedWord(std::string_view word)
{
    // Qualifiers that GLSL does not know vanish, so "kernel vec4 f" leaves " vec4 f", and any
    // further kernel function in the text becomes an ordinary one that the entry may call.
    if (word == "kernel" || word == "__table")
        return {};
    if (word == "sampler")
        return std::string(kPrefix) + "sampler";
    if (word == "float2" || word == "float3" || word == "float4")
        return "vec" + std::string(1, word.back());
    if (word == "__color" || word == "__sample")
        return "vec4";
    // The language's own sample() comes through here as well: "sample" is reserved, so it becomes
    // tkk_sample, the function the prelude defines. A user's "main" becomes "tkk_main", clear of
    // the generated entry point, and a user's "tkk_v" becomes "tkk_tkk_v", clear of the prelude's
    // macro.
    if (isReservedWord(word) || word.starts_with(kPrefix))
        return std::string(kPrefix) + std::string(word);
    return std::string(word);
}

// The inputs a parameter makes: one per component of a vector.
size_t parameterInputs(KernelParameter::Kind kind)
{
    // This is the measure for the input limit, not the size in the record, where each value takes
    // one vec4 whatever its width. A sampler, a vec3 and a __color make 1 + 3 + 1 = 5 inputs.
    switch (kind) {
    case KernelParameter::Kind::Vec2: return 2;
    case KernelParameter::Kind::Vec3: return 3;
    case KernelParameter::Kind::Vec4: return 4;
    case KernelParameter::Kind::Sampler:
    case KernelParameter::Kind::Float:
    case KernelParameter::Kind::Color: return 1;
    }
    return 1;
}

// Names stay untranslated here, because the callers of the kernel see them and sampleAtCoord()
// compares them with the source text; translatedWord() is applied where GLSL is written.
struct Signature {
    std::string name;  // as written
    int line = 1;      // of the function's name
    std::vector<KernelParameter> parameters;
};

// Finds the first kernel function and binds its parameters.
bool findSignature(std::string_view text, const std::vector<Token>& tokens, Signature& signature,
                   std::vector<KernelDiagnostic>& errors)
{
    // Directives are left out with spaces and comments, so a "kernel" inside a #define is not
    // taken for the entry.
    std::vector<const Token*> code;
    for (const Token& t : tokens) {
        if (!t.inDirective && t.kind != TokenKind::Space && t.kind != TokenKind::Comment)
            code.push_back(&t);
    }
    const auto word = [&](const Token* t) { return text.substr(t->offset, t->length); };
    size_t at = 0;
    while (at < code.size() && !(code[at]->kind == TokenKind::Identifier && word(code[at]) == "kernel"))
        ++at;
    if (at == code.size()) {
        errors.push_back({1, "no kernel function: mark the function that computes a pixel with 'kernel'"});
        return false;
    }
    const int kernelLine = code[at]->line;
    // The first punctuation after "kernel" must be the parenthesis, with at least two words before
    // it. In "kernel vec4 f(" the positions are 0, 1, 2 and 3, which just passes open >= at + 3;
    // "kernel f(" stops at 2 and is refused.
    size_t open = at + 1;
    while (open < code.size() && code[open]->kind != TokenKind::Punctuation)
        ++open;
    if (open == code.size() || word(code[open]) != "(" || open < at + 3) {
        errors.push_back({kernelLine, "the kernel function needs a return type, a name and a parameter list"});
        return false;
    }
    signature.name = std::string(word(code[open - 1]));
    signature.line = code[open - 1]->line;

    // The parameters: runs of tokens between the commas of the outer parentheses.
    std::vector<std::vector<const Token*>> pieces(1);
    // The line of the delimiter before each piece, used to place an error when the piece is empty
    // and has no token to point at.
    std::vector<int> pieceLines{code[open]->line};
    size_t depth = 0;
    size_t close = open;
    // The scan starts on the opening parenthesis itself, which takes depth from 0 to 1 and is not
    // stored. As the loop ends as soon as depth is back at 0, the unsigned count cannot go below
    // zero. Commas inside nested brackets stay in their piece, so an array size or a call there
    // does not split a parameter.
    for (; close < code.size(); ++close) {
        const std::string_view w = word(code[close]);
        if (w == "(" || w == "[" || w == "{") {
            if (depth++ == 0)
                continue;
        } else if (w == ")" || w == "]" || w == "}") {
            if (--depth == 0)
                break;
        } else if (w == "," && depth == 1) {
            pieces.emplace_back();
            pieceLines.push_back(code[close]->line);
            continue;
        }
        pieces.back().push_back(code[close]);
    }
    if (close == code.size()) {
        errors.push_back({signature.line, "the parameter list of kernel '" + signature.name + "' is not closed"});
        return false;
    }
    // Both "()" and "(void)" mean no parameters. Without this case the first would be reported as
    // an empty parameter and the second as one that cannot be bound.
    if (pieces.size() == 1 && (pieces[0].empty() || (pieces[0].size() == 1 && word(pieces[0][0]) == "void")))
        return true;
    // Every parameter that binds makes an input at least.
    if (pieces.size() > kKernelMaxInputs) {
        // Index kKernelMaxInputs is the first piece beyond the limit, so the error points at the
        // parameter that is too many. Leaving here also keeps an overlong list from producing an
        // error for each of its pieces.
        const std::vector<const Token*>& past = pieces[kKernelMaxInputs];
        errors.push_back({past.empty() ? pieceLines[kKernelMaxInputs] : past.front()->line,
                          "kernel '" + signature.name + "' takes more than " + std::to_string(kKernelMaxInputs) + " inputs"});
        return false;
    }
    size_t samplers = 0;
    size_t inputs = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::vector<const Token*>& piece = pieces[i];
        const int line = piece.empty() ? pieceLines[i] : piece.front()->line;
        // The piece joined with single spaces for the message, so comments and line breaks in the
        // declaration do not show up in it.
        std::string written;
        for (const Token* t : piece)
            written += (written.empty() ? "" : " ") + std::string(word(t));
        if (piece.empty()) {
            errors.push_back({line, "empty parameter in kernel '" + signature.name + "'"});
            continue;
        }
        const auto type = std::find_if(kParameterTypes.begin(), kParameterTypes.end(),
                                       [&](const ParameterType& p) { return p.word == word(piece[0]); });
        // Exactly a type and a name: qualifiers such as "const float x", arrays and unnamed
        // parameters fail here. The loop goes on afterwards, so one run reports the errors of
        // several parameters.
        if (piece.size() != 2 || type == kParameterTypes.end() || piece[1]->kind != TokenKind::Identifier) {
            errors.push_back({line, "parameter '" + written + "' of kernel '" + signature.name +
                                        "' cannot be bound: parameters are sampler, __color, float, or a vector "
                                        "of 2 to 4 floats, each with a name"});
            continue;
        }
        // The count rises for samplers only, since the kind is tested first. A sampler too many is
        // not added to the inputs either, and the rest of the list is still checked.
        if (type->kind == KernelParameter::Kind::Sampler && ++samplers > kKernelMaxSamplers) {
            errors.push_back({line, "kernel '" + signature.name + "' takes more than " +
                                        std::to_string(kKernelMaxSamplers) + " samplers"});
            continue;
        }
        // The compiler's time grows with the square of the parameters: the list ends at the bound.
        inputs += parameterInputs(type->kind);
        if (inputs > kKernelMaxInputs) {
            errors.push_back({line, "kernel '" + signature.name + "' takes more than " +
                                        std::to_string(kKernelMaxInputs) + " inputs"});
            return false;
        }
        signature.parameters.push_back({std::string(word(piece[1])), type->kind});
    }
    // The parameters may be partly filled when this is false, so the caller must not use them
    // then. The result also relies on the error list being empty on entry.
    return errors.empty();
}

// Functions of the language on image-space pixels, the record, textures and output; ends in
// "#line 1" so that the compiler counts the user's lines. The program of its own, or the text a
// generated pass evaluates in place (inputs and record through the pass's functions).
std::string prelude(size_t samplers, size_t recordLength, bool inPlace)
{
    const std::string n = std::to_string(samplers);
    std::string text;
    // In place there is no record buffer, texture or output to declare; the surrounding pass
    // supplies imfInlineRecord, imfInputSample and imfInputTexelHere. The same body compiles in
    // both programs because tkk_v and the functions below keep their names and signatures.
    if (inPlace) {
        text = "#define tkk_v(k) imfInlineRecord(k)\n";
    } else {
        text = "#extension GL_EXT_samplerless_texture_functions : require\n"
               "layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;\n"
               "layout(std430, set = 0, binding = 0) readonly buffer tkk_Record { vec4 v[" +
               std::to_string(recordLength) + "]; } tkk_record;\n"
               // Read once, before any branch: reads under a branch cost a load per thread on
               // some drivers.
               "vec4 tkk_recordHere[" + std::to_string(recordLength) + "];\n"
               "#define tkk_v(k) tkk_recordHere[k]\n"
               "layout(set = 0, binding = 24, rgba16f) writeonly uniform image2D tkk_output;\n";
        // Sampler i binds at 15 + i and the output at 24, which leaves room for nine textures: a
        // tenth would land on the output's binding.
        for (size_t i = 0; i < samplers; ++i)
            text += "layout(set = 0, binding = " + std::to_string(15 + i) + ") uniform texture2D tkk_texture" +
                    std::to_string(i) + ";\n";
    }
    // A sampler is a struct holding its number, so the user's functions can take it as an ordinary
    // argument. The record of the separate program holds the output's rectangle in slot 0, then
    // for sampler i its texture's rectangle in 1 + 2i and its extent in 2 + 2i. The in-place
    // record has extents only, in slot i, so k is ignored there; the functions of that variant ask
    // only for the extent. An index out of range reads as zeros.
    text += "struct tkk_sampler { int index; };\n"
            "vec2 tkk_position;\n"
            "vec4 tkk_samplerRecord(int i, int k) { return i >= 0 && i < " + n +
            " ? tkk_v(" + (inPlace ? "i" : "1 + 2 * i + k") + ") : vec4(0.0); }\n";
    // Bilinear between pixel centres; transparent beyond the sampler's texture.
    if (inPlace) {
        text += "vec4 tkk_sample(tkk_sampler s, vec2 p) { return imfInputSample(s.index, p); }\n"
                "vec4 tkk_sampleAtCoord(tkk_sampler s) { return imfInputTexelHere(s.index); }\n";
    } else {
        // The bounds come from the record and not from the texture, so an input bound as a
        // placeholder with a 0 by 0 rectangle reads as transparent everywhere. The switch is
        // needed because each texture is a variable of its own.
        text += "vec4 tkk_texel(int i, ivec2 q)\n{\n"
                "    const vec4 r = tkk_samplerRecord(i, 0);\n"
                "    if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, ivec2(r.zw))))\n"
                "        return vec4(0.0);\n"
                "    switch (i) {\n";
        for (size_t i = 0; i < samplers; ++i)
            text += "    case " + std::to_string(i) + ": return texelFetch(tkk_texture" + std::to_string(i) + ", q, 0);\n";
        // Subtracting 0.5 puts whole numbers at pixel centres. With a texture starting at x = 10,
        // p.x = 12.75 gives t = 2.25, so texel 2 weighs 0.75 and texel 3 weighs 0.25. The clamp
        // keeps far coordinates within what an int can hold without changing the result: at -2 the
        // pair read is -2 and -1, at size + 1 it is size + 1 and size + 2, all outside the texture
        // and so transparent.
        text += "    }\n    return vec4(0.0);\n}\n"
                "vec4 tkk_sample(tkk_sampler s, vec2 p)\n{\n"
                "    const vec4 r = tkk_samplerRecord(s.index, 0);\n"
                "    const vec2 t = p - r.xy - 0.5;\n"
                "    const vec2 b = floor(t);\n"
                "    const vec2 f = t - b;\n"
                "    const ivec2 q = ivec2(clamp(b, vec2(-2.0), r.zw + 1.0));\n"
                "    return mix(mix(tkk_texel(s.index, q), tkk_texel(s.index, q + ivec2(1, 0)), f.x),\n"
                "               mix(tkk_texel(s.index, q + ivec2(0, 1)), tkk_texel(s.index, q + ivec2(1, 1)), f.x), f.y);\n"
                "}\n"
                "vec4 tkk_sampleAtCoord(tkk_sampler s) { return tkk_sample(s, tkk_position); }\n";
    }
    // Samplers share the output's image space, so the transform is the identity and a sampler's
    // coordinate is the position being computed. The guard in unpremultiply returns a pixel of
    // zero alpha unchanged and avoids the division.
    text += "vec2 destCoord() { return tkk_position; }\n"
            "vec2 samplerTransform(tkk_sampler s, vec2 p) { return p; }\n"
            "vec2 samplerCoord(tkk_sampler s) { return tkk_position; }\n"
            "vec4 samplerExtent(tkk_sampler s) { return tkk_samplerRecord(s.index, 1); }\n"
            "vec2 samplerOrigin(tkk_sampler s) { return tkk_samplerRecord(s.index, 1).xy; }\n"
            "vec2 samplerSize(tkk_sampler s) { return tkk_samplerRecord(s.index, 1).zw; }\n"
            "vec4 premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }\n"
            "vec4 unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : c; }\n"
            "float compare(float x, float y, float z) { return x < 0.0 ? y : z; }\n"
            "vec2 sincos(float x) { return vec2(sin(x), cos(x)); }\n"
            "vec2 cossin(float x) { return vec2(cos(x), sin(x)); }\n";
    // The vector forms of compare choose per component: mix with a bool vector takes y where x is
    // negative and z elsewhere, so compare(vec2(-1, 1), y, z) is (y.x, z.y). The scalar form is
    // already defined above.
    for (const char* type : {"float", "vec2", "vec3", "vec4"}) {
        const std::string t = type;
        if (t != "float")
            text += t + " compare(" + t + " x, " + t + " y, " + t + " z) { return mix(z, y, lessThan(x, " + t +
                    "(0.0))); }\n";
        for (const char* f : {"sin", "cos", "tan"})
            text += t + " " + f + "_(" + t + " x) { return " + f + "(x); }\n";
    }
    text += "#line 1\n";
    return text;
}

// "sample(s, samplerCoord(s))" from token i, s one of the entry's samplers: the index past its
// last token and s, or nothing. Not inside preprocessor lines.
std::optional<std::pair<size_t, std::string_view>> sampleAtCoord(std::string_view source, const std::vector<Token>& tokens,
                                                                  size_t i, const std::vector<KernelParameter>& parameters)
{
    // An empty string stands for the sampler's name. The first one met is remembered and the
    // second must be equal, so sample(a, samplerCoord(b)) does not match and is translated word by
    // word like any other call.
    static constexpr std::string_view pattern[] = {"sample", "(", "", ",", "samplerCoord", "(", "", ")", ")"};
    std::string_view sampler;
    size_t k = i;
    for (const std::string_view expected : pattern) {
        while (k < tokens.size() && (tokens[k].kind == TokenKind::Space || tokens[k].kind == TokenKind::Comment))
            ++k;
        if (k >= tokens.size() || tokens[k].inDirective)
            return std::nullopt;
        const std::string_view text = source.substr(tokens[k].offset, tokens[k].length);
        if (expected.empty()) {
            if (tokens[k].kind != TokenKind::Identifier || (!sampler.empty() && text != sampler))
                return std::nullopt;
            sampler = text;
        } else if (text != expected) {
            return std::nullopt;
        }
        ++k;
    }
    // Checked against the entry's parameters by name; a sampler that a helper function knows under
    // another name takes the general path through tkk_sample.
    const bool isSampler = std::any_of(parameters.begin(), parameters.end(), [&](const KernelParameter& p) {
        return p.kind == KernelParameter::Kind::Sampler && p.name == sampler;
    });
    return isSampler ? std::optional(std::make_pair(k, sampler)) : std::nullopt;
}

// Samplers and values advance separate counters, because the record keeps all values after the
// samplers' slots whatever the order of the signature. For (sampler a, float b, sampler c, vec2 d)
// in the separate program slot starts at 5, which gives tkk_sampler(0), tkk_v(5).x,
// tkk_sampler(1), tkk_v(6).xy.
std::string argumentOf(const KernelParameter& parameter, size_t& sampler, size_t& slot)
{
    const std::string value = "tkk_v(" + std::to_string(slot) + ")";
    switch (parameter.kind) {
    case KernelParameter::Kind::Sampler: return "tkk_sampler(" + std::to_string(sampler++) + ")";
    case KernelParameter::Kind::Float: ++slot; return value + ".x";
    case KernelParameter::Kind::Vec2: ++slot; return value + ".xy";
    case KernelParameter::Kind::Vec3: ++slot; return value + ".xyz";
    case KernelParameter::Kind::Vec4:
    case KernelParameter::Kind::Color: ++slot; return value;
    }
    return {};
}

} // namespace

std::string formatKernelDiagnostics(const std::vector<KernelDiagnostic>& diagnostics)
{
    std::string text;
    for (const KernelDiagnostic& d : diagnostics)
        text += "program_source:" + std::to_string(d.line) + ": error: " + d.message + "\n";
    return text;
}

// One slot for the output, two for each sampler and one for each other parameter. Two samplers and
// two values make 1 + 4 + 2 = 7, slots 0 to 6. This is the length of the separate program's
// record, not of the in-place one.
size_t KernelTranslation::recordLength() const { return 1 + 2 * samplerCount + parameters.size() - samplerCount; }

KernelTranslation translateKernel(std::string_view source)
{
    KernelTranslation out;
    // Tested before any scanning, so an oversized text costs nothing more. A text of exactly the
    // limit is accepted, and the shift by 20 turns bytes into megabytes of 1048576.
    if (source.size() > kKernelSourceLimit) {
        out.errors.push_back({1, "the kernel's text is longer than " + std::to_string(kKernelSourceLimit >> 20) +
                                     " MB (" + std::to_string(source.size()) + " bytes)"});
        return out;
    }
    // The bounds every shader text passes, on the language's stricter reading of characters; the
    // translation reads the text as written, the bounds as the compiler reads it (lines joined).
    std::vector<Token> tokens;
    // The tokens hold offsets into source rather than copies of the text, so source has to stay
    // valid until the body is built.
    gpu::SourceBoundsError refused;
    if (!gpu::tokenizeSource(source, true, tokens, refused)) {
        out.errors.push_back({refused.line, std::move(refused.message)});
        return out;
    }
    if (std::optional<gpu::SourceBoundsError> bounds = gpu::checkSourceBounds(source, nullptr, true)) {
        out.errors.push_back({bounds->line, std::move(bounds->message)});
        return out;
    }
    Signature signature;
    // Every failure up to here returns before any program text is set, which keeps glsl empty
    // whenever there are errors.
    if (!findSignature(source, tokens, signature, out.errors))
        return out;
    out.parameters = signature.parameters;
    out.entryLine = signature.line;
    out.samplerCount = size_t(std::count_if(out.parameters.begin(), out.parameters.end(), [](const KernelParameter& p) {
        return p.kind == KernelParameter::Kind::Sampler;
    }));

    std::string body;
    // Room for the growth that renaming brings; the string still grows by itself if an eighth is
    // too little.
    body.reserve(source.size() + source.size() / 8);
    // Spaces, comments and line breaks are tokens too and are copied unchanged, so the body keeps
    // the user's line count. Identifier tokens are renamed inside directives as well, or a macro
    // that uses float2 would expand to a word GLSL does not know.
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const std::string_view text = source.substr(t.offset, t.length);
        // A sampler read at its own coordinate: one texel where the pass reads pixel for pixel.
        if (t.kind == TokenKind::Identifier && text == "sample") {
            // Only the sampler's name survives from the matched call, and it needs translating
            // like any other word: a sampler called "input" is declared as tkk_input in the body.
            if (const auto match = sampleAtCoord(source, tokens, i, out.parameters)) {
                body += "tkk_sampleAtCoord(" + translatedWord(match->second) + ")";
                // The lines the call spanned, so that the user's numbering holds.
                const std::string_view spanned =
                    source.substr(t.offset, tokens[match->first - 1].offset + tokens[match->first - 1].length - t.offset);
                body.append(size_t(std::count(spanned.begin(), spanned.end(), '\n')), '\n');
                // Stops on the call's last token, since the loop's own increment then moves past
                // it.
                i = match->first - 1;
                continue;
            }
        }
        if (t.kind == TokenKind::Identifier)
            body += translatedWord(text);
        else
            body += text;
    }
    // The entry called on its own line, numbered as the signature's.
    std::string call = translatedWord(signature.name) + "(";
    // The two programs need separate argument lists because their values start at different slots:
    // after 1 + 2 * samplerCount entries in one record, after samplerCount extents in the other.
    // With two samplers the first value is tkk_v(5) in the first and tkk_v(2) in the second.
    std::string inPlaceCall = call;
    size_t sampler = 0, slot = 1 + 2 * out.samplerCount;
    for (size_t i = 0; i < out.parameters.size(); ++i)
        call += (i ? ", " : "") + argumentOf(out.parameters[i], sampler, slot);
    call += ")";
    sampler = 0;
    slot = out.samplerCount;
    for (size_t i = 0; i < out.parameters.size(); ++i)
        inPlaceCall += (i ? ", " : "") + argumentOf(out.parameters[i], sampler, slot);
    inPlaceCall += ")";
    // The record is copied first because tkk_v reads the copy, even in the test that follows; that
    // test makes invocations beyond the output's size write nothing. The position is a pixel
    // centre in image space: pixel 3 of an output starting at x = 100 is at 103.5. The line breaks
    // before #line end a comment the user's text may finish with, which would otherwise swallow
    // the directive.
    out.glsl = prelude(out.samplerCount, out.recordLength(), false) + body + "\n\n#line " +
               std::to_string(signature.line) +
               "\nvoid main() { tkk_recordHere = tkk_record.v; const ivec2 tkk_d = ivec2(gl_GlobalInvocationID.xy); "
               "if (any(greaterThanEqual(tkk_d, ivec2(tkk_v(0).zw)))) return; "
               "tkk_position = vec2(tkk_d) + tkk_v(0).xy + 0.5; imageStore(tkk_output, tkk_d, " +
               call + "); }\n";
    // The pass hands in the position and takes the colour back, so there is no size test and no
    // store. Its record must hold the samplers' extents followed by the values, in signature
    // order.
    out.inPlaceGlsl = prelude(out.samplerCount, out.recordLength(), true) + body + "\n\n#line " +
                      std::to_string(signature.line) +
                      "\nvec4 imfInline(vec2 position) { tkk_position = position; return " + inPlaceCall + "; }\n";
    return out;
}

} // namespace imf
