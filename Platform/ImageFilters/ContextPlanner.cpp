/*
 * Plans a render by walking an image's recipe from its output back to its textures.
 * planDestination starts the walk; fuse folds nodes into one pass, and where something cannot be
 * folded, produce makes it a texture through steps of its own, by way of planKernel or a nested
 * planPass. Steps for inputs are appended before the step that reads them, so the list is already
 * in running order. All methods share the error string: once it is set, empty sources and
 * transparent nodes are returned merely to unwind, so callers must test failed() before they trust
 * a result.
 */
#include "ImageFilters/ContextPlanner.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <algorithm>

namespace imf {

void ContextPlanner::planDestination(const Image& image, const Region& region)
{
    const ImageNode& node = *image.node();
    // The kernel may write the destination itself only if its extent contains the whole region.
    // Otherwise the pixels beyond the extent must become transparent, which the generated pass
    // does. A kernel that can run in place also goes to the pass, which saves an intermediate.
    if (node.kind == ImageNode::Kind::Neighbourhood && !inlinable(node) &&
        node.neighbourhood->encodesInto(m_destination->pixelFormat()) && planRectContains(node.extent, region.rect())) {
        planKernel(node, region, true);
        return;
    }
    planPass(image, region, -1);
}

PlannedSource ContextPlanner::produce(const Image& image, const Rect& needed)
{
    const ImageNode& node = *image.node();
    const Rect want = needed.intersected(node.extent);
    if (want.isEmpty() || failed())
        return {};
    switch (node.kind) {
    case ImageNode::Kind::Empty: return {};
    // The whole texture is handed over, whatever part is needed, and no step is planned. Callers
    // find their pixels through the returned region.
    case ImageNode::Kind::Texture: return textureSource(node.texture);
    case ImageNode::Kind::Neighbourhood: {
        const Region out = Region::covering(want);
        const int target = planKernel(node, out, false);
        return target < 0 ? PlannedSource{} : PlannedSource{nullptr, target, out};
    }
    case ImageNode::Kind::Point:
    case ImageNode::Kind::Transformed: {
        const Region out = Region::covering(want);
        // Reserved before the pass is planned, so that planPass, which may drop the intermediates
        // of a first attempt, takes its mark after this one and leaves it in place.
        const int target = newIntermediate(out);
        if (failed())
            return {};
        planPass(image, out, target);
        return {nullptr, target, out};
    }
    }
    return {};
}

int ContextPlanner::planKernel(const ImageNode& node, const Region& out, bool toDestination)
{
    if (failed())
        return -2;
    // Refused before its inputs cost anything.
    if (std::string refusal; !node.neighbourhood->fitsDevice(*m_context.device(), refusal)) {
        error = node.neighbourhood->name() + ": " + refusal;
        return -2;
    }
    PlannedKernel step;
    // A plain pointer into the image's recipe: the image must outlive the planned steps.
    step.kernel = node.neighbourhood.get();
    step.region = out;
    bool any = false;
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        // Transparent inputs are kept as empty sources, so that position i still means the
        // kernel's input i.
        step.inputs.push_back(produce(node.inputs[i], node.neighbourhood->inputRegion(i, out).rect()));
        any = any || !step.inputs.back().isEmpty();
    }
    // A failed input looks just like a transparent one, so this test has to come before the one on
    // any.
    if (failed())
        return -2;
    if (!any && node.neighbourhood->transparentWithoutInputs()) {
        // Nothing to draw: a closing kernel still clears its pixels.
        if (toDestination)
            planPass(Image::empty(), out, -1);
        // No error is set here: produce turns the negative target into an empty source, which its
        // readers treat as transparent.
        return -2;
    }
    step.target = toDestination ? -1 : newIntermediate(out);
    if (failed())
        return -2;
    const int target = step.target;
    steps.emplace_back(std::move(step));
    return target;
}

std::shared_ptr<const NeighbourhoodKernel::InlineProgram> ContextPlanner::inlinable(const ImageNode& node) const
{
    auto program = node.neighbourhood->inlineProgram();
    return program && !m_context.m_programs.isRefused(program->key) ? program : nullptr;
}

const ImageNode* ContextPlanner::transformedTexture(const Image& image, Transform& toImage)
{
    toImage = {};
    const ImageNode* node = image.node().get();
    while (node->kind == ImageNode::Kind::Transformed) {
        // Walking inward, each deeper transform is applied first. With an outer shift of 10 around
        // an inner scale of 2, texel position 3 goes to 6 and then to 16.
        toImage = toImage.after(node->transform);
        node = node->inputs.front().node().get();
    }
    return node->kind == ImageNode::Kind::Texture ? node : nullptr;
}

std::optional<size_t> ContextPlanner::fuseInline(PlannedPass& pass, const ImageNode& node, const Transform& mapping,
                                 const Rect& needed, const Rect& want)
{
    const auto program = inlinable(node);
    const size_t inputCount = node.inputs.size();
    // These tests come before the pass is touched, so that on nullopt the caller can still render
    // the kernel apart. Each input is counted as one texture: with six leaves taken, a kernel of
    // three inputs would make nine, above the limit of eight.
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
            // An intermediate holds just its region, so its origin is taken off: with the region
            // at x = -4, pixel -4 is texel 0.
            toTexels = Transform::translation(-double(source.region.x), -double(source.region.y));
        }
        if (failed())
            break;
        // Pushed for transparent inputs as well, to keep this list and inputLeaves in step with
        // the kernel's inputs.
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
    // Rounded outward to whole pixels, as produce does when the kernel is rendered apart, so that
    // both ways cover the same pixels. An infinite extent has no whole-pixel region and is kept.
    const Rect extent = node.extent.isInfinite() ? node.extent : Region::covering(node.extent).rect();
    fused.checkExtent = !planRectContains(extent, needed);
    fused.extent = extent;
    return addNode(pass, std::move(fused));
}

