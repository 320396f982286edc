/*
 * Makes and caches the shader code that filters run. pointKernel() wraps a header's function,
 * kernel() compiles a kernel-language text after the shared helpers, and libraryPipeline() builds
 * a compute pipeline for a device. The last two look in a static map first and fill it afterwards;
 * pointKernel() keeps nothing itself.
 */
#include "ImageFilters/CatalogueShaders.h"

#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/Library.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace imf::catalogue {

std::shared_ptr<const PointKernel> pointKernel(const char* name, size_t inputs, size_t parameters, const char* file)
{
    return std::make_shared<const PointKernel>(
        PointKernel{name, inputs, parameters, "#include \"" + std::string(file) + "\"\n", std::string()});
}

std::shared_ptr<const Kernel> kernel(std::string_view name)
{
    static std::mutex mutex;
    // std::less<> lets find() take the string_view as it is, without building a string for each
    // lookup.
    static std::map<std::string, std::shared_ptr<const Kernel>, std::less<>> made;
    std::lock_guard lock(mutex);
    if (const auto it = made.find(name); it != made.end())
        return it->second;
    std::vector<KernelDiagnostic> errors;
    // The helpers go first so that the kernel's text can use them; both are compiled as one text.
    const std::string text = std::string(kernelText("CatalogueSampling")) + std::string(kernelText(name));
    std::shared_ptr<const Kernel> compiled = Kernel::make(text, &errors);
    if (!compiled)
        std::fprintf(stderr, "kernel %.*s:\n%s", int(name.size()), name.data(), formatKernelDiagnostics(errors).c_str());
    made.emplace(std::string(name), compiled);
    return compiled;
}

gpu::ComputePipelineStatePtr libraryPipeline(const gpu::DevicePtr& device, const std::string& function,
                                             std::string& error)
{
    struct Cache {
        std::mutex mutex;
        std::map<std::pair<const gpu::Device*, std::string>,
                 std::pair<std::weak_ptr<gpu::Device>, gpu::ComputePipelineStatePtr>>
            states;
    };
    static Cache cache;
    const auto key = std::make_pair(device.get(), function);
    {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.states.find(key);
        // An entry counts when its device is still alive and is this very one; a reused address
        // alone does not match.
        if (it != cache.states.end() && it->second.first.lock() == device)
            return it->second.second;
    }
    auto library = device->newLibraryNamed(kShaderLibraryName);
    if (!library) {
        error = library.error();
        return nullptr;
    }
    const gpu::FunctionPtr made = library.value()->newFunction(function);
    if (!made) {
        error = "the shader library has no function " + function;
        return nullptr;
    }
    auto state = device->newComputePipelineState(made);
    if (!state) {
        error = state.error();
        return nullptr;
    }
    std::lock_guard lock(cache.mutex);
    // Entries of devices that are gone are dropped before the new one goes in, so their pipelines
    // do not pile up.
    std::erase_if(cache.states, [](const auto& entry) { return entry.second.first.expired(); });
    cache.states[key] = {device, state.value()};
    return state.value();
}

} // namespace imf::catalogue
