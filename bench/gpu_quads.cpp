// Textured quads at 1280 x 720 offscreen, drawn three ways in the same run:
//  - Layer:     the GPU layer, one draw per quad as the sprite patch draws it (vertices and
//               uniforms as inline bytes, its own pipeline set and the frame's set back);
//  - Hand:      a hand-written Vulkan program, one draw per quad with push constants;
//  - Instanced: the GPU layer, all quads in one instanced draw (the limit).
// Every iteration records, submits and waits for one frame.
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/DepthStencilState.h"
#include "GPU/Device.h"
#include "GPU/Library.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPassDescriptor.h"
#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/RenderPipelineState.h"
#include "GPU/Texture.h"

#include "TKBenchHandQuads.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace tkbench;

// Times one offscreen frame of many textured quads, with the scene made once and reused by later
// frames. LayerScene holds the device, queue, target, image and pipelines; setUp() has to succeed
// before begin() opens a frame's pass, and perQuadFrame() or instancedFrame() then fills that
// pass, submits it and waits. The benchmark functions build their quads before the timed loop and
// run one frame per iteration, with HandScene as the counterpart outside the layer. TKVertex is
// the 64-byte record whose field offsets the vertex descriptor in setUp() repeats by hand, so the
// two must change together.
struct TKVertex {
    float position[3];
    float pad0;
    float normal[4];
    float textureCoordinate[2];
    float pad1[2];
    float color[4];
};
// Sent as raw bytes to vertex buffer index 2, so field order and size (64 + 64 + 16 = 144 bytes)
// have to match what the vertex function reads there.
struct Uniforms {
    float modelViewMatrix[16];
    float normalMatrix[16];
    float color[4];
};

// ---------------------------------------------------------------- the layer
struct LayerScene {
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    gpu::TexturePtr target, image;
    // The base pipeline is what begin() sets and each sprite draw restores; sprite adds blending
    // to it, and instanced further swaps the vertex function and drops the vertex descriptor.
    gpu::RenderPipelineStatePtr base, sprite, instanced;

