/*
 * Applies a translation, rotation and scale to everything its sub-patches draw. render() queues a
 * push closure, runs the base render, which queues the sub-patches, and then queues a pop closure.
 * The push multiplies the context's model-view matrix by the local transform and the pop puts the
 * parent's matrix back, so nested transformations accumulate and later siblings are unaffected.
 * Both closures share one Call object, whose values are filled in after the base render has
 * evaluated the inputs.
 */
#include "TKPatchTransformation.h"

#include "TKMatrix.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"
#include "TKUUID.h"

#include "GPU/RenderCommandEncoder.h"

#include <numbers>

namespace {

using C = TKCompositionConstants;

// The defaults, zeros with a scale of 1, make the local transform an identity. readValues()
// repeats them as its fallbacks, so the two places must agree.
const TKPortAttributeTables& transformationInputTables()
{
    using T = TKPatchTransformation;
    static const TKPortAttributeTables tables{
        TKPortAttributes(T::XOriginInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::YOriginInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::ZOriginInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::XTranslationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::YTranslationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::ZTranslationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::XRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::YRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::ZRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(T::XScaleInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(T::YScaleInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(T::ZScaleInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
    };
    return tables;
}

// Sets the matrix and its normal matrix, with white, as the draw uniforms.
void uploadUniforms(gpu::RenderCommandEncoder& encoder, const TKFloat4x4& matrix)
{
    Uniforms uniforms;
    uniforms.modelViewMatrix = matrix;
    // Normals need the inverse transpose to stay perpendicular to surfaces under uneven scaling: a
    // scale of (2, 1, 1) turns into (0.5, 1, 1) for them.
    uniforms.normalMatrix = transpose(matrix_inverse(matrix));
    uniforms.color = TKFloat4{1, 1, 1, 1};
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
}

} // namespace

// What the push and pop closures of one render call share: the key under which the push saves
// the parent's matrix, and the transform, filled in once the call has evaluated the inputs (the
// closures run only after the frame's evaluation has ended).
struct TKPatchTransformation::Call {
    QString saveKey = TKNewUUIDString();
    Values values;
};

std::optional<QStringList> TKPatchTransformation::sortedPropertyInputPortKeys() const
{
    return transformationInputTables().keys();
}

TKDictionaryPtr TKPatchTransformation::inputPortAttributes(const QString& key) const
{
    return transformationInputTables().find(key);
}

void TKPatchTransformation::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    m_inputs.bind(transformationInputTables(), port);
}

TKPatchTransformation::Values TKPatchTransformation::readValues() const
{
    Values values;
    values.origin = m_inputs.point(XOriginInputPortKey, YOriginInputPortKey, ZOriginInputPortKey, TKFloat3(0, 0, 0));
    values.translation =
        m_inputs.point(XTranslationInputPortKey, YTranslationInputPortKey, ZTranslationInputPortKey, TKFloat3(0, 0, 0));
    values.rotation = m_inputs.point(XRotationInputPortKey, YRotationInputPortKey, ZRotationInputPortKey, TKFloat3(0, 0, 0));
    values.scale = m_inputs.point(XScaleInputPortKey, YScaleInputPortKey, ZScaleInputPortKey, TKFloat3(1, 1, 1));
    return values;
}

TKFloat4x4 TKPatchTransformation::localTransform(const Values& v)
{
    // The ports hold degrees and matrix_rotation() takes radians. The angles are negated below, so
    // an input of 90 is passed as about -1.571.
    const float k = std::numbers::pi_v<float> / 180.0f;
    // Read from the right: scale about zero, move the origin to zero, turn about z, y and x, move
    // back, translate. With origin (1, 0, 0), scale 2, a z rotation of 180 and translation (0, 3,
    // 0), the point (1, 0, 0) becomes (2, 0, 0), (1, 0, 0), (-1, 0, 0), (0, 0, 0) and finally (0,
    // 3, 0). The scale comes before the pivot, so the origin itself is not scaled.
    return matrix_translation(v.translation) * matrix_translation(v.origin) *
           matrix_rotation(TKFloat3(1, 0, 0), -v.rotation.x * k) * matrix_rotation(TKFloat3(0, 1, 0), -v.rotation.y * k) *
           matrix_rotation(TKFloat3(0, 0, 1), -v.rotation.z * k) *
           matrix_translation(TKFloat3(-v.origin.x, -v.origin.y, -v.origin.z)) * matrix_scale(v.scale);
}

bool TKPatchTransformation::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return false;
    // Shared rather than captured by value: the push closure is queued before the inputs are known
    // and must see the values assigned later.
    const auto call = std::make_shared<Call>();
    const std::weak_ptr<TKPatch> weakPatch = weak_from_this();
    // Held weakly because the context stores the closures; a strong reference inside them would
    // make it keep itself alive.
    const std::weak_ptr<TKRenderContext> weakContext = context;

    context->addRendering([weakPatch, weakContext, call](const TKFrameArguments& arguments) {
        const TKRenderContextPtr context = weakContext.lock();
        if (weakPatch.expired() || !context || !context->renderCommandEncoder)
            return;
        const TKFloat4x4 parent = context->modelViewMatrix.value_or(matrix_identity());
        // The parent stands on the left, so the local transform acts on the sub-patches' points
        // first and the enclosing transformations follow.
        const TKFloat4x4 matrix = parent * localTransform(call->values);
        // Keeping the parent itself lets the pop restore it exactly, without inverting the
        // transform, which a scale of 0 would make impossible.
        arguments->insert(call->saveKey, TKValue::fromObject(std::make_shared<const TKFloat4x4>(parent)));
        context->modelViewMatrix = matrix;
        uploadUniforms(*context->renderCommandEncoder, matrix);
    });

    // The sub-patches' closures must be queued after the push and before the pop, so this call
    // cannot move across either addRendering().
    const bool result = TKPatch::render(time, iteration, arguments);
    // The base render has pulled the inputs for this time and iteration.
    call->values = readValues();

    context->addRendering([weakPatch, weakContext, call](const TKFrameArguments& arguments) {
        const TKRenderContextPtr context = weakContext.lock();
        if (weakPatch.expired() || !context || !context->renderCommandEncoder)
            return;
        const TKValue* saved = arguments->find(call->saveKey);
        const auto parent = saved ? saved->object<const TKFloat4x4>() : nullptr;
        // Nothing was saved if the push returned early, and the context then still holds the
        // parent's matrix.
        if (!parent)
            return;
        context->modelViewMatrix = *parent;
        // Resetting the context alone would leave the local matrix bound on the encoder, and later
        // draws that rely on the bound uniforms would still be transformed.
        uploadUniforms(*context->renderCommandEncoder, *parent);
    });
    return result;
}
