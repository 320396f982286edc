#include "ImageFilters/KernelLanguage.h"

#include "ImageFilters/ImageStages.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/ImageKernel.h"
#include "GPU/ShaderCompiler.h"
#include "GPU/SpirvReflection.h"
#include "GPU/Texture.h"

#include <atomic>
#include <cctype>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace imf {

// A translated and compiled text; its pipelines are made per device on first use.
struct Kernel::Compiled {
    // Names the text among every text made in this process (its in-place programs' key).
    const uint64_t serial = nextSerial();
    KernelTranslation translation;
    std::vector<uint32_t> spirv;
    gpu::ShaderReflection reflection;

    gpu::ComputePipelineStatePtr pipeline(const gpu::DevicePtr& device, std::string& error) const
    {
        std::lock_guard lock(mutex);
        const auto it = pipelines.find(device.get());
        if (it != pipelines.end() && it->second.first.lock() == device)
            return it->second.second;
        auto function = gpu::Function::make(device, "kernel", gpu::FunctionType::Kernel, spirv, reflection);
        auto made = function ? device->newComputePipelineState(function.value())
                             : gpu::Result<gpu::ComputePipelineStatePtr>::failure(function.error());
        if (!made) {
            error = made.error();
            return nullptr;
        }
        // Entries of devices that are gone make room.
        std::erase_if(pipelines, [](const auto& entry) { return entry.second.first.expired(); });
        pipelines[device.get()] = {device, made.value()};
        return made.value();
    }

    mutable std::mutex mutex;
    mutable std::map<const gpu::Device*, std::pair<std::weak_ptr<gpu::Device>, gpu::ComputePipelineStatePtr>> pipelines;

    static uint64_t nextSerial()
    {
        static std::atomic<uint64_t> serials{0};
        return ++serials;
    }
};

namespace {

// Texts most recently made first, kept strongly up to the capacity; a text that failed keeps its
// errors, so a frame that asks again pays a lookup too. Beyond them, every text whose kernel
// still lives elsewhere (a patch holds it) is found again: cyclic use of more live texts than
// the capacity compiles nothing.
struct KernelCache {
    struct Entry {
        std::shared_ptr<const std::string> source;
        std::shared_ptr<const Kernel> kernel;
        std::vector<KernelDiagnostic> errors;
    };
    struct Live {
        std::shared_ptr<const std::string> source; // the key's text
        std::weak_ptr<const Kernel> kernel;
    };
    std::mutex mutex;
    std::list<Entry> entries;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
    std::unordered_map<std::string_view, Live> live;
    size_t nextSweep = Kernel::cacheCapacity; // live texts at which the dead ones are dropped
    size_t compiles = 0;

    // The entry of the text, now the most recent; null when there is none.
    const Entry* find(const std::string& source)
    {
        if (const auto it = index.find(source); it != index.end()) {
            entries.splice(entries.begin(), entries, it->second);
            return &*it->second;
        }
        const auto found = live.find(source);
        if (found == live.end())
            return nullptr;
        std::shared_ptr<const Kernel> kernel = found->second.kernel.lock();
        if (!kernel)
            return nullptr;
        keep({found->second.source, std::move(kernel), {}});
        return &entries.front();
    }

    void keep(Entry entry)
    {
        entries.push_front(std::move(entry));
        const Entry& kept = entries.front();
        index.emplace(*kept.source, entries.begin());
        if (kept.kernel) {
            // A dead kernel of the same text is replaced (its key points into its own text).
            if (const auto dead = live.find(*kept.source); dead != live.end() && dead->second.kernel.expired())
                live.erase(dead);
            live.try_emplace(*kept.source, Live{kept.source, kept.kernel});
            if (live.size() >= nextSweep) {
                std::erase_if(live, [](const auto& text) { return text.second.kernel.expired(); });
                nextSweep = std::max(Kernel::cacheCapacity, 2 * live.size());
            }
        }
        while (entries.size() > Kernel::cacheCapacity) {
            index.erase(*entries.back().source);
            entries.pop_back();
        }
    }
};

// Never destroyed: compiles may still run while the process ends.
KernelCache& kernelCache()
{
    static KernelCache* cache = new KernelCache();
    return *cache;
}

// A compiler message as the user reads it: their names (one prefix fewer), without the empty
// subject ("'' : ") and trailing separators.
std::string userMessage(const std::string& message)
{
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        const bool starts = i == 0 || !(std::isalnum(static_cast<unsigned char>(message[i - 1])) || message[i - 1] == '_');
        if (starts && message.compare(i, 4, "tkk_") == 0) {
            i += 3;
            continue;
        }
        out += message[i];
    }
    if (out.starts_with("'' :"))
        out.erase(0, 4);
    const size_t first = out.find_first_not_of(' ');
    const size_t last = out.find_last_not_of(" :");
    return first == std::string::npos || last < first ? std::string() : out.substr(first, last - first + 1);
}

