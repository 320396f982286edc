// Plain value types and enumerations of the GPU layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace gpu {

// Declarations are enough for the shared_ptr aliases below, so code that only passes these handles
// around need not include the full classes. Calling a member or making an object does need the
// class's own header.
class Device;
class CommandQueue;
class CommandBuffer;
class RenderCommandEncoder;
class ComputeCommandEncoder;
class BlitCommandEncoder;
class Texture;
class Buffer;
class SamplerState;
class DepthStencilState;
class RenderPipelineState;
class ComputePipelineState;
class Library;
class Function;
class Drawable;
class DrawableProvider;

using DevicePtr = std::shared_ptr<Device>;
using CommandQueuePtr = std::shared_ptr<CommandQueue>;
using CommandBufferPtr = std::shared_ptr<CommandBuffer>;
using RenderCommandEncoderPtr = std::shared_ptr<RenderCommandEncoder>;
using ComputeCommandEncoderPtr = std::shared_ptr<ComputeCommandEncoder>;
using BlitCommandEncoderPtr = std::shared_ptr<BlitCommandEncoder>;
using TexturePtr = std::shared_ptr<Texture>;
using BufferPtr = std::shared_ptr<Buffer>;
using SamplerStatePtr = std::shared_ptr<SamplerState>;
using DepthStencilStatePtr = std::shared_ptr<DepthStencilState>;
using RenderPipelineStatePtr = std::shared_ptr<RenderPipelineState>;
using ComputePipelineStatePtr = std::shared_ptr<ComputePipelineState>;
using LibraryPtr = std::shared_ptr<Library>;
using FunctionPtr = std::shared_ptr<Function>;
using DrawablePtr = std::shared_ptr<Drawable>;

// A value or the message of why there is none.
template <typename T>
class Result {
public:
    // Deliberately not explicit: a function returning Result<T> can simply return a T. The error
    // text then stays empty.
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(std::string message)
    {
        // The private default constructor leaves m_value empty, and that alone marks the failure:
        // even an empty message yields a Result that tests false.
        Result r;
        r.m_error = std::move(message);
        return r;
    }
    explicit operator bool() const { return m_value.has_value(); }
    bool ok() const { return m_value.has_value(); }
    // Dereferences the optional without a check, as do the operators below. Test ok() first, since
    // reading an empty optional is undefined behaviour.
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T* operator->() { return &*m_value; }
    T& operator*() { return *m_value; }
    // Empty when the operation succeeded.
    const std::string& error() const { return m_error; }

private:
    Result() = default;
    std::optional<T> m_value;
    std::string m_error;
};

// The values are neither contiguous nor sorted, so they cannot index a table. A new format needs a
// case in both toVkFormat() and fromVkFormat(), or it converts to undefined one way and Invalid
// the other.
enum class PixelFormat : uint32_t {
    Invalid = 0,
    RGBA8Unorm = 70,
    RGBA8Unorm_sRGB = 71,
    BGRA8Unorm = 80,
    BGRA8Unorm_sRGB = 81,
    R32Float = 55,
    RGBA16Float = 115,
    RGBA32Float = 125,
    Depth32Float = 252,
};

// Bytes of one pixel; 0 for Invalid.
uint32_t bytesPerPixel(PixelFormat format);
bool isDepthFormat(PixelFormat format);
bool isSRGBFormat(PixelFormat format);
const char* pixelFormatName(PixelFormat format);

enum class TextureType : uint32_t { Type2D = 2, Type2DMultisample = 4 };

// Bits to combine, in an unscoped enum so that they go into the uint32_t usage fields without a
// cast: ShaderRead | RenderTarget is 1 | 4 = 5.
enum TextureUsage : uint32_t {
    TextureUsageUnknown = 0,
    TextureUsageShaderRead = 1,
    TextureUsageShaderWrite = 2,
    TextureUsageRenderTarget = 4,
    TextureUsagePixelFormatView = 0x10,
};

enum class StorageMode : uint32_t { Shared = 0, Managed = 1, Private = 2, Memoryless = 3 };

enum class LoadAction : uint32_t { DontCare = 0, Load = 1, Clear = 2 };
enum class StoreAction : uint32_t { DontCare = 0, Store = 1, MultisampleResolve = 2, StoreAndMultisampleResolve = 3 };

// Opaque black by default. Equality compares the doubles exactly, so a NaN component makes a
// colour unequal even to itself.
struct ClearColor {
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    bool operator==(const ClearColor&) const = default;
};
inline ClearColor ClearColorMake(double r, double g, double b, double a) { return {r, g, b, a}; }