    // Returns false when there is no device, or when the library, the base pipeline or the
    // instanced pipeline cannot be made; the last three print their error first.
    bool setUp()
    {
        device = gpu::Device::systemDefault();
        if (!device)
            return false;
        queue = device->newCommandQueue();
        auto library = device->newLibraryNamed("bench");
        if (!library) {
            std::fprintf(stderr, "%s\n", library.error().c_str());
            return false;
        }
        auto d = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::BGRA8Unorm, kWidth, kHeight, false);
        d.usage = gpu::TextureUsageRenderTarget | gpu::TextureUsageShaderRead;
        target = device->newTexture(d).value();
        image = device->newTexture(checkerImage(), {}).value();
        gpu::RenderPipelineDescriptor p;
        p.label = "generalPipelieStateDescriptor";
        p.vertexFunction = library.value()->newFunction("spriteVertex");
        p.fragmentFunction = library.value()->newFunction("spriteFragment");
        p.colorAttachments[0].pixelFormat = gpu::PixelFormat::BGRA8Unorm;
        gpu::VertexDescriptor v;
        // Each entry is format, byte offset, buffer index. The offsets follow TKVertex with its
        // padding: position takes bytes 0 to 11 and pad0 runs to 16, the normal ends at 32, the
        // texture coordinate at 40, and pad1 moves the colour to 48.
        v.attributes[0] = {gpu::VertexFormat::Float3, 0, 0};
        v.attributes[1] = {gpu::VertexFormat::Float4, 16, 0};
        v.attributes[2] = {gpu::VertexFormat::Float2, 32, 0};
        v.attributes[3] = {gpu::VertexFormat::Float4, 48, 0};
        v.layouts[0].stride = 64;
        p.setVertexDescriptor(v);
        auto made = device->newRenderPipelineState(p);
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            return false;
        }
        base = made.value();
        // The sprite's own pipeline: a copy of the base with "over" blending of premultiplied colour.
        gpu::RenderPipelineDescriptor over = p;
        auto& c = over.colorAttachments[0];
        c.blendingEnabled = true;
        // The source factor is One because the colour already carries its alpha. For example,
        // (0.5, 0, 0, 0.5) over opaque blue (0, 0, 1, 1) gives (0.5, 0, 0.5, 1).
        c.sourceRGBBlendFactor = gpu::BlendFactor::One;
        c.destinationRGBBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
        c.sourceAlphaBlendFactor = gpu::BlendFactor::One;
        c.destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
        sprite = device->newRenderPipelineState(over).value();
        gpu::RenderPipelineDescriptor inst = over;
        inst.vertexFunction = library.value()->newFunction("instancedQuad");
        // The instanced draw binds Quad records instead of TKVertex data at index 0, so no
        // per-vertex attributes are described. Blending is inherited from the sprite's descriptor.
        inst.hasVertexDescriptor = false;
        auto i = device->newRenderPipelineState(inst);
        if (!i) {
            std::fprintf(stderr, "%s\n", i.error().c_str());
            return false;
        }
        instanced = i.value();
        return true;
    }

    // Opens a frame: hands the new command buffer back through cb and returns an encoder whose
    // pass clears the target to opaque black, so no frame depends on the one before. The caller
    // ends the encoding and commits.
    gpu::RenderCommandEncoderPtr begin(gpu::CommandBufferPtr& cb)
    {
        cb = queue->commandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
        auto e = cb->renderCommandEncoder(pass);
        float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        e->setRenderPipelineState(base);
        // Index 3 is set once per frame, while the sprite loop rewrites only 0 and 2; all its
        // draws rely on this identity matrix staying bound.
        e->setVertexBytes(projection, sizeof projection, 3);
        return e;
    }

    void perQuadFrame(const std::vector<Quad>& quads)
    {
        gpu::CommandBufferPtr cb;
        auto e = begin(cb);
        gpu::DepthStencilDescriptor depth; // compare always, no writes: a 2D overlay
        for (const Quad& q : quads) {
            // What the sprite's render closure encodes for one quad.
            const float x0 = q.rect[0], y0 = q.rect[1], x1 = x0 + q.rect[2], y1 = y0 + q.rect[3];
            // Strip order: the first three corners form one triangle and the last three the other.
            // The vertical texture coordinate is 1 at y0 and 0 at y1, so it runs against y. A rect
            // of {0, 0, 0.5, 0.25} gives corners (0, 0), (0.5, 0), (0, 0.25) and (0.5, 0.25).
            TKVertex vertices[4] = {{{x0, y0, 0}, 0, {0, 0, 1, 1}, {0, 1}, {0, 0}, {1, 1, 1, 1}},
                                    {{x1, y0, 0}, 0, {0, 0, 1, 1}, {1, 1}, {0, 0}, {1, 1, 1, 1}},
                                    {{x0, y1, 0}, 0, {0, 0, 1, 1}, {0, 0}, {0, 0}, {1, 1, 1, 1}},
                                    {{x1, y1, 0}, 0, {0, 0, 1, 1}, {1, 0}, {0, 0}, {1, 1, 1, 1}}};
            // Zeroed first, so setting elements 0, 5, 10 and 15 is enough to make both matrices
            // identities.
            Uniforms u{};
            u.modelViewMatrix[0] = u.modelViewMatrix[5] = u.modelViewMatrix[10] = u.modelViewMatrix[15] = 1;
            u.normalMatrix[0] = u.normalMatrix[5] = u.normalMatrix[10] = u.normalMatrix[15] = 1;
            std::memcpy(u.color, q.color, sizeof u.color);
            e->setRenderPipelineState(sprite);
            e->setFragmentTexture(image, 0);
            e->setVertexBytes(vertices, sizeof vertices, 0);
            e->setVertexBytes(&u, sizeof u, 2);
            // The state is requested anew for every quad, so the cost of that call counts towards
            // the per-quad time.
            e->setDepthStencilState(device->newDepthStencilState(depth));
            e->setFrontFacingWinding(gpu::Winding::CounterClockwise);
            e->setCullMode(gpu::CullMode::None);
            e->setTriangleFillMode(gpu::TriangleFillMode::Fill);
            e->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
            e->setRenderPipelineState(base);
        }
        // Encoding has to end before the commit. Waiting afterwards keeps a single frame in
        // flight, so the next iteration can reuse the target and the measured time includes the
        // GPU's work.
        e->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
    }

    void instancedFrame(const gpu::BufferPtr& records, size_t count)
    {
        gpu::CommandBufferPtr cb;
        auto e = begin(cb);
        e->setRenderPipelineState(instanced);
        e->setFragmentTexture(image, 0);
        e->setVertexBuffer(records, 0, 0);
        // Four strip vertices repeated count times: 10,000 quads are one call with 10,000
        // instances.
        e->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4, uint32_t(count));
        e->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
    }
};

LayerScene& layerScene()
{
    // Built on the first call and kept for the life of the process, so both layer benchmarks share
    // one device and one set of pipelines.
    static LayerScene* scene = [] {
        auto* s = new LayerScene;
        if (!s->setUp()) {
            delete s;
            return static_cast<LayerScene*>(nullptr);
        }
        return s;
    }();
    return *scene;
}

void BM_LayerPerQuad(benchmark::State& state)
{
    LayerScene* scene = &layerScene();
    if (!scene) {
        state.SkipWithError("no GPU");
        return;
    }
    const auto quads = makeQuads(size_t(state.range(0)));
    for (auto _ : state)
        scene->perQuadFrame(quads);
    // Items are quads, so the reported rate is quads per second: 20 iterations of 10,000 quads
    // count as 200,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_HandWrittenPerQuad(benchmark::State& state)
{
    HandScene* scene = handScene();
    if (!scene) {
        state.SkipWithError("hand-written program unavailable");
        return;
    }
    const auto quads = makeQuads(size_t(state.range(0)));
    for (auto _ : state)
        if (!scene->frame(quads))
            state.SkipWithError("frame failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_LayerInstanced(benchmark::State& state)
{
    LayerScene* scene = &layerScene();
    if (!scene) {
        state.SkipWithError("no GPU");
        return;
    }
    const auto quads = makeQuads(size_t(state.range(0)));
    // The records are uploaded once, ahead of the loop, so the timed frames carry no per-quad CPU
    // work. The bytes are Quad as laid out in memory, which the instancedQuad function has to
    // match.
    auto records = scene->device->newBuffer(quads.data(), quads.size() * sizeof(Quad)).value();
    for (auto _ : state)
        scene->instancedFrame(records, quads.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

// Wall-clock time is used because the thread blocks while the GPU draws, and CPU time would leave
// that wait out.
BENCHMARK(BM_LayerPerQuad)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandWrittenPerQuad)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerInstanced)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
