#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortNumber;

// Inside an iterator: the current iteration's index, its position from 0 to 1 and the number
// of iterations. Only the direct container counts: in a macro inside an iterator, or anywhere
// else, the outputs keep their values.
class TKPatchIteratorVariables : public TKPatch {
    TK_PATCH_CLASS(TKPatchIteratorVariables)
public:
    static inline const QString IndexOutputPortKey = QStringLiteral("Index");
    static inline const QString PositionOutputPortKey = QStringLiteral("Position");
    static inline const QString IterationsOutputPortKey = QStringLiteral("Iterations");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.iteratorvariables"); }
    static QString localizedName() { return QStringLiteral("Iterator Variables"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addOutputPort(const TKPortPtr& port) override;

    // i / (n - 1); 1 for a single iteration.
    static double position(int64_t iteration, int64_t count);

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortIndex> m_indexOutputPort;
    TKPortRef<TKPortNumber> m_positionOutputPort;
    TKPortRef<TKPortIndex> m_iterationsOutputPort;
};
