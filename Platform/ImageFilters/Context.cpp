/*
 * Renders an image into a caller's texture by turning it into compute steps and recording them in
 * the caller's command buffer. A ContextPlanner breaks the image into steps: fused passes, whose
 * shader source is generated and compiled here, and kernels that encode themselves. Compiled
 * programs are kept by the shape of the generated pass, so a later pass of the same shape can skip
 * compilation. Steps are encoded in planned order, as a step may read an intermediate texture that
 * an earlier one wrote. The command buffer is not committed here, so the pixels are not ready on
 * return.
 */
#include "ImageFilters/Context.h"

#include "ImageFilters/ContextPassGenerator.h"
#include "ImageFilters/ContextPlanner.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/ImageKernel.h"
#include "GPU/Library.h"
#include "GPU/Texture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

namespace imf {

Context::Context(gpu::DevicePtr device) : m_device(std::move(device)) {}

// Works on a copy, and reads the two kept counts from the program store at the time of the call,
// so they can fall as well as rise.
Context::Counters Context::counters() const
{
    Counters counters = m_counters;
    counters.programsKept = m_programs.size();
    counters.kernelProgramsKept = m_programs.ownedSize();
    return counters;
}

// Returns true also when there is nothing to draw. A failure up to the making of the intermediates
// records nothing, but one in the encoding loop leaves the earlier steps in the command buffer.
// errorOut may be null and is written only on failure.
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
    // NaN needs its own tests because comparisons with it are false; this must come before the
    // bounds are turned into whole pixels.
    if (bounds.isInfinite() || std::isnan(bounds.x0) || std::isnan(bounds.x1) || std::isnan(bounds.y0) ||
        std::isnan(bounds.y1))
        return fail("the bounds are not finite");
    const Region requested = Region::covering(bounds);
    const uint64_t limit = m_device->maxTextureDimension2D();
    // The lower bound of 0 keeps a negative size from becoming a huge unsigned number.
    if (uint64_t(std::max<int64_t>(requested.width, 0)) > limit || uint64_t(std::max<int64_t>(requested.height, 0)) > limit)
        return fail("the bounds exceed the device's textures");
    // Clipped to the texture: texel (x, y) is pixel (requested.x + x, requested.y + y).
    const Region region{requested.x, requested.y, std::min<int64_t>(requested.width, texture->width()),
                        std::min<int64_t>(requested.height, texture->height())};
    // A 300 pixel wide request into a 256 pixel wide texture goes on with 256. An empty region is
    // a success that does not count as a render.
    if (region.isEmpty())
        return true;
    m_programs.dropOrphans();

    // Every program and texture is had before anything is encoded. A kernel whose in-place
    // program does not compile (its names may clash with the pass's) is planned again apart.
    std::optional<ContextPlanner> planner;
    // generated and programs run in parallel, with one entry for each PlannedPass and none for a
    // kernel step.
    std::vector<GeneratedPass> generated;
    std::vector<gpu::ComputePipelineStatePtr> programs;
    // Goes round again after a kernel has been refused. The planner has to respect the refusal, or
    // the same failure would repeat without end.
    for (bool planned = false; !planned;) {
        planner.emplace(*this, texture);
        planner->planDestination(image, region);
        if (planner->failed())
            return fail(planner->error);
        planned = true;
        // Entries of an abandoned plan would shift the indices the encoding loop relies on.
        generated.clear();
        programs.clear();
        for (const auto& step : planner->steps) {
            const auto* pass = std::get_if<PlannedPass>(&step);
            if (!pass)
                continue;
            // Null stands for an intermediate, which does not exist yet; its format is therefore
            // stated as RGBA16Float and must agree with what intermediateTexture makes.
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
                // A failed compilation is blamed on the first inlined kernel; in a pass without
                // one there is nothing to plan apart, so the failure is final.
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
                // Weak references, so a kept program does not keep its kernel's owner alive.
                std::vector<std::weak_ptr<const void>> owners;
                if (inlined != pass->nodes.end() && !inlined->program->owner.expired())
                    owners.push_back(inlined->program->owner);
                m_programs.insert(generated.back().shape, program, std::move(owners));
                ++m_counters.programsCompiled;
            }
            programs.push_back(program);
        }
    }
    // Made once the plan has settled, so an abandoned plan allocates none; a texture's position is
    // the number that targets and sources use.
    std::vector<gpu::TexturePtr> intermediates;
    for (const Region& r : planner->intermediates) {
        intermediates.push_back(gpu::imagekernels::intermediateTexture(m_device, uint32_t(r.width), uint32_t(r.height), error));
        if (!intermediates.back())
            return fail("no intermediate texture: " + error);
        ++m_counters.intermediates;
    }
    // Gives null for a source with neither a texture nor an intermediate, which a kernel such as
    // ColorMapKernel takes as a transparent input.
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
        // passIndex advances on pass steps only: for pass, kernel, pass the entries used are 0 and
        // 1.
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
        // generatePass chose the route, given the device's push constant capacity; only the push
        // can report failure.
        if (code.pushed)
            recorded = encoder->setPushConstants(code.record.data(), recordBytes);
        else
            encoder->setBytes(code.record.data(), recordBytes, 0);
        const uint64_t skipped = encoder->skippedDispatches();
        if (recorded)
            encoder->dispatchThreads({uint32_t(pass.region.width), uint32_t(pass.region.height), 1},
                                     gpu::imagekernels::kThreadgroupSize);
        // Also reached when the record was not set and nothing was dispatched, so the encoder is
        // always closed before returning.
        encoder->endEncoding();
        if (!recorded || encoder->skippedDispatches() != skipped)
            return fail("a generated pass could not be dispatched");
        ++passes;
    }
    // Counted only when each step was encoded, whereas programsCompiled and intermediates also
    // include the work of failed renders.
    ++m_counters.renders;
    m_counters.passes += passes;
    m_counters.lastRenderPasses = passes;
    return true;
}

} // namespace imf