// The kernel stage of an image: binds the record, the samplers' textures and the output.
class KernelStage final : public NeighbourhoodKernel {
public:
    KernelStage(std::shared_ptr<const Kernel::Compiled> compiled, std::vector<Rect> samplerExtents,
                std::vector<Parameter> values, Kernel::RegionOfInterest roi)
        : m_compiled(std::move(compiled)), m_extents(std::move(samplerExtents)), m_values(std::move(values)),
          m_roi(std::move(roi))
    {
    }

    std::string name() const override { return "kernel"; }
    size_t inputCount() const override { return m_extents.size(); }
    bool transparentWithoutInputs() const override { return false; }

    // A sampler may be read anywhere: all of a finite input; of an infinite one where the kernel
    // reads for the output, with the texels a bilinear read there mixes in (the output's area
    // when the kernel does not say where it reads, or cannot bound it).
    Region inputRegion(size_t index, const Region& output) const override
    {
        const Rect& extent = m_extents[index];
        if (!extent.isInfinite())
            return Region::covering(extent);
        const Rect roi = m_roi ? m_roi(index, output.rect()) : Rect::infinite();
        if (roi.isInfinite())
            return output;
        // A place or a line counts: a bilinear read there mixes in the texels around it.
        if (!(roi.x1 >= roi.x0 && roi.y1 >= roi.y0))
            return {};
        return Region::covering({roi.x0 - 1, roi.y0 - 1, roi.x1 + 1, roi.y1 + 1});
    }

    bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                const gpu::TexturePtr& destination, const Region& output, std::string& error) const override
    {
        const gpu::DevicePtr& device = commandBuffer->device();
        const gpu::ComputePipelineStatePtr pipeline = m_compiled->pipeline(device, error);
        if (!pipeline)
            return false;
        std::vector<Parameter> record;
        record.reserve(m_compiled->translation.recordLength());
        record.push_back(makeParameter(double(output.x), double(output.y), double(output.width), double(output.height)));
        gpu::TexturePtr placeholder;
        std::vector<gpu::TexturePtr> textures;
        for (size_t i = 0; i < m_extents.size(); ++i) {
            const Source& source = inputs[i];
            const Rect extent = m_extents[i].isInfinite() ? source.region.rect() : m_extents[i];
            if (source.texture) {
                record.push_back(makeParameter(double(source.region.x), double(source.region.y),
                                               double(source.region.width), double(source.region.height)));
                textures.push_back(source.texture);
            } else {
                // Nothing of the input is needed: a texture of no pixels by the record.
                if (!placeholder && !(placeholder = gpu::imagekernels::intermediateTexture(device, 1, 1, error)))
                    return false;
                record.push_back(makeParameter(0, 0, 0, 0));
                textures.push_back(placeholder);
            }
            record.push_back(makeParameter(extent.x0, extent.y0, extent.width(), extent.height()));
        }
        record.insert(record.end(), m_values.begin(), m_values.end());

        const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
        if (!encoder) {
            error = "no compute encoder";
            return false;
        }
        encoder->setLabel("imfKernel");
        encoder->setComputePipelineState(pipeline);
        encoder->setTexture(destination, 0);
        for (size_t i = 0; i < textures.size(); ++i)
            encoder->setTexture(textures[i], uint32_t(1 + i));
        encoder->setBytes(record.data(), record.size() * sizeof(Parameter), 0);
        const uint64_t skipped = encoder->skippedDispatches();
        encoder->dispatchThreads({uint32_t(output.width), uint32_t(output.height), 1}, gpu::imagekernels::kThreadgroupSize);
        encoder->endEncoding();
        if (encoder->skippedDispatches() != skipped) {
            error = "the kernel could not be dispatched";
            return false;
        }
        return true;
    }

    // Evaluated in a generated pass when every sampler's extent is finite (the record states
    // them before any input is known).
    std::shared_ptr<const InlineProgram> inlineProgram() const override
    {
        if (std::any_of(m_extents.begin(), m_extents.end(), [](const Rect& e) { return e.isInfinite(); }))
            return nullptr;
        auto program = std::make_shared<InlineProgram>();
        program->key = "kernel" + std::to_string(m_compiled->serial);
        program->source = m_compiled->translation.inPlaceGlsl;
        program->owner = m_compiled;
        // The samplers' extents, then the values.
        for (const Rect& extent : m_extents)
            program->record.push_back(makeParameter(extent.x0, extent.y0, extent.width(), extent.height()));
        program->record.insert(program->record.end(), m_values.begin(), m_values.end());
        return program;
    }

private:
    std::shared_ptr<const Kernel::Compiled> m_compiled;
    std::vector<Rect> m_extents;
    std::vector<Parameter> m_values;
    Kernel::RegionOfInterest m_roi;
};

