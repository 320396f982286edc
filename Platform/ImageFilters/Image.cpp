/*
 * Builds the nodes of lazy image recipes; no pixel is computed here. The factories check their
 * arguments, fill a fresh node and share it as const, so later steps refer to it without copying
 * it. A null image means that no recipe could be built and is refused as a kernel input, while the
 * empty image is a valid, transparent one.
 */
#include "ImageFilters/Image.h"

#include "ImageFilters/ImageStages.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <string>

namespace imf {

bool NeighbourhoodKernel::reachFitsDevice(int64_t reach, const gpu::Device& device, std::string& error)
{
    if (reach <= int64_t(device.maxTextureDimension2D()))
        return true;
    error = "a reach of " + std::to_string(reach) + " pixels exceeds the device's textures";
    return false;
}

Image Image::fromTexture(gpu::TexturePtr texture)
{
    if (!texture)
        return {};
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Texture;
    node->extent = Rect::make(0, 0, texture->width(), texture->height());
    // Moved last, as the extent above reads the texture's size.
    node->texture = std::move(texture);
    return Image(std::move(node));
}

Image Image::empty()
{
    return Image(std::make_shared<ImageNode>());
}

Image Image::withPointKernel(std::shared_ptr<const PointKernel> kernel, std::vector<Image> inputs,
                             std::vector<Parameter> parameters, Rect extent)
{
    if (!kernel || inputs.size() != kernel->inputCount || parameters.size() != kernel->parameterCount)
        return {};
    for (const Image& input : inputs)
        if (input.isNull())
            return {};
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Point;
    // An extent without area, such as x from 10 to 10, is stored as the zero rectangle, so empty
    // extents compare equal.
    node->extent = extent.isEmpty() ? Rect{} : extent;
    node->pointKernel = std::move(kernel);
    node->inputs = std::move(inputs);
    node->parameters = std::move(parameters);
    return Image(std::move(node));
}

Image Image::withNeighbourhoodKernel(std::shared_ptr<const NeighbourhoodKernel> kernel, std::vector<Image> inputs,
                                     Rect extent)
{
    if (!kernel || inputs.size() != kernel->inputCount())
        return {};
    for (const Image& input : inputs)
        if (input.isNull())
            return {};
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Neighbourhood;
    node->extent = extent.isEmpty() ? Rect{} : extent;
    node->neighbourhood = std::move(kernel);
    node->inputs = std::move(inputs);
    return Image(std::move(node));
}

// A transformed image is not nested: the two transforms are composed and applied to the original
// input, so a move by 10 and then a scale by 2 give one node with tx = 20. The extent is boxed
// once, from the input's own, and a move undone by its opposite returns the input itself.
Image Image::transformed(const Transform& transform) const
{
    if (!m_node)
        return {};
    if (transform.isIdentity())
        return *this;
    // A scale of (0, 1) has determinant 0 and ends here, as an empty image that kernels still
    // accept.
    if (!transform.isInvertible())
        return empty();
    // Two transforms in a row are one.
    if (m_node->kind == ImageNode::Kind::Transformed)
        return m_node->inputs.front().transformed(transform.after(m_node->transform));
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Transformed;
    node->extent = transform.map(m_node->extent);
    node->inputs = {*this};
    node->transform = transform;
    return Image(std::move(node));
}

Rect Image::extent() const
{
    return m_node ? m_node->extent : Rect{};
}

} // namespace imf
