#pragma once

#include "TKPatch.h"
#include "TKRenderContext.h"
#include "TKRepeatedFailure.h"
#include "TKShaderTypes.h"

#include <memory>

class TKPortColor;
class TKPortNumber;

// Lighting: a container whose sub-patches draw lit by one point light. Around the drawing of its
// sub-patches it queues a set-up closure, which saves the context's base pipeline descriptor and
// light, hands the sub-patches a copy of that descriptor with the lighting fragment function and
// binds this light, and a restore closure, which puts the saved descriptor and light back and
// binds that light again. Drawing patches that build their pipelines from the context's
// descriptor draw lit; containers nest.
//
// The light uses the values the inputs take for the frame (and iteration) being rendered; its
// position is in eye space. Always a consumer.
class TKPatchLighting : public TKPatch {
    TK_PATCH_CLASS(TKPatchLighting)
public:
    static inline const QString XPositionLight1InputPortKey = QStringLiteral("Light 1 X Position");
    static inline const QString YPositionLight1InputPortKey = QStringLiteral("Light 1 Y Position");
    static inline const QString ZPositionLight1InputPortKey = QStringLiteral("Light 1 Z Position");
    static inline const QString AmbientLightColorInputPortKey = QStringLiteral("Ambient Light");
    static inline const QString DiffuseLightColorInputPortKey = QStringLiteral("Diffuse Light");
    // Name of the fragment function the sub-patches draw with, and label of its descriptor.
    static inline const std::string LightingFragmentFunctionName = "lightingFragmentShader";
    static inline const std::string LightingDescriptorLabel = "lightingPipelineStateDescriptor";

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.lighting"); }
    static QString localizedName() { return QStringLiteral("Lighting"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This macropatch configures an environment lighting that affects the rendering of its subpatches.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }

    bool canHaveSubpatches() const override { return true; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Queues the set-up closure, renders as a container, queues the restore closure. False at once,
    // with nothing queued or rendered, when the arguments hold no render context or the lighting
    // fragment function cannot be had; else the container's result.
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The number of lights the inspector shows; not saved, and the patch always lights with its one
    // light.
    int64_t numberOfLights() const { return m_numberOfLights; }
    void setNumberOfLights(int64_t count);

    // The light of the inputs' current values: position (x, y, z, 1), colours (r, g, b, 1).
    LightingUniforms light() const;

    // The descriptor the sub-patches draw with: a copy of the context's base with the lighting
    // fragment function; null until a render call found a device and a base. Composition thread.
    const TKPipelineDescriptorPtr& lightingDescriptor() const { return m_lightingDescriptor; }

    std::shared_ptr<TKPortNumber> xPositionLight1InputPort() const { return m_xPositionLight1InputPort.lock(); }
    std::shared_ptr<TKPortNumber> yPositionLight1InputPort() const { return m_yPositionLight1InputPort.lock(); }
    std::shared_ptr<TKPortNumber> zPositionLight1InputPort() const { return m_zPositionLight1InputPort.lock(); }
    std::shared_ptr<TKPortColor> ambientLightColorInputPort() const { return m_ambientLightColorInputPort.lock(); }
    std::shared_ptr<TKPortColor> diffuseLightColorInputPort() const { return m_diffuseLightColorInputPort.lock(); }

private:
    struct Call;
    // Brings the lighting descriptor up to date with the context's base; false when the lighting
    // function cannot be had.
    bool updateLightingDescriptor(const TKRenderContext& context);

    int64_t m_numberOfLights = 1;
    TKPortRef<TKPortNumber> m_xPositionLight1InputPort;
    TKPortRef<TKPortNumber> m_yPositionLight1InputPort;
    TKPortRef<TKPortNumber> m_zPositionLight1InputPort;
    TKPortRef<TKPortColor> m_ambientLightColorInputPort;
    TKPortRef<TKPortColor> m_diffuseLightColorInputPort;
    // The base the lighting descriptor was copied from. Both are used by render() only.
    TKPipelineDescriptorPtr m_lightingBase;
    TKPipelineDescriptorPtr m_lightingDescriptor;
    TKRepeatedFailure m_libraryFailure;
};
