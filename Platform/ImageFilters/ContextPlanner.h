// What the filter context plans for a render: the steps (generated passes and neighbourhood
// kernels) in the order they run, and the intermediates they write. ContextPlanner makes them from
// an image's recipe, generatePass (ContextPassGenerator.h) writes a pass's program and
// Context::render encodes them. Internal to the context.
#pragma once

#include "ImageFilters/Context.h"
#include "ImageFilters/Image.h"
#include "ImageFilters/ImageStages.h"

#include "GPU/Types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace imf {

// Texture indices of a generated pass: the destination at 0 (storage image 0), the inputs after.
inline constexpr uint32_t kPassDestinationIndex = 0;
inline constexpr uint32_t kPassFirstSourceIndex = 1;
inline constexpr uint64_t kIntermediateBytesPerPixel = 8; // RGBA16Float

inline bool planRectContains(const Rect& outer, const Rect& inner)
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
    void planDestination(const Image& image, const Region& region);

    // Gives the image's pixels of needed in a texture: a given texture as it is, else made by
    // steps appended here. Transparent (empty) when the image covers nothing of it.
    PlannedSource produce(const Image& image, const Rect& needed);

private:
    Context& m_context;
    gpu::TexturePtr m_destination;

    // The kernel's output region, after its inputs, into the destination or a new intermediate.
    // Its target (an intermediate, or -1: the destination), or -2 when nothing was planned (a
    // failure, or a kernel that draws nothing without inputs).
    int planKernel(const ImageNode& node, const Region& out, bool toDestination);

    // The kernel's program when a generated pass may evaluate it in place.
    std::shared_ptr<const NeighbourhoodKernel::InlineProgram> inlinable(const ImageNode& node) const;

    // The texture under the image's transforms, with the map of its texel space onto the image's.
    static const ImageNode* transformedTexture(const Image& image, Transform& toImage);

    // The neighbourhood kernel evaluated in the pass, when it may be: a pass holds one, at
    // pixel centres, its inputs within the pass's textures. Its inputs are textures as they
    // stand, read through pixel-exact transforms, or rendered apart.
    std::optional<size_t> fuseInline(PlannedPass& pass, const ImageNode& node, const Transform& mapping,
                                     const Rect& needed, const Rect& want);

    PlannedSource textureSource(const gpu::TexturePtr& texture);

    int newIntermediate(const Region& region);

    // Textures a fused image reads at most (an upper bound).
    size_t fusedLeafCount(const Image& image) const;

    // A pass over region into the target, whose texel (storeX, storeY) is the region's origin.
    // Where a stage of the pass covers a small part of it, the pass is planned again per area:
    // inside the stage's area, and around it, where the stage is transparent and not evaluated.
    void planPass(const Image& image, const Region& region, int target, int64_t storeX = 0, int64_t storeY = 0,
                  int depth = 0);

    // Splitting stops at areas of areas; a pass of fewer pixels is not split.
    static constexpr int kMaxSplitDepth = 2;
    static constexpr int64_t kLeastSplitPixels = 256 * 256;

    // The pixels of the pass inside the area of its smallest bounded stage, when that stage
    // covers at most half of them.
    static std::optional<Region> splitArea(const PlannedPass& pass);

    // The region as the inside and the bands above, below, left and right of it.
    static std::vector<Region> areasAround(const Region& region, const Region& inside);

    size_t addNode(PlannedPass& pass, FusedNode node);

    size_t addLeaf(PlannedPass& pass, const PlannedSource& source, const Transform& mapping);

    // Adds the image to the pass; mapping takes pass space to the image's space, needed is what
    // the pass evaluates, in the image's space.
    size_t fuse(PlannedPass& pass, const Image& image, const Transform& mapping, const Rect& needed, bool root = false);
};

} // namespace imf