PlannedSource ContextPlanner::textureSource(const gpu::TexturePtr& texture)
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

int ContextPlanner::newIntermediate(const Region& region)
{
    const uint64_t limit = m_context.device()->maxTextureDimension2D();
    if (uint64_t(region.width) > limit || uint64_t(region.height) > limit) {
        error = "an intermediate of " + std::to_string(region.width) + " x " + std::to_string(region.height) +
                " pixels exceeds the device's textures";
        // The value -1 also stands for the destination as a target, so callers tell a failure by
        // failed() and not by the number.
        return -1;
    }
    // Counts the intermediates as if all were held at once. One of 4096 x 4096 takes 128 MiB, so
    // four just fill the default budget of 512 MiB and a fifth is refused.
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

size_t ContextPlanner::fusedLeafCount(const Image& image) const
{
    const ImageNode& node = *image.node();
    switch (node.kind) {
    case ImageNode::Kind::Empty: return 0;
    case ImageNode::Kind::Texture: return 1;
    // Covers both outcomes: evaluated in place the kernel reads up to one texture per input,
    // rendered apart it is a single texture.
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

void ContextPlanner::planPass(const Image& image, const Region& region, int target, int64_t storeX, int64_t storeY,
                              int depth)
{
    const size_t stepMark = steps.size(), intermediateMark = intermediates.size();
    PlannedPass pass;
    pass.region = region;
    pass.target = target;
    pass.storeX = storeX;
    pass.storeY = storeY;
    // The whole region is planned first, because the extents that decide a split are known only
    // once the nodes exist.
    fuse(pass, image, Transform{}, region.rect(), true);
    if (failed())
        return;
    if (depth < kMaxSplitDepth) {
        if (const std::optional<Region> inside = splitArea(pass)) {
            // Drops the steps and intermediates that the whole-region attempt added for its
            // inputs. Left in place, they would run for nothing and count against the memory
            // budget of the areas planned next.
            steps.erase(steps.begin() + std::ptrdiff_t(stepMark), steps.end());
            intermediates.resize(intermediateMark);
            for (const Region& area : areasAround(region, *inside)) {
                // The areas share one target, each at its own offset: an area at x = 140 of a
                // region at x = 100 stores from texel 40 on. With up to five areas per split and
                // two levels of splitting, one region ends in at most 25 passes.
                planPass(image, area, target, storeX + area.x - region.x, storeY + area.y - region.y, depth + 1);
                if (failed())
                    return;
            }
            return;
        }
    }
    steps.emplace_back(std::move(pass));
}

std::optional<Region> ContextPlanner::splitArea(const PlannedPass& pass)
{
    const int64_t total = pass.region.width * pass.region.height;
    if (total < kLeastSplitPixels)
        return std::nullopt;
    std::optional<Region> best;
    // One more than half, as the comparison below is strict: of 1,000,000 pixels a stage of
    // 500,000 still qualifies. After that a stage must be smaller than the best so far. The inside
    // area is not split again for the same stage, which then fills it.
    int64_t bestArea = total / 2 + 1;
    for (const FusedNode& node : pass.nodes) {
        if (!node.checkExtent || node.extent.isInfinite() || !node.mapping.isInvertible() ||
            (node.kind != FusedNode::Kind::Point && node.kind != FusedNode::Kind::Inline))
            continue;
        // The extent is brought back into pass space and rounded outward, so that pixels the stage
        // touches in part belong to the inside.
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

std::vector<Region> ContextPlanner::areasAround(const Region& region, const Region& inside)
{
    const int64_t x1 = region.x + region.width, y1 = region.y + region.height;
    const int64_t ix1 = inside.x + inside.width, iy1 = inside.y + inside.height;
    // The bands above and below take the full width, those at the sides only the height of the
    // inside, so no pixel is written twice. For a 100 x 100 region with a 40 x 10 inside at (20,
    // 30), the areas hold 400, 3000, 6000, 200 and 400 pixels, 10,000 in all. The inside must lie
    // within the region.
    std::vector<Region> areas{inside,
                              {region.x, region.y, region.width, inside.y - region.y},
                              {region.x, iy1, region.width, y1 - iy1},
                              {region.x, inside.y, inside.x - region.x, inside.height},
                              {ix1, inside.y, x1 - ix1, inside.height}};
    std::erase_if(areas, [](const Region& r) { return r.isEmpty(); });
    return areas;
}

size_t ContextPlanner::addNode(PlannedPass& pass, FusedNode node)
{
    // A default node is of kind Zero, so adding an empty one gives a transparent input. Parents
    // are added after their children, the order generatePass relies on.
    pass.nodes.push_back(std::move(node));
    return pass.nodes.size() - 1;
}

size_t ContextPlanner::addLeaf(PlannedPass& pass, const PlannedSource& source, const Transform& mapping)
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

size_t ContextPlanner::fuse(PlannedPass& pass, const Image& image, const Transform& mapping, const Rect& needed, bool root)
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
        // The mapping runs from pass to image, against the direction of the transform, hence the
        // inverse.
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
        // Compared with needed and not with want, which is already clipped to the extent and would
        // never ask for the check.
        point.checkExtent = !planRectContains(node.extent, needed);
        point.extent = node.extent;
        for (const Image& input : node.inputs)
            point.children.push_back(fuse(pass, input, mapping, want));
        return addNode(pass, std::move(point));
    }
    }
    return addNode(pass, {});
}

} // namespace imf
