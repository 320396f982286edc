// Lazy images: immutable recipes that a Context renders into a texture.
#pragma once

#include "ImageFilters/ImageGeometry.h"

#include "GPU/Types.h"

#include <array>
#include <memory>
#include <vector>

namespace imf {

class NeighbourhoodKernel;
struct PointKernel;
using Parameter = std::array<float, 4>;

struct ImageNode;

// An image: a texture, or a kernel applied to input images, or an image under a transform. Cheap
// to copy (the recipe is shared); nothing is computed until a Context renders it. Its extent is
// the area it covers, possibly infinite; beyond it the image is transparent.
class Image {
public:
    // The null image (no recipe); Filter::outputImage() gives none rather than this.
    Image() = default;

    // The texture's pixels, pixel (x, y) at texel (x, y): rows from texture row 0, unflipped, so
    // a render into a texture of the same size gives the texture back. Extent (0, 0, w, h). Null
    // without a texture.
    static Image fromTexture(gpu::TexturePtr texture);
    // Transparent everywhere, extent empty.
    static Image empty();
    // The point-wise kernel over the inputs (as many as it takes) with its parameters; the caller
    // states the extent (transparent beyond it).
    static Image withPointKernel(std::shared_ptr<const PointKernel> kernel, std::vector<Image> inputs,
                                 std::vector<Parameter> parameters, Rect extent);
    // The neighbourhood kernel over the inputs; the caller states the extent.
    static Image withNeighbourhoodKernel(std::shared_ptr<const NeighbourhoodKernel> kernel, std::vector<Image> inputs,
                                         Rect extent);

    // This image moved by the transform: its point p appears at transform(p). A transform that
    // cannot be inverted gives the empty image.
    Image transformed(const Transform& transform) const;

    bool isNull() const { return !m_node; }
    Rect extent() const;
    const std::shared_ptr<const ImageNode>& node() const { return m_node; }

private:
    explicit Image(std::shared_ptr<const ImageNode> node) : m_node(std::move(node)) {}
    std::shared_ptr<const ImageNode> m_node;
};

// One step of a recipe.
struct ImageNode {
    enum class Kind { Texture, Empty, Point, Neighbourhood, Transformed };
    Kind kind = Kind::Empty;
    Rect extent;
    gpu::TexturePtr texture;                                // Texture
    std::shared_ptr<const PointKernel> pointKernel;         // Point
    std::vector<Parameter> parameters;                      // Point
    std::shared_ptr<const NeighbourhoodKernel> neighbourhood; // Neighbourhood
    std::vector<Image> inputs;                              // Point, Neighbourhood, Transformed (one)
    Transform transform;                                    // Transformed
};

} // namespace imf
