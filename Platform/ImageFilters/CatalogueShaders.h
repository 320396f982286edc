// The shader code of the catalogue's filters: point kernels of the library's shader headers,
// kernel-language texts of kernels/ and compute functions of the library's shaders, each made
// once and kept.
#pragma once

#include "ImageFilters/ImageStages.h"
#include "ImageFilters/KernelLanguage.h"

#include "GPU/Types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace imf::catalogue {

// A point kernel of the catalogue, made once by its filter (a static): the function of that name
// in the shader header file (of Shaders/, a category's <Category>Filters.glsl), which includes
// what it needs ("TKImageCatalogue.glsl": straight colour, luma, premultiplying, non-finite
// values as 0) behind its guard.
std::shared_ptr<const PointKernel> pointKernel(const char* name, size_t inputs, size_t parameters, const char* file);

// The text of kernels/<name>.kernel (empty when there is none).
std::string_view kernelText(std::string_view name);
// That text after kernels/CatalogueSampling.kernel (the helpers the kernels share) as a kernel,
// translated and compiled once and kept (null, with the errors printed to standard error, when it
// does not compile).
std::shared_ptr<const Kernel> kernel(std::string_view name);
// The library's shader library (Shaders/), registered under this name.
inline constexpr const char* kShaderLibraryName = "imageFilters";
// A kernel of the library's shader library by its function name, its pipeline made once per
// device and kept; null with the reason in error.
gpu::ComputePipelineStatePtr libraryPipeline(const gpu::DevicePtr& device, const std::string& function,
                                             std::string& error);

} // namespace imf::catalogue
