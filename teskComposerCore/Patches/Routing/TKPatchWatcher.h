#pragma once

#include "TKPatch.h"
#include "TKRoutingPortClass.h"


class TKPortBoolean;

// "Updating Signal" is true in exactly the evaluations in which "Input" took a new value (by the
// rules of the input's port class) or was set from outside. The class of "Input" is a setting;
// every assignment regenerates the ports under the graph lock.
class TKPatchWatcher : public TKPatch {
    TK_PATCH_CLASS(TKPatchWatcher)
public:
    static inline const QString InputPortKey = QStringLiteral("Input");
    static inline const QString UpdatingSignalOutputPortKey = QStringLiteral("Updating Signal");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.watcher"); }
    static QString localizedName() { return QStringLiteral("Watcher"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Generates a signal whenever the value or object on its input port is updating.");
    }

    TKPatchWatcher();

    // The port type identifier of "Input".
    QString watcherType() const;
    void setWatcherType(const QString& type);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{InputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{UpdatingSignalOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "portClass" (nothing is reported when it is missing), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    // Pulls "Input" and always executes.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Without an input (a type no port class is registered for) the signal is false.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKRoutingPortClass m_portClass;
    TKPortRef<TKPort> m_inputPort;
    TKPortRef<TKPortBoolean> m_updatingSignalOutputPort;
};
