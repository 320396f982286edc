/*
 * Declares a patch that adds no state of its own beyond references to two input ports and one
 * output port. The string keys name these ports both in the attribute tables and in the binding
 * calls, so each key has to stay the same in both places for a port to reach its reference.
 */
#pragma once

#include "TKPatch.h"

class TKPortNumber;

// The length of a rectangle's diagonal, sqrt(width² + height²), from the plain squares.
class TKPatchDiagonal : public TKPatch {
    TK_PATCH_CLASS(TKPatchDiagonal)
public:
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString DiagonalLengthOutputPortKey = QStringLiteral("Diagonal");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.diagonal"); }
    static QString localizedName() { return QStringLiteral("Diagonal"); }
    static QString localizedDescription() { return QStringLiteral("Computes the diagonal length of a rectangle."); }

    TKPlugInExecutionMode executionMode() const override { return TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor; }
    // A request for another mode has no effect, as executionMode answers with the processor mode
    // whatever is asked for.
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // The references are filled by addInputPort and addOutputPort and may still be unbound, so
    // execute tests them before use.
    TKPortRef<TKPortNumber> m_widthInputPort;
    TKPortRef<TKPortNumber> m_heightInputPort;
    TKPortRef<TKPortNumber> m_diagonalLengthOutputPort;
};
