#pragma once

#include "TKInputPorts.h"
#include "TKPatch.h"
#include "TKSimd.h"
#include "TKPortNumber.h"

#include <memory>

// 3D Transformation: a container whose sub-patches draw in a frame that its inputs translate,
// rotate about an origin point and scale. Around the drawing of its sub-patches it queues a push
// closure, which multiplies the context's model-view matrix by the local transform (saving the
// parent's matrix in the frame arguments), and a pop closure, which puts the parent's matrix back.
// Patches that draw with the context's model-view matrix move with it; containers nest.
//
// The transform uses the values the inputs take for the frame (and iteration) being rendered.
// Always a consumer.
class TKPatchTransformation : public TKPatch {
    TK_PATCH_CLASS(TKPatchTransformation)
public:
    static inline const QString XOriginInputPortKey = QStringLiteral("X Origin");
    static inline const QString YOriginInputPortKey = QStringLiteral("Y Origin");
    static inline const QString ZOriginInputPortKey = QStringLiteral("Z Origin");
    static inline const QString XTranslationInputPortKey = QStringLiteral("X Translation");
    static inline const QString YTranslationInputPortKey = QStringLiteral("Y Translation");
    static inline const QString ZTranslationInputPortKey = QStringLiteral("Z Translation");
    static inline const QString XRotationInputPortKey = QStringLiteral("X Rotation");
    static inline const QString YRotationInputPortKey = QStringLiteral("Y Rotation");
    static inline const QString ZRotationInputPortKey = QStringLiteral("Z Rotation");
    static inline const QString XScaleInputPortKey = QStringLiteral("X Scale");
    static inline const QString YScaleInputPortKey = QStringLiteral("Y Scale");
    static inline const QString ZScaleInputPortKey = QStringLiteral("Z Scale");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.transformation"); }
    static QString localizedName() { return QStringLiteral("3D Transformation"); }
    static QString localizedDescription() { return QStringLiteral("This patch applies a 3D transformation to its subpatches"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }

    bool canHaveSubpatches() const override { return true; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Queues the push closure, renders as a container, queues the pop closure; false at once (and
    // nothing queued or rendered) when the arguments hold no render context.
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The local transform of these values: translation, then (about the origin) the rotations in
    // degrees about x, y and z (z acting first), then the scale, which acts first.
    struct Values {
        TKFloat3 translation;
        TKFloat3 origin;
        TKFloat3 rotation;
        TKFloat3 scale{1, 1, 1};
    };
    static TKFloat4x4 localTransform(const Values& values);

    std::shared_ptr<TKPortNumber> xOriginInputPort() const { return m_inputs.port<TKPortNumber>(XOriginInputPortKey); }
    std::shared_ptr<TKPortNumber> yOriginInputPort() const { return m_inputs.port<TKPortNumber>(YOriginInputPortKey); }
    std::shared_ptr<TKPortNumber> zOriginInputPort() const { return m_inputs.port<TKPortNumber>(ZOriginInputPortKey); }
    std::shared_ptr<TKPortNumber> xTranslationInputPort() const { return m_inputs.port<TKPortNumber>(XTranslationInputPortKey); }
    std::shared_ptr<TKPortNumber> yTranslationInputPort() const { return m_inputs.port<TKPortNumber>(YTranslationInputPortKey); }
    std::shared_ptr<TKPortNumber> zTranslationInputPort() const { return m_inputs.port<TKPortNumber>(ZTranslationInputPortKey); }
    std::shared_ptr<TKPortNumber> xRotationInputPort() const { return m_inputs.port<TKPortNumber>(XRotationInputPortKey); }
    std::shared_ptr<TKPortNumber> yRotationInputPort() const { return m_inputs.port<TKPortNumber>(YRotationInputPortKey); }
    std::shared_ptr<TKPortNumber> zRotationInputPort() const { return m_inputs.port<TKPortNumber>(ZRotationInputPortKey); }
    std::shared_ptr<TKPortNumber> xScaleInputPort() const { return m_inputs.port<TKPortNumber>(XScaleInputPortKey); }
    std::shared_ptr<TKPortNumber> yScaleInputPort() const { return m_inputs.port<TKPortNumber>(YScaleInputPortKey); }
    std::shared_ptr<TKPortNumber> zScaleInputPort() const { return m_inputs.port<TKPortNumber>(ZScaleInputPortKey); }

private:
    struct Call;
    Values readValues() const;

    TKInputPorts m_inputs;

};
