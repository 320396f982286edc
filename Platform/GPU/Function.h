// A named shader function of a library.
#pragma once

#include "GPU/SpirvReflection.h"
#include "GPU/Types.h"

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace gpu {

class Function {
public:
    static Result<FunctionPtr> make(const DevicePtr& device, const std::string& name, FunctionType type,
                                    std::vector<uint32_t> spirv);
    // With a reflection made beforehand (LibrarySource).
    static Result<FunctionPtr> make(const DevicePtr& device, const std::string& name, FunctionType type,
                                    std::vector<uint32_t> spirv, ShaderReflection reflection);
    ~Function();

    const std::string& name() const { return m_name; }
    FunctionType functionType() const { return m_type; }
    // The resources the function binds, in the layer's index space.
    const std::vector<ShaderArgument>& arguments() const { return m_reflection.arguments; }
    const ShaderReflection& reflection() const { return m_reflection; }
    const std::vector<uint32_t>& spirv() const { return m_spirv; }
    VkShaderModule module() const { return m_module; }

private:
    Function() = default;
    DevicePtr m_device;
    std::string m_name;
    FunctionType m_type = FunctionType::Vertex;
    std::vector<uint32_t> m_spirv;
    ShaderReflection m_reflection;
    VkShaderModule m_module = VK_NULL_HANDLE;
};

} // namespace gpu