enum class PrimitiveType : uint32_t { Point = 0, Line = 1, LineStrip = 2, Triangle = 3, TriangleStrip = 4 };
enum class IndexType : uint32_t { UInt16 = 0, UInt32 = 1 };
enum class CullMode : uint32_t { None = 0, Front = 1, Back = 2 };
enum class Winding : uint32_t { Clockwise = 0, CounterClockwise = 1 };
enum class TriangleFillMode : uint32_t { Fill = 0, Lines = 1 };

// toVk() casts these numbers straight to VkCompareOp, so neither the order nor the values may
// change.
enum class CompareFunction : uint32_t {
    Never = 0, Less = 1, Equal = 2, LessEqual = 3, Greater = 4, NotEqual = 5, GreaterEqual = 6, Always = 7
};

// The numbering differs from VkBlendFactor's from 4 on, so convert with toVk() and never by a
// cast.
enum class BlendFactor : uint32_t {
    Zero = 0, One = 1, SourceColor = 2, OneMinusSourceColor = 3, SourceAlpha = 4, OneMinusSourceAlpha = 5,
    DestinationColor = 6, OneMinusDestinationColor = 7, DestinationAlpha = 8, OneMinusDestinationAlpha = 9,
    SourceAlphaSaturated = 10, BlendColor = 11, OneMinusBlendColor = 12, BlendAlpha = 13, OneMinusBlendAlpha = 14
};
enum class BlendOperation : uint32_t { Add = 0, Subtract = 1, ReverseSubtract = 2, Min = 3, Max = 4 };

// The bits run opposite to VkColorComponentFlagBits, where red is 1 and alpha 8. Red here is 8, so
// a mask must be converted bit by bit: passed on unchanged, red alone would write alpha.
enum ColorWriteMask : uint32_t {
    ColorWriteMaskNone = 0, ColorWriteMaskAlpha = 1, ColorWriteMaskBlue = 2, ColorWriteMaskGreen = 4,
    ColorWriteMaskRed = 8, ColorWriteMaskAll = 15
};

enum class VertexFormat : uint32_t {
    Invalid = 0, UChar4Normalized = 9, Float = 28, Float2 = 29, Float3 = 30, Float4 = 31, Int = 32, UInt = 36
};
enum class VertexStepFunction : uint32_t { Constant = 0, PerVertex = 1, PerInstance = 2 };

enum class SamplerMinMagFilter : uint32_t { Nearest = 0, Linear = 1 };
enum class SamplerMipFilter : uint32_t { NotMipmapped = 0, Nearest = 1, Linear = 2 };
// Not in the order of VkSamplerAddressMode: Repeat is 2 here and 0 there, so a cast would pick
// another mode.
enum class SamplerAddressMode : uint32_t { ClampToEdge = 0, MirrorClampToEdge = 1, Repeat = 2, MirrorRepeat = 3, ClampToZero = 4 };

struct Origin {
    uint32_t x = 0, y = 0, z = 0;
    bool operator==(const Origin&) const = default;
};
// Depth starts at 1 while width and height start at 0, so a default Size covers no pixels, yet a
// 2D size needs only two values.
struct Size {
    uint32_t width = 0, height = 0, depth = 1;
    bool operator==(const Size&) const = default;
};
struct Region {
    Origin origin;
    Size size;
    bool operator==(const Region&) const = default;
};
// Takes a corner and an extent, not two corners: (8, 4, 16, 2) covers x 8 to 23 and y 4 to 5, in
// the single slice z = 0.
inline Region RegionMake2D(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return {{x, y, 0}, {w, h, 1}}; }

// Viewport in pixels, origin at the top left of the target; depth 0..1.
struct Viewport {
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
    bool operator==(const Viewport&) const = default;
};
// Unsigned, so a rectangle reaching past the left or top edge must be clipped before it is stored;
// a negative x would wrap to a huge value.
struct ScissorRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScissorRect&) const = default;
};

// Error is numbered above Completed, so a test for >= Completed also accepts a failed buffer.
// Compare with Completed itself where success matters.
enum class CommandBufferStatus : uint32_t {
    NotEnqueued = 0, Enqueued = 1, Committed = 2, Scheduled = 3, Completed = 4, Error = 5
};

enum class FunctionType : uint32_t { Vertex = 1, Fragment = 2, Kernel = 3 };

} // namespace gpu