// The argument as the parameter's vec4, or nothing when its kind does not fit.
std::optional<Parameter> valueArgument(const KernelParameter& parameter, const Value& value)
{
    if (parameter.kind == KernelParameter::Kind::Color) {
        const Color* c = value.color();
        if (!c)
            return std::nullopt;
        // Premultiplied, as the library's pixels are.
        return makeParameter(c->red * c->alpha, c->green * c->alpha, c->blue * c->alpha, c->alpha);
    }
    const size_t width = parameter.kind == KernelParameter::Kind::Float  ? 1
                         : parameter.kind == KernelParameter::Kind::Vec2 ? 2
                         : parameter.kind == KernelParameter::Kind::Vec3 ? 3
                                                                         : 4;
    std::vector<double> components;
    if (value.isNumber())
        components = {value.toDouble()};
    else if (const Vector* v = value.vector())
        components = v->components;
    else if (const Vector2D* v = value.vector2D())
        components = {v->x, v->y};
    else
        return std::nullopt;
    if (components.empty() || components.size() > width)
        return std::nullopt;
    components.resize(4, 0.0);
    return makeParameter(components[0], components[1], components[2], components[3]);
}

} // namespace

Kernel::Kernel(std::shared_ptr<const Compiled> compiled)
    : m_compiled(std::move(compiled)), m_parameters(m_compiled->translation.parameters)
{
}

std::optional<std::shared_ptr<const Kernel>> Kernel::cached(const std::string& source, std::vector<KernelDiagnostic>* errors)
{
    if (source.size() > kKernelSourceLimit)
        return std::nullopt;
    KernelCache& cache = kernelCache();
    std::lock_guard lock(cache.mutex);
    const KernelCache::Entry* entry = cache.find(source);
    if (!entry)
        return std::nullopt;
    if (errors)
        *errors = entry->errors;
    return entry->kernel;
}

std::shared_ptr<const Kernel> Kernel::make(const std::string& source, std::vector<KernelDiagnostic>* errors)
{
    // Refused at once, and not kept: the cache holds texts of bounded size only.
    if (source.size() > kKernelSourceLimit) {
        if (errors)
            *errors = translateKernel(source).errors;
        return nullptr;
    }
    if (auto known = cached(source, errors))
        return *known;

    KernelCache::Entry entry{std::make_shared<const std::string>(source), nullptr, {}};
    KernelTranslation translation = translateKernel(source);
    if (!translation.ok()) {
        entry.errors = std::move(translation.errors);
    } else {
        std::vector<gpu::ShaderDiagnostic> diagnostics;
        auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Kernel, translation.glsl, &diagnostics);
        auto reflection = spirv ? gpu::ShaderReflection::reflect(spirv.value(), gpu::FunctionType::Kernel)
                                : gpu::Result<gpu::ShaderReflection>::failure(spirv.error());
        if (!reflection) {
            // Errors of no line (the link's) belong to the entry.
            for (const gpu::ShaderDiagnostic& d : diagnostics) {
                if (d.message.find("compilation terminated") == std::string::npos)
                    entry.errors.push_back({d.line > 0 ? d.line : translation.entryLine, userMessage(d.message)});
            }
            if (entry.errors.empty())
                entry.errors.push_back({translation.entryLine, userMessage(reflection.error())});
        } else {
            auto compiled = std::make_shared<Compiled>();
            compiled->translation = std::move(translation);
            compiled->spirv = std::move(spirv.value());
            compiled->reflection = std::move(reflection.value());
            entry.kernel = std::make_shared<const Kernel>(std::move(compiled));
        }
    }

    KernelCache& cache = kernelCache();
    std::lock_guard lock(cache.mutex);
    ++cache.compiles;
    // Another thread may have made the same text meanwhile: theirs stays.
    if (const KernelCache::Entry* made = cache.find(source)) {
        if (errors)
            *errors = made->errors;
        return made->kernel;
    }
    cache.keep(std::move(entry));
    if (errors)
        *errors = cache.entries.front().errors;
    return cache.entries.front().kernel;
}

Image Kernel::apply(const Rect& extent, const std::vector<Value>& arguments, RegionOfInterest roi) const
{
    if (arguments.size() != m_parameters.size())
        return {};
    std::vector<Image> samplers;
    std::vector<Rect> extents;
    std::vector<Parameter> values;
    for (size_t i = 0; i < m_parameters.size(); ++i) {
        if (m_parameters[i].kind == KernelParameter::Kind::Sampler) {
            const Image* image = arguments[i].image();
            if (!image || image->isNull())
                return {};
            samplers.push_back(*image);
            extents.push_back(image->extent());
        } else if (const auto value = valueArgument(m_parameters[i], arguments[i])) {
            values.push_back(*value);
        } else {
            return {};
        }
    }
    if (extent.isEmpty())
        return Image::empty();
    return Image::withNeighbourhoodKernel(
        std::make_shared<KernelStage>(m_compiled, std::move(extents), std::move(values), std::move(roi)),
        std::move(samplers), extent);
}

size_t Kernel::compileCount()
{
    std::lock_guard lock(kernelCache().mutex);
    return kernelCache().compiles;
}

size_t Kernel::cachedCount()
{
    std::lock_guard lock(kernelCache().mutex);
    return kernelCache().entries.size();
}

} // namespace imf
