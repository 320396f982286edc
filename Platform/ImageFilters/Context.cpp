#include "ImageFilters/Context.h"

#include "ImageFilters/ImageStages.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/ImageKernel.h"
#include "GPU/Library.h"
#include "GPU/Texture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <variant>

namespace imf {

namespace {

// Texture indices of a generated pass: the destination at 0 (storage image 0), the inputs after.
constexpr uint32_t kPassDestinationIndex = 0;
constexpr uint32_t kPassFirstSourceIndex = 1;
constexpr uint64_t kIntermediateBytesPerPixel = 8; // RGBA16Float

bool rectContains(const Rect& outer, const Rect& inner)
{
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// A texture a step reads: given (texture) or made by an earlier step (intermediate index).
// Texel (i, j) is pixel (region.x + i, region.y + j) of its image. Neither: transparent.
struct PlannedSource {
    gpu::TexturePtr texture;
    int intermediate = -1;
    Region region;
    bool isEmpty() const { return !texture && intermediate < 0; }
};

// A node of a generated pass. mapping takes the pass's image space to the node's: a Point
// node's positions, a Leaf's texels.
struct FusedNode {
    enum class Kind { Zero, Leaf, Point, Inline };
    Kind kind = Kind::Zero;
    Transform mapping;
    size_t leaf = 0;
    const PointKernel* kernel = nullptr;
    std::vector<Parameter> parameters;
    std::vector<size_t> children;
    bool checkExtent = false;
    Rect extent;
    // Inline: the kernel's program, and per input its leaf (none: transparent) and the map of
    // the input's image space onto the leaf's texels.
    std::shared_ptr<const NeighbourhoodKernel::InlineProgram> program;
    std::vector<std::optional<size_t>> inputLeaves;
    std::vector<Transform> inputMappings;
};

struct PlannedPass {
    std::vector<FusedNode> nodes; // inputs before the nodes that read them; the root last
    std::vector<PlannedSource> leaves;
    Region region; // the pixels evaluated: thread (i, j) evaluates pixel (region.x + i, region.y + j)
    int target = -1; // an intermediate, or -1: the destination
    int64_t storeX = 0, storeY = 0; // thread (i, j) writes target texel (storeX + i, storeY + j)
};

struct PlannedKernel {
    const NeighbourhoodKernel* kernel = nullptr;
    std::vector<PlannedSource> inputs;
    Region region;
    int target = -1; // an intermediate, or -1: the destination
};

// A generated program: its text and what it reads. The record (imfRecord in the program) travels
// in the push constants when the device has room for it, else as inline bytes at buffer 0.
struct GeneratedPass {
    std::string shape;
    std::string source;
    std::vector<Parameter> record;
    bool pushed = false;
};

// The storage format of a destination, when a kernel may name it (writes without a format are
// slower on some drivers).
std::string passDestinationFormat(gpu::PixelFormat format)
{
    switch (format) {
    case gpu::PixelFormat::RGBA8Unorm: return "rgba8";
    case gpu::PixelFormat::RGBA16Float: return "rgba16f";
    case gpu::PixelFormat::RGBA32Float: return "rgba32f";
    default: return {};
    }
}

// Two integers carried as the bits of a parameter's x and y (floatBitsToInt reads them back),
// so that a pass adds them without converting floats per pixel.
Parameter integerParameter(int64_t x, int64_t y)
{
    const int32_t v[2] = {int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                          int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
    Parameter p{};
    std::memcpy(p.data(), v, sizeof v);
    return p;
}

GeneratedPass generatePass(const PlannedPass& pass, gpu::PixelFormat destinationFormat, size_t pushBytes)
{
    GeneratedPass out;
    const std::string format = passDestinationFormat(destinationFormat);
    out.shape = "[" + format + "]";
    out.record.push_back(makeParameter(double(pass.region.x) + 0.5, double(pass.region.y) + 0.5));
    std::string body;
    std::set<std::string> kernelNames;
    std::string declarations;
    std::string functions;
    std::set<std::string> seenDeclarations;
    std::string inlineText;
    const auto slot = [&](const Parameter& p) {
        out.record.push_back(p);
        return "imfRecord[" + std::to_string(out.record.size() - 1) + "]";
    };
    // The affine map of dp through two record slots.
    const auto mapped = [&](const Transform& t, double zw0, double zw1) {
        const std::string r0 = slot(makeParameter(t.a, t.c, t.tx, zw0));
        const std::string r1 = slot(makeParameter(t.b, t.d, t.ty, zw1));
        return std::make_pair("vec2(dot(" + r0 + ".xy, dp) + " + r0 + ".z, dot(" + r1 + ".xy, dp) + " + r1 + ".z)",
                              "vec2(" + r0 + ".w, " + r1 + ".w)");
    };
    // Where node i is evaluated: the pass's position, or its own mapped from it.
    const auto positionOf = [&](const FusedNode& node, size_t i) -> std::string {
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
                if (rectContains(Rect::make(0, 0, w, h), node.mapping.map(pass.region.rect()))) {
                    out.shape += "U" + index + ";";
                    // dp lies on pixel centres of a whole-pixel region, so an integral
                    // offset moves the thread's own integer position: the texel is d plus the
                    // region's origin and the offset, one integer pair for the whole pass.
                    const std::string r = slot(integerParameter(pass.region.x + int64_t(node.mapping.tx),
                                                                pass.region.y + int64_t(node.mapping.ty)));
                    body += "    const vec4 " + n + " = texelFetch(imfTexture" + index + ", d + floatBitsToInt(" + r +
                            ".xy), 0);\n";
                } else {
                    const std::string r = slot(makeParameter(node.mapping.tx, node.mapping.ty, w, h));
                    out.shape += "T" + index + ";";
                    body += "    const vec4 " + n + " = imfTexel" + index + "(ivec2(floor(dp + " + r +
                            ".xy)), ivec2(" + r + ".zw));\n";
                }
            } else {
                out.shape += "B" + index + ";";
                const auto [position, size] = mapped(node.mapping, w, h);
                body += "    const vec4 " + n + " = imfBilinear" + index + "(" + position + " - 0.5, ivec2(" + size +
                        "));\n";
            }
            break;
        }
        case FusedNode::Kind::Inline: {
            const NeighbourhoodKernel::InlineProgram& program = *node.program;
            const size_t base = out.record.size();
            out.record.insert(out.record.end(), program.record.begin(), program.record.end());
            out.shape += "I" + program.key + "@" + std::to_string(base) + "(";
            std::string sample, texel;
            for (size_t k = 0; k < node.inputLeaves.size(); ++k) {
                const std::optional<size_t>& leaf = node.inputLeaves[k];
                out.shape += leaf ? std::to_string(*leaf) + "," : "-,";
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
                    texel += c + "{ const vec2 dp = imfPassPosition; return " + texelOf + "(ivec2(floor(" + position +
                             ")), ivec2(" + size + ")); }\n";
                }
                // Bilinear between texel centres from exact weights, transparent beyond the
                // texture (a filtering sampler's weights are coarse: a read at a texel's centre
                // would mix in its neighbours).
                const auto [at, size] =
                    mapped(node.inputMappings[k], double(source.region.width), double(source.region.height));
                sample += c + "{ const vec2 dp = p; return imfBilinear" + std::to_string(*leaf) + "(" + at +
                          " - 0.5, ivec2(" + size + ")); }\n";
            }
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
            for (size_t child : node.children)
                out.shape += std::to_string(child) + ",";
            const std::string position = positionOf(node, i);
            std::string call = kernel.name + "(" + position;
            for (size_t child : node.children)
                call += ", n" + std::to_string(child);
            for (const Parameter& p : node.parameters)
                call += ", " + slot(p);
            call += ")";
            out.shape += ");";
            body += "    const vec4 " + n + " = " + bounded(node, position, call) + ";\n";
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
        storeAt = "d + floatBitsToInt(" + slot(integerParameter(pass.storeX, pass.storeY)) + ".xy)";
    }
    for (size_t i = 0; i < pass.leaves.size(); ++i) {
        const std::string index = std::to_string(i);
        const std::string name = "imfTexture" + index;
        textures += "TK_TEXTURE(" + std::to_string(kPassFirstSourceIndex + i) + ") uniform texture2D " + name + ";\n";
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

} // namespace

// Plans a render: the steps in the order they run, the intermediates they write.
class ContextPlanner {
public:
    ContextPlanner(Context& context, gpu::TexturePtr destination)
        : m_context(context), m_destination(std::move(destination))
    {
    }

    std::string error;
    std::vector<std::variant<PlannedPass, PlannedKernel>> steps;
    std::vector<Region> intermediates;

    bool failed() const { return !error.empty(); }

    // The final step: pixels of region (image space) into the destination. A closing
    // neighbourhood kernel that can write the destination's format does so itself.
    void planDestination(const Image& image, const Region& region)
    {
        const ImageNode& node = *image.node();
        if (node.kind == ImageNode::Kind::Neighbourhood && !inlinable(node) &&
            node.neighbourhood->encodesInto(m_destination->pixelFormat()) && rectContains(node.extent, region.rect())) {
            planKernel(node, region, true);
            return;
        }
        planPass(image, region, -1);
    }

    // Gives the image's pixels of needed in a texture: a given texture as it is, else made by
    // steps appended here. Transparent (empty) when the image covers nothing of it.
    PlannedSource produce(const Image& image, const Rect& needed)
    {
        const ImageNode& node = *image.node();
        const Rect want = needed.intersected(node.extent);
        if (want.isEmpty() || failed())
            return {};
        switch (node.kind) {
        case ImageNode::Kind::Empty: return {};
        case ImageNode::Kind::Texture: return textureSource(node.texture);
        case ImageNode::Kind::Neighbourhood: {
            const Region out = Region::covering(want);
            const int target = planKernel(node, out, false);
            return target < 0 ? PlannedSource{} : PlannedSource{nullptr, target, out};
        }
        case ImageNode::Kind::Point:
        case ImageNode::Kind::Transformed: {
            const Region out = Region::covering(want);
            const int target = newIntermediate(out);
            if (failed())
                return {};
            planPass(image, out, target);
            return {nullptr, target, out};
        }
        }
        return {};
    }

private:
    Context& m_context;
    gpu::TexturePtr m_destination;

    // The kernel's output region, after its inputs, into the destination or a new intermediate.
    // Its target (an intermediate, or -1: the destination), or -2 when nothing was planned (a
    // failure, or a kernel that draws nothing without inputs).
    int planKernel(const ImageNode& node, const Region& out, bool toDestination)
    {
        if (failed())
            return -2;
        // Refused before its inputs cost anything.
        if (std::string refusal; !node.neighbourhood->fitsDevice(*m_context.device(), refusal)) {
            error = node.neighbourhood->name() + ": " + refusal;
            return -2;
        }
        PlannedKernel step;
        step.kernel = node.neighbourhood.get();
        step.region = out;
        bool any = false;
        for (size_t i = 0; i < node.inputs.size(); ++i) {
            step.inputs.push_back(produce(node.inputs[i], node.neighbourhood->inputRegion(i, out).rect()));
            any = any || !step.inputs.back().isEmpty();
        }
        if (failed())
            return -2;
        if (!any && node.neighbourhood->transparentWithoutInputs()) {
            // Nothing to draw: a closing kernel still clears its pixels.
            if (toDestination)
                planPass(Image::empty(), out, -1);
            return -2;
        }
        step.target = toDestination ? -1 : newIntermediate(out);
        if (failed())
            return -2;
        const int target = step.target;
        steps.emplace_back(std::move(step));
        return target;
    }

    // The kernel's program when a generated pass may evaluate it in place.
    std::shared_ptr<const NeighbourhoodKernel::InlineProgram> inlinable(const ImageNode& node) const
    {
        auto program = node.neighbourhood->inlineProgram();
        return program && !m_context.m_programs.isRefused(program->key) ? program : nullptr;
    }

    // The texture under the image's transforms, with the map of its texel space onto the image's.
    static const ImageNode* transformedTexture(const Image& image, Transform& toImage)
    {
        toImage = {};
        const ImageNode* node = image.node().get();
        while (node->kind == ImageNode::Kind::Transformed) {
            toImage = toImage.after(node->transform);
            node = node->inputs.front().node().get();
        }
        return node->kind == ImageNode::Kind::Texture ? node : nullptr;
    }

    // The neighbourhood kernel evaluated in the pass, when it may be: a pass holds one, at
    // pixel centres, its inputs within the pass's textures. Its inputs are textures as they
    // stand, read through pixel-exact transforms, or rendered apart.
    std::optional<size_t> fuseInline(PlannedPass& pass, const ImageNode& node, const Transform& mapping,
                                     const Rect& needed, const Rect& want)
    {
        const auto program = inlinable(node);
        const size_t inputCount = node.inputs.size();
        if (!program || !mapping.isPixelExact() ||
            pass.leaves.size() + inputCount > Context::kMaxPassTextures)
            return std::nullopt;
        for (const FusedNode& other : pass.nodes)
            if (other.kind == FusedNode::Kind::Inline)
                return std::nullopt;
        FusedNode fused;
        fused.kind = FusedNode::Kind::Inline;
        fused.mapping = mapping;
        fused.program = program;
        const Region out = Region::covering(want);
        for (size_t i = 0; i < inputCount; ++i) {
            Transform toImage;
            PlannedSource source;
            Transform toTexels;
            if (const ImageNode* texture = transformedTexture(node.inputs[i], toImage);
                texture && toImage.isPixelExact()) {
                source = textureSource(texture->texture);
                toTexels = toImage.inverted();
            } else {
                source = produce(node.inputs[i], node.neighbourhood->inputRegion(i, out).rect());
                toTexels = Transform::translation(-double(source.region.x), -double(source.region.y));
            }
            if (failed())
                break;
            fused.inputMappings.push_back(toTexels);
            if (source.isEmpty()) {
                fused.inputLeaves.push_back(std::nullopt);
                continue;
            }
            fused.inputLeaves.push_back(pass.leaves.size());
            pass.leaves.push_back(source);
        }
        if (failed())
            return addNode(pass, {});
        const Rect extent = node.extent.isInfinite() ? node.extent : Region::covering(node.extent).rect();
        fused.checkExtent = !rectContains(extent, needed);
        fused.extent = extent;
        return addNode(pass, std::move(fused));
    }

    PlannedSource textureSource(const gpu::TexturePtr& texture)
    {
        if (texture->device() != m_context.device()) {
            error = "an input texture belongs to another device";
            return {};
        }
        if (texture == m_destination) {
            error = "the destination is one of the image's textures";
            return {};
        }
        if (texture->sampleCount() != 1 || !(texture->usage() & gpu::TextureUsageShaderRead)) {
            error = "an input texture cannot be read by kernels";
            return {};
        }
        return {texture, -1, Region{0, 0, int64_t(texture->width()), int64_t(texture->height())}};
    }

    int newIntermediate(const Region& region)
    {
        const uint64_t limit = m_context.device()->maxTextureDimension2D();
        if (uint64_t(region.width) > limit || uint64_t(region.height) > limit) {
            error = "an intermediate of " + std::to_string(region.width) + " x " + std::to_string(region.height) +
                    " pixels exceeds the device's textures";
            return -1;
        }
        uint64_t total = uint64_t(region.width) * uint64_t(region.height) * kIntermediateBytesPerPixel;
        for (const Region& r : intermediates)
            total += uint64_t(r.width) * uint64_t(r.height) * kIntermediateBytesPerPixel;
        if (total > m_context.memoryBudget()) {
            error = "the intermediates (" + std::to_string(total) + " bytes) exceed the memory budget of " +
                    std::to_string(m_context.memoryBudget()) + " bytes";
            return -1;
        }
        intermediates.push_back(region);
        return int(intermediates.size()) - 1;
    }

    // Textures a fused image reads at most (an upper bound).
    size_t fusedLeafCount(const Image& image) const
    {
        const ImageNode& node = *image.node();
        switch (node.kind) {
        case ImageNode::Kind::Empty: return 0;
        case ImageNode::Kind::Texture: return 1;
        case ImageNode::Kind::Neighbourhood: return inlinable(node) ? std::max<size_t>(1, node.inputs.size()) : 1;
        case ImageNode::Kind::Transformed: return fusedLeafCount(node.inputs.front());
        case ImageNode::Kind::Point: {
            size_t count = 0;
            for (const Image& input : node.inputs)
                count += fusedLeafCount(input);
            return count;
        }
        }
        return 0;
    }

    // A pass over region into the target, whose texel (storeX, storeY) is the region's origin.
    // Where a stage of the pass covers a small part of it, the pass is planned again per area:
    // inside the stage's area, and around it, where the stage is transparent and not evaluated.
    void planPass(const Image& image, const Region& region, int target, int64_t storeX = 0, int64_t storeY = 0,
                  int depth = 0)
    {
        const size_t stepMark = steps.size(), intermediateMark = intermediates.size();
        PlannedPass pass;
        pass.region = region;
        pass.target = target;
        pass.storeX = storeX;
        pass.storeY = storeY;
        fuse(pass, image, Transform{}, region.rect(), true);
        if (failed())
            return;
        if (depth < kMaxSplitDepth) {
            if (const std::optional<Region> inside = splitArea(pass)) {
                steps.erase(steps.begin() + std::ptrdiff_t(stepMark), steps.end());
                intermediates.resize(intermediateMark);
                for (const Region& area : areasAround(region, *inside)) {
                    planPass(image, area, target, storeX + area.x - region.x, storeY + area.y - region.y, depth + 1);
                    if (failed())
                        return;
                }
                return;
            }
        }
        steps.emplace_back(std::move(pass));
    }

    // Splitting stops at areas of areas; a pass of fewer pixels is not split.
    static constexpr int kMaxSplitDepth = 2;
    static constexpr int64_t kLeastSplitPixels = 256 * 256;

    // The pixels of the pass inside the area of its smallest bounded stage, when that stage
    // covers at most half of them.
    static std::optional<Region> splitArea(const PlannedPass& pass)
    {
        const int64_t total = pass.region.width * pass.region.height;
        if (total < kLeastSplitPixels)
            return std::nullopt;
        std::optional<Region> best;
        int64_t bestArea = total / 2 + 1;
        for (const FusedNode& node : pass.nodes) {
            if (!node.checkExtent || node.extent.isInfinite() || !node.mapping.isInvertible() ||
                (node.kind != FusedNode::Kind::Point && node.kind != FusedNode::Kind::Inline))
                continue;
            const Region inside =
                Region::covering(node.mapping.inverted().map(node.extent).intersected(pass.region.rect()));
            if (inside.isEmpty())
                continue;
            const int64_t area = inside.width * inside.height;
            if (area < bestArea) {
                best = inside;
                bestArea = area;
            }
        }
        return best;
    }

    // The region as the inside and the bands above, below, left and right of it.
    static std::vector<Region> areasAround(const Region& region, const Region& inside)
    {
        const int64_t x1 = region.x + region.width, y1 = region.y + region.height;
        const int64_t ix1 = inside.x + inside.width, iy1 = inside.y + inside.height;
        std::vector<Region> areas{inside,
                                  {region.x, region.y, region.width, inside.y - region.y},
                                  {region.x, iy1, region.width, y1 - iy1},
                                  {region.x, inside.y, inside.x - region.x, inside.height},
                                  {ix1, inside.y, x1 - ix1, inside.height}};
        std::erase_if(areas, [](const Region& r) { return r.isEmpty(); });
        return areas;
    }

    size_t addNode(PlannedPass& pass, FusedNode node)
    {
        pass.nodes.push_back(std::move(node));
        return pass.nodes.size() - 1;
    }

    size_t addLeaf(PlannedPass& pass, const PlannedSource& source, const Transform& mapping)
    {
        if (source.isEmpty())
            return addNode(pass, {});
        FusedNode leaf;
        leaf.kind = FusedNode::Kind::Leaf;
        // Pass space to the node's image space, then to the source's texels.
        leaf.mapping = Transform::translation(-double(source.region.x), -double(source.region.y)).after(mapping);
        leaf.leaf = pass.leaves.size();
        pass.leaves.push_back(source);
        return addNode(pass, std::move(leaf));
    }

    // Adds the image to the pass; mapping takes pass space to the image's space, needed is what
    // the pass evaluates, in the image's space.
    size_t fuse(PlannedPass& pass, const Image& image, const Transform& mapping, const Rect& needed, bool root = false)
    {
        const ImageNode& node = *image.node();
        const Rect want = needed.intersected(node.extent);
        if (want.isEmpty() || failed())
            return addNode(pass, {});
        switch (node.kind) {
        case ImageNode::Kind::Empty: return addNode(pass, {});
        case ImageNode::Kind::Texture: return addLeaf(pass, textureSource(node.texture), mapping);
        case ImageNode::Kind::Neighbourhood:
            if (const auto fused = fuseInline(pass, node, mapping, needed, want))
                return *fused;
            return addLeaf(pass, produce(image, want), mapping);
        case ImageNode::Kind::Transformed: {
            // The input is evaluated wherever the pass needs this image, inside its extent or
            // not: beyond it the input's own extent check makes it transparent.
            const Transform inverse = node.transform.inverted();
            return fuse(pass, node.inputs.front(), inverse.after(mapping), inverse.map(needed));
        }
        case ImageNode::Kind::Point: {
            // A subtree that would make the pass read too many textures is rendered apart.
            if (!root && pass.leaves.size() + fusedLeafCount(image) > Context::kMaxPassTextures)
                return addLeaf(pass, produce(image, want), mapping);
            FusedNode point;
            point.kind = FusedNode::Kind::Point;
            point.mapping = mapping;
            point.kernel = node.pointKernel.get();
            point.parameters = node.parameters;
            point.checkExtent = !rectContains(node.extent, needed);
            point.extent = node.extent;
            for (const Image& input : node.inputs)
                point.children.push_back(fuse(pass, input, mapping, want));
            return addNode(pass, std::move(point));
        }
        }
        return addNode(pass, {});
    }
};

Context::Context(gpu::DevicePtr device) : m_device(std::move(device)) {}

Context::Counters Context::counters() const
{
    Counters counters = m_counters;
    counters.programsKept = m_programs.size();
    return counters;
}

bool Context::render(const Image& image, const gpu::TexturePtr& texture, const gpu::CommandBufferPtr& commandBuffer,
                     const Rect& bounds, std::string* errorOut)
{
    std::string error;
    const auto fail = [&](std::string message) {
        if (errorOut)
            *errorOut = std::move(message);
        return false;
    };
    if (image.isNull())
        return fail("no image");
    if (!m_device || !commandBuffer || commandBuffer->device() != m_device)
        return fail("no command buffer of the context's device");
    if (!texture || texture->device() != m_device)
        return fail("no destination texture of the context's device");
    if (!(texture->usage() & gpu::TextureUsageShaderWrite) || texture->sampleCount() != 1)
        return fail("the destination texture cannot be written by kernels");
    if (bounds.isInfinite() || std::isnan(bounds.x0) || std::isnan(bounds.x1) || std::isnan(bounds.y0) ||
        std::isnan(bounds.y1))
        return fail("the bounds are not finite");
    const Region requested = Region::covering(bounds);
    const uint64_t limit = m_device->maxTextureDimension2D();
    if (uint64_t(std::max<int64_t>(requested.width, 0)) > limit || uint64_t(std::max<int64_t>(requested.height, 0)) > limit)
        return fail("the bounds exceed the device's textures");
    // Clipped to the texture: texel (x, y) is pixel (requested.x + x, requested.y + y).
    const Region region{requested.x, requested.y, std::min<int64_t>(requested.width, texture->width()),
                        std::min<int64_t>(requested.height, texture->height())};
    if (region.isEmpty())
        return true;
    m_programs.dropOrphans();

    // Every program and texture is had before anything is encoded. A kernel whose in-place
    // program does not compile (its names may clash with the pass's) is planned again apart.
    std::optional<ContextPlanner> planner;
    std::vector<GeneratedPass> generated;
    std::vector<gpu::ComputePipelineStatePtr> programs;
    for (bool planned = false; !planned;) {
        planner.emplace(*this, texture);
        planner->planDestination(image, region);
        if (planner->failed())
            return fail(planner->error);
        planned = true;
        generated.clear();
        programs.clear();
        for (const auto& step : planner->steps) {
            const auto* pass = std::get_if<PlannedPass>(&step);
            if (!pass)
                continue;
            const gpu::TexturePtr target = pass->target >= 0 ? nullptr : texture;
            generated.push_back(generatePass(*pass, target ? target->pixelFormat() : gpu::PixelFormat::RGBA16Float,
                                             gpu::ComputeCommandEncoder::pushConstantCapacity(*m_device)));
            gpu::ComputePipelineStatePtr program = m_programs.find(generated.back().shape);
            if (!program) {
                auto library = m_device->newLibraryWithSource(generated.back().source, "imf pass");
                auto function = library ? library.value()->newFunction("imfPass") : nullptr;
                auto made = function ? m_device->newComputePipelineState(function)
                                     : gpu::Result<gpu::ComputePipelineStatePtr>::failure(
                                           library ? std::string("no pass function") : library.error());
                const auto inlined = std::find_if(pass->nodes.begin(), pass->nodes.end(), [](const FusedNode& n) {
                    return n.kind == FusedNode::Kind::Inline;
                });
                if (!made) {
                    if (inlined == pass->nodes.end())
                        return fail("a generated pass does not compile: " + made.error());
                    m_programs.refuse(inlined->program->key, inlined->program->owner);
                    planned = false;
                    break;
                }
                program = made.value();
                std::vector<std::weak_ptr<const void>> owners;
                if (inlined != pass->nodes.end() && !inlined->program->owner.expired())
                    owners.push_back(inlined->program->owner);
                m_programs.insert(generated.back().shape, program, std::move(owners));
                ++m_counters.programsCompiled;
            }
            programs.push_back(program);
        }
    }
    std::vector<gpu::TexturePtr> intermediates;
    for (const Region& r : planner->intermediates) {
        intermediates.push_back(gpu::imagekernels::intermediateTexture(m_device, uint32_t(r.width), uint32_t(r.height), error));
        if (!intermediates.back())
            return fail("no intermediate texture: " + error);
        ++m_counters.intermediates;
    }
    const auto sourceTexture = [&](const PlannedSource& source) {
        return source.texture ? source.texture : source.intermediate >= 0 ? intermediates[size_t(source.intermediate)] : nullptr;
    };

    uint64_t passes = 0;
    size_t passIndex = 0;
    for (const auto& step : planner->steps) {
        if (const auto* kernelStep = std::get_if<PlannedKernel>(&step)) {
            std::vector<NeighbourhoodKernel::Source> inputs;
            for (const PlannedSource& input : kernelStep->inputs)
                inputs.push_back({sourceTexture(input), input.region});
            const gpu::TexturePtr target =
                kernelStep->target >= 0 ? intermediates[size_t(kernelStep->target)] : texture;
            if (!kernelStep->kernel->encode(commandBuffer, inputs, target, kernelStep->region, error))
                return fail(kernelStep->kernel->name() + ": " + error);
            ++passes;
            continue;
        }
        const PlannedPass& pass = std::get<PlannedPass>(step);
        const GeneratedPass& code = generated[passIndex];
        const gpu::ComputePipelineStatePtr& program = programs[passIndex];
        ++passIndex;
        const gpu::TexturePtr target = pass.target >= 0 ? intermediates[size_t(pass.target)] : texture;
        const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
        if (!encoder)
            return fail("no compute encoder");
        encoder->setLabel("imfPass");
        encoder->setComputePipelineState(program);
        encoder->setTexture(target, kPassDestinationIndex);
        for (size_t i = 0; i < pass.leaves.size(); ++i)
            encoder->setTexture(sourceTexture(pass.leaves[i]), uint32_t(kPassFirstSourceIndex + i));
        const size_t recordBytes = code.record.size() * sizeof(Parameter);
        bool recorded = true;
        if (code.pushed)
            recorded = encoder->setPushConstants(code.record.data(), recordBytes);
        else
            encoder->setBytes(code.record.data(), recordBytes, 0);
        const uint64_t skipped = encoder->skippedDispatches();
        if (recorded)
            encoder->dispatchThreads({uint32_t(pass.region.width), uint32_t(pass.region.height), 1},
                                     gpu::imagekernels::kThreadgroupSize);
        encoder->endEncoding();
        if (!recorded || encoder->skippedDispatches() != skipped)
            return fail("a generated pass could not be dispatched");
        ++passes;
    }
    ++m_counters.renders;
    m_counters.passes += passes;
    m_counters.lastRenderPasses = passes;
    return true;
}

} // namespace imf
