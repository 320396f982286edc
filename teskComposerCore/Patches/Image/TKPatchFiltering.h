#pragma once

#include "TKImageFilterSupport.h"
#include "TKPatch.h"
#include "TKRepeatedFailure.h"

#include "GPU/Types.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Base of the image filter patches that run a kernel of the core's shader library: it holds the
// library, the kernel function and its compute pipeline state, loaded on the Metal thread by the
// first closure that needs them (and again for another device), and encodes the kernel from the
// input texture (texture 0, read) into a new RGBA8 texture of the output size (texture 1), with
// an optional record inline at buffer 0. Never registered or made alone.
class TKPortImage;

class TKPatchFiltering : public TKPatch {
public:
    // What loading found.
    enum class LoadResult {
        loaded,          // function and pipeline state made
        missingFunction, // the library has no function of the name (function and pipeline empty)
        failedPipeline,  // the function is there, its pipeline state could not be made (pipeline empty)
        failedLibrary,   // the library could not be loaded (nothing changed)
    };

    // Loads the core's library on the device, looks the kernel up and builds its pipeline state,
    // keeping what it made. Metal thread.
    LoadResult loadComputeShader(const QString& name, const gpu::DevicePtr& device);

    gpu::LibraryPtr library() const { return m_library; }
    gpu::FunctionPtr function() const { return m_function; }
    gpu::ComputePipelineStatePtr pipeline() const { return m_pipeline; }

    // The kernel's name: its class's (a test may name a missing one).
    virtual QString kernelName() const = 0;

    // The record that the last execution queued with the kernel (empty for none).
    std::vector<char> lastRecord() const;

protected:
    // One execution: an input image of at least 1 x 1 pixels whose sides the device's textures
    // can have gets an image of its size published on the output at once and, with a render
    // context, a closure queued that runs the kernel (encodeKernel) with the record. Otherwise the
    // output is cleared and nothing is queued.
    void executeFilter(const char* className, const TKPortImage* input, TKPortImage* output,
                       const TKFrameArguments& arguments, std::vector<char> record);

    // The closure's work, on the Metal thread: the kernel from the input's texture into a new
    // texture of the size, labelled "<className>.inputTexture" and "<className>.outputTexture",
    // attached to the holder's image. A library, kernel or pipeline that cannot be had is reported
    // once per cause; while it is missing every run tries again.
    void encodeKernel(const char* className, const TKFrameArguments& arguments, const TKMetalImagePtr& input,
                      TKImageFilterSize size, const TKImageOutputHolderPtr& holder, const std::vector<char>& record);

private:
    gpu::LibraryPtr m_library;
    gpu::ComputePipelineStatePtr m_pipeline;
    gpu::FunctionPtr m_function;
    TKRepeatedFailure m_kernelFailure;
    mutable std::mutex m_recordMutex;
    std::vector<char> m_lastRecord;
};
