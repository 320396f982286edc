/*
 * Turns a planned pass into the text of a GLSL compute program and the record of vec4 parameters
 * that the program reads. generatePass walks the nodes in order; children stand before their
 * parents, so a node's line can name the constants (n and an index) of the nodes it reads. Numbers
 * such as offsets, sizes and kernel parameters go into the record, while choices that alter the
 * text are spelled into the shape as letters and indices, so that passes of one shape can share a
 * program. The record is filled by the node loop and then by the store offset, and its length is
 * taken after the last slot.
 */
#include "ImageFilters/ContextPassGenerator.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace imf {

namespace {

// The storage format of a destination, when a kernel may name it (writes without a format are
// slower on some drivers).
std::string passDestinationFormat(gpu::PixelFormat format)
{
    switch (format) {
    case gpu::PixelFormat::RGBA8Unorm: return "rgba8";
    case gpu::PixelFormat::RGBA16Float: return "rgba16f";
    case gpu::PixelFormat::RGBA32Float: return "rgba32f";
    // With no name the image is declared without a format qualifier. The shape takes this string
    // and not the pixel format, so destinations of the remaining formats share one program per
    // chain of nodes.
    default: return {};
    }
}

// Two integers carried as the bits of a parameter's x and y (floatBitsToInt reads them back),
// so that a pass adds them without converting floats per pixel.
Parameter integerParameter(int64_t x, int64_t y)
{
    // Clamped before the narrowing cast, which would otherwise wrap a far offset round to an
    // unrelated texel.
    const int32_t v[2] = {int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                          int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
    Parameter p{};
    // The bits are copied, not the values: the integer 3 becomes a float whose bit pattern is 3,
    // and no longer reads as 3.0. Such a slot must reach the program without arithmetic or
    // conversion on the way. Its z and w stay zero.
    std::memcpy(p.data(), v, sizeof v);
    return p;
}

} // namespace

GeneratedPass generatePass(const PlannedPass& pass, gpu::PixelFormat destinationFormat, size_t pushBytes)
{
    GeneratedPass out;
    const std::string format = passDestinationFormat(destinationFormat);
    out.shape = "[" + format + "]";
    // Slot 0 is the centre of the region's first pixel. Thread d adds it to get dp: with the
    // region at x = 100, thread 5 evaluates 105.5.
    out.record.push_back(makeParameter(double(pass.region.x) + 0.5, double(pass.region.y) + 0.5));
    std::string body;
    std::set<std::string> kernelNames;
    std::string declarations;
    std::string functions;
    std::set<std::string> seenDeclarations;
    std::string inlineText;
    // Appends a parameter and returns the expression that reads it. The slot number is written
    // into the text as a literal, so two passes of equal shape must call this the same number of
    // times in the same order; a call made under a condition needs a mark in the shape.
    const auto slot = [&](const Parameter& p) {
        out.record.push_back(p);
        return "imfRecord[" + std::to_string(out.record.size() - 1) + "]";
    };
    // The affine map of dp through two record slots.
    const auto mapped = [&](const Transform& t, double zw0, double zw1) {
        // Each slot holds one row of the map, so x becomes a*x + c*y + tx: with a = 0.5, c = 0 and
        // tx = 3, the position 4.5 maps to 5.25. The spare w components carry a size for callers
        // that need one. The text names dp literally, which lets a caller map another point by
        // declaring its own dp in an inner scope.
        const std::string r0 = slot(makeParameter(t.a, t.c, t.tx, zw0));
        const std::string r1 = slot(makeParameter(t.b, t.d, t.ty, zw1));
        return std::make_pair("vec2(dot(" + r0 + ".xy, dp) + " + r0 + ".z, dot(" + r1 + ".xy, dp) + " + r1 + ".z)",
                              "vec2(" + r0 + ".w, " + r1 + ".w)");
    };
    // Where node i is evaluated: the pass's position, or its own mapped from it.
    const auto positionOf = [&](const FusedNode& node, size_t i) -> std::string {
        // An identity costs neither a slot nor a line of text, hence the mark in the shape for the
        // other case only.
        if (node.mapping.isIdentity())
            return "dp";
        out.shape += "A";
        const std::string position = "p" + std::to_string(i);
        body += "    const vec2 " + position + " = " + mapped(node.mapping, 0, 0).first + ";\n";
        return position;
    };
    // The call, transparent beyond the node's extent where the pass reaches beyond it.
    const auto bounded = [&](const FusedNode& node, const std::string& position, const std::string& call) {
        if (!node.checkExtent)
            return call;
        out.shape += "E";
        // The test is half open, matching pixel centres: with x from 0 to 10, the centre 9.5 is
        // inside and 10.5 is not. The call stands in a conditional expression, so the kernel is
        // not run for positions outside.
        const std::string r = slot(makeParameter(node.extent.x0, node.extent.y0, node.extent.x1, node.extent.y1));
        return "all(greaterThanEqual(" + position + ", " + r + ".xy)) && all(lessThan(" + position + ", " + r +
               ".zw)) ? " + call + " : vec4(0.0)";
    };
    for (size_t i = 0; i < pass.nodes.size(); ++i) {
        const FusedNode& node = pass.nodes[i];
        const std::string n = "n" + std::to_string(i);
        switch (node.kind) {
        case FusedNode::Kind::Zero:
            out.shape += "Z;";
            body += "    const vec4 " + n + " = vec4(0.0);\n";
            break;
        case FusedNode::Kind::Leaf: {
            const PlannedSource& leaf = pass.leaves[node.leaf];
            const double w = double(leaf.region.width), h = double(leaf.region.height);
            const std::string index = std::to_string(node.leaf);
            if (node.mapping.isIntegralTranslation()) {
                // Texels that the whole pass finds inside the texture are read unchecked.
                if (planRectContains(Rect::make(0, 0, w, h), node.mapping.map(pass.region.rect()))) {
                    // The containment test takes the whole pass region, not just the part a parent
                    // needs, because each thread in the grid runs this fetch even where a parent's
                    // extent check then drops the value.
                    out.shape += "U" + index + ";";
                    // dp lies on pixel centres of a whole-pixel region, so an integral
                    // offset moves the thread's own integer position: the texel is d plus the
                    // region's origin and the offset, one integer pair for the whole pass.
                    const std::string r = slot(integerParameter(pass.region.x + int64_t(node.mapping.tx),
                                                                pass.region.y + int64_t(node.mapping.ty)));
                    body += "    const vec4 " + n + " = texelFetch(imfTexture" + index + ", d + floatBitsToInt(" + r +
                            ".xy), 0);\n";
                } else {
                    // Part of the pass falls outside the texture, so the read goes through the
                    // helper that compares the texel with the size in z and w and returns
                    // transparent beyond it.
                    const std::string r = slot(makeParameter(node.mapping.tx, node.mapping.ty, w, h));
                    out.shape += "T" + index + ";";
                    body += "    const vec4 " + n + " = imfTexel" + index + "(ivec2(floor(dp + " + r +
                            ".xy)), ivec2(" + r + ".zw));\n";
                }
            } else {
                out.shape += "B" + index + ";";
                const auto [position, size] = mapped(node.mapping, w, h);
                // Taking off 0.5 puts texel centres on whole numbers, as the helper expects:
                // position 3.25 becomes 2.75, which blends a quarter of texel 2 with three
                // quarters of texel 3.
                body += "    const vec4 " + n + " = imfBilinear" + index + "(" + position + " - 0.5, ivec2(" + size +
                        "));\n";
            }
            break;
        }
        case FusedNode::Kind::Inline: {
            const NeighbourhoodKernel::InlineProgram& program = *node.program;
            // The kernel's own parameters are copied as one unbroken run, which its text indexes
            // from base. The base is a literal in the program, so it belongs to the shape beside
            // the kernel's key: the same kernel behind a different number of slots needs another
            // text.
            const size_t base = out.record.size();
            out.record.insert(out.record.end(), program.record.begin(), program.record.end());
            out.shape += "I" + program.key + "@" + std::to_string(base) + "(";
            std::string sample, texel;
            for (size_t k = 0; k < node.inputLeaves.size(); ++k) {
                const std::optional<size_t>& leaf = node.inputLeaves[k];
                out.shape += leaf ? std::to_string(*leaf) + "," : "-,";
                // An input without a leaf gets no case and falls through to the transparent return
                // after the switch. The case labels count the kernel's inputs, while the helper
                // names count the pass's leaves, so the two numbers may differ.
                if (!leaf)
                    continue;
                const PlannedSource& source = pass.leaves[*leaf];
                const std::string c = "    case " + std::to_string(k) + ": ";
                // The pass's pixel straight to the input's texel: whole-pixel moves in integers.
                const Transform here = node.inputMappings[k].after(node.mapping);
                const std::string texelOf = "imfTexel" + std::to_string(*leaf);
                if (here.isIntegralTranslation()) {
                    out.shape += "i";
                    const std::string r = slot(makeParameter(here.tx, here.ty, double(source.region.width),
                                                             double(source.region.height)));
                    texel += c + "return " + texelOf + "(imfPassPixel + ivec2(" + r + ".xy), ivec2(" + r + ".zw));\n";
                } else {
                    const auto [position, size] =
                        mapped(here, double(source.region.width), double(source.region.height));
                    // The inner dp hides the outer name, so that the mapped text applies to the
                    // position main stored for this thread.
                    texel += c + "{ const vec2 dp = imfPassPosition; return " + texelOf + "(ivec2(floor(" + position +
                             ")), ivec2(" + size + ")); }\n";
                }
                // Bilinear between texel centres from exact weights, transparent beyond the
                // texture (a filtering sampler's weights are coarse: a read at a texel's centre
                // would mix in its neighbours).
                const auto [at, size] =
                    mapped(node.inputMappings[k], double(source.region.width), double(source.region.height));
                // Here the map starts from the kernel's own image space and leaves out the node's
                // mapping, because the kernel passes p in that space.
                sample += c + "{ const vec2 dp = p; return imfBilinear" + std::to_string(*leaf) + "(" + at +
                          " - 0.5, ivec2(" + size + ")); }\n";
            }
            // Assigned, not appended: the macro and the helper functions have fixed names, so a
            // program can hold one in-place kernel. ContextPlanner::fuseInline keeps to that by
            // turning down a second one.
            inlineText = "#define imfInlineRecord(k) imfRecord[" + std::to_string(base) + " + (k)]\n"
                         "vec4 imfInputSample(int i, vec2 p)\n{\n    switch (i) {\n" + sample +
                         "    }\n    return vec4(0.0);\n}\n"
                         "ivec2 imfPassPixel;\nvec2 imfPassPosition;\n"
                         "vec4 imfInputTexelHere(int i)\n{\n    switch (i) {\n" + texel +
                         "    }\n    return vec4(0.0);\n}\n" + program.source + "\n";
            const std::string position = positionOf(node, i);
            const std::string call = "imfInline(" + position + ")";
            out.shape += ");";
            body += "    const vec4 " + n + " = " + bounded(node, position, call) + ";\n";
            break;
        }
        case FusedNode::Kind::Point: {
            const PointKernel& kernel = *node.kernel;
            out.shape += "P" + kernel.name + "(";
            // Child indices are part of the shape because the call names them: the same kernels
            // wired in another order make another program.
            for (size_t child : node.children)
                out.shape += std::to_string(child) + ",";
            const std::string position = positionOf(node, i);
            std::string call = kernel.name + "(" + position;
            for (size_t child : node.children)
                call += ", n" + std::to_string(child);
            // Parameters take their slots after the mapping's and before the extent's, which
            // bounded adds below.
            for (const Parameter& p : node.parameters)
                call += ", " + slot(p);
            call += ")";
            out.shape += ");";
            body += "    const vec4 " + n + " = " + bounded(node, position, call) + ";\n";
            // A kernel used several times in the pass has its function written once, since
            // defining it again would not compile. Declarations are compared by their text, so
            // kernels that share a block also get it once.
            if (kernelNames.insert(kernel.name).second) {
                if (!kernel.declarations.empty() && seenDeclarations.insert(kernel.declarations).second)
                    declarations += kernel.declarations + "\n";
                if (!kernel.function.empty())
                    functions += kernel.function + "\n";
            }
            break;
        }
        }
    }
    std::string textures;
    std::string storeAt = "d";
    if (pass.storeX || pass.storeY) {
        out.shape += "O";
        // Needed when the pass covers one area of a split region: thread 0 of an area that begins
        // 40 pixels into its target must write texel 40, while dp still comes from the region's
        // own origin.
        storeAt = "d + floatBitsToInt(" + slot(integerParameter(pass.storeX, pass.storeY)) + ".xy)";
    }
    for (size_t i = 0; i < pass.leaves.size(); ++i) {
        const std::string index = std::to_string(i);
        const std::string name = "imfTexture" + index;
        textures += "TK_TEXTURE(" + std::to_string(kPassFirstSourceIndex + i) + ") uniform texture2D " + name + ";\n";
        // Texels outside the size count as transparent, so the bilinear helper built on this one
        // fades to nothing across the texture's edge instead of repeating the border texel.
        textures += "vec4 imfTexel" + index + "(ivec2 q, ivec2 size)\n{\n    return all(greaterThanEqual(q, ivec2(0))) && "
                    "all(lessThan(q, size)) ? texelFetch(" + name + ", q, 0) : vec4(0.0);\n}\n";
        textures += "vec4 imfBilinear" + index + "(vec2 s, ivec2 size)\n{\n    const vec2 b = floor(s);\n"
                    "    const vec2 f = s - b;\n    const ivec2 i = ivec2(b);\n"
                    "    return mix(mix(imfTexel" + index + "(i, size), imfTexel" + index + "(i + ivec2(1, 0), size), f.x),\n"
                    "               mix(imfTexel" + index + "(i + ivec2(0, 1), size), imfTexel" + index +
                    "(i + ivec2(1, 1), size), f.x), f.y);\n}\n";
    }
    // Sized by the shape: reads need no check of the record's length.
    const std::string recordLength = std::to_string(out.record.size());
    // A slot is a vec4 of 16 bytes, so 128 bytes of push constants hold a record of eight slots
    // and a ninth moves the whole record to the buffer.
    out.pushed = out.record.size() * sizeof(Parameter) <= pushBytes;
    out.shape += out.pushed ? "K" : "S";
    // Texels are fetched without a sampler. The record is copied into imfRecord before any
    // branch: reads under a branch cost a load per thread on some drivers.
    const std::string record = std::string("#extension GL_EXT_samplerless_texture_functions : require\n") +
        (out.pushed ? "#define TK_KERNEL_PUSH_CONSTANTS vec4 imfPushedRecord[" + recordLength + "];\n"
                     "#include \"tkBindings.glsl\"\n#define imfRecordIn tkPush.imfPushedRecord\n"
                   : "#include \"tkBindings.glsl\"\n"
                     "TK_KERNEL_BUFFER(0) readonly buffer ImfPassBlock { vec4 imfRecordIn[" + recordLength + "]; };\n") +
        "vec4 imfRecord[" + recordLength + "];\n";
    // The pieces are joined in the order they depend on each other: the record first, then kernel
    // declarations and functions, then the texture helpers, then the in-place kernel that calls
    // them. In main, the origin is the floor of slot 0, which undoes the half pixel for negative
    // regions too: -3 is stored as -2.5 and floors to -3. The two imfPass globals must be set
    // before the body runs. The value stored is the last node's, so the pass needs at least one
    // node, with its root at the end.
    out.source = record + declarations + functions + textures + inlineText +
                 "layout(set = 0, binding = " + std::to_string(24 + kPassDestinationIndex) +
                 (format.empty() ? std::string() : ", " + format) + ") writeonly uniform image2D imfDestination;\n"
                 "#pragma function kernel imfPass\n"
                 "TK_KERNEL_LAYOUT;\n"
                 "void main()\n{\n"
                 "    imfRecord = imfRecordIn;\n"
                 "    const ivec2 d = ivec2(gl_GlobalInvocationID.xy);\n"
                 "    if (any(greaterThanEqual(uvec2(d), tkGridSize().xy)))\n        return;\n"
                 "    const ivec2 imfOrigin = ivec2(floor(imfRecord[0].xy));\n"
                 "    const vec2 dp = vec2(d) + imfRecord[0].xy;\n" +
                 (inlineText.empty() ? std::string() : "    imfPassPixel = d + imfOrigin;\n    imfPassPosition = dp;\n") +
                 body + "    imageStore(imfDestination, " + storeAt + ", n" + std::to_string(pass.nodes.size() - 1) + ");\n}\n";
    return out;
}

} // namespace imf
