/*
 * Turns SPIR-V words into a Vulkan shader module kept together with its reflection. The shorter
 * make reflects the words first and passes both to the longer one, which creates the module;
 * either reports failure with the function's name in the message.
 */
#include "GPU/Function.h"

#include "GPU/Device.h"

namespace gpu {

Result<FunctionPtr> Function::make(const DevicePtr& device, const std::string& name, FunctionType type,
                                   std::vector<uint32_t> spirv)
{
    auto reflection = ShaderReflection::reflect(spirv, type);
    if (!reflection)
        return Result<FunctionPtr>::failure("function '" + name + "': " + reflection.error());
    return make(device, name, type, std::move(spirv), std::move(reflection.value()));
}

Result<FunctionPtr> Function::make(const DevicePtr& device, const std::string& name, FunctionType type,
                                   std::vector<uint32_t> spirv, ShaderReflection reflection)
{
    FunctionPtr function(new Function());
    function->m_device = device;
    function->m_name = name;
    function->m_type = type;
    // Moved in before the create info is filled, which has to point at the member: the parameter
    // is empty from here on.
    function->m_spirv = std::move(spirv);
    function->m_reflection = std::move(reflection);
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan counts the code in bytes, so 5 words give 20.
    info.codeSize = function->m_spirv.size() * 4;
    info.pCode = function->m_spirv.data();
    if (vkCreateShaderModule(device->vkDevice(), &info, nullptr, &function->m_module) != VK_SUCCESS) {
        // The handle is undefined after a failed call; null keeps the destructor from destroying
        // it.
        function->m_module = VK_NULL_HANDLE;
        return Result<FunctionPtr>::failure("function '" + name + "': the GPU refused its module");
    }
    return function;
}

Function::~Function()
{
    if (m_module)
        vkDestroyShaderModule(m_device->vkDevice(), m_module, nullptr);
}

} // namespace gpu
