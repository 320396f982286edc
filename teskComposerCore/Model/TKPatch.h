#pragma once

#include "PortLocalization.h"
#include "Queue.h"
#include "TKChangeNotifier.h"
#include "TKColor.h"
#include "TKCompositionConstants.h"
#include "TKPatchClass.h"
#include "TKPort.h"
#include "TKProcessedState.h"

#include <QPointF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TKCompositionImporterProtocol;
class TKConnection;
class TKPatch;
class TKPortBoolean;
class TKPortNumber;
class TKPortProxy;

using TKPatchPtr = std::shared_ptr<TKPatch>;
using TKConnectionPtr = std::shared_ptr<TKConnection>;
using TKPortMap = std::map<QString, TKPortPtr>;

// Which observable property of a patch changed.
enum class TKPatchProperty {
    inputPorts,
    outputPorts,
    inputPortsByKey,
    outputPortsByKey,
    subnodes,
    connections,
    position,
    portNameLocalizer,
    other, // a property of a patch class without a case of its own
};

// Base of every patch and container. Patches are always owned by std::shared_ptr (make them
// with std::make_shared or through their TKPatchClass record).
//
// A patch class:
//   class TKPatchFoo : public TKPatch {
//       TK_PATCH_CLASS(TKPatchFoo)
//   public:
//       static inline const QString RadiusInputPortKey = QStringLiteral("Radius");
//       static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.foo"); }
//       static QString localizedName() { return QStringLiteral("Foo"); }
//       static QString localizedDescription() { return QStringLiteral("..."); }
//       std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{RadiusInputPortKey}; }
//       TKDictionaryPtr inputPortAttributes(const QString& key) const override;  // one attribute table per key
//       void addInputPort(const TKPortPtr& port) override                      // bind typed references
//       {
//           TKPatch::addInputPort(port);
//           bindPort(port, RadiusInputPortKey, m_radius);
//       }
//       bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;
//   private:
//       std::shared_ptr<TKPortNumber> m_radius;
//   };
// Ports are made by generatePorts() from the declared keys and tables. In execute() read inputs
// through the bound references (m_radius->getDoubleValue()) or by key
// (getDoubleValueForInputKey(RadiusInputPortKey)), and write outputs with setValueForOutputKey()
// or through bound output references.
//
// Threads: evaluation runs on the composition thread with the graph lock held for the frame;
// editing takes the graph lock first (then a patch's cacheLock, then a port's value lock).
// Values may be set and read from any thread: ports lock themselves.
class TKPatch : public std::enable_shared_from_this<TKPatch> {
public:
    static inline const QString EnableInputPortKey = QStringLiteral("Enable");
    static inline const QString TimeInputPortKey = QStringLiteral("Time");

    TKPatch();
    virtual ~TKPatch();
    TKPatch(const TKPatch&) = delete;
    TKPatch& operator=(const TKPatch&) = delete;

    // ---- Class identity (patch classes declare their own; see TK_PATCH_CLASS)
    static QString patchTypeIdentifier() { return QString(); }
    static QString localizedName() { return QString(); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor; }
    static const TKPatchClass& staticPatchClass();
    // The record of the patch's own class: its identifier, names and default execution mode.
    virtual const TKPatchClass& patchClass() const;

    virtual bool canHaveSubpatches() const { return false; }
    // Declared port keys in display order, and one attribute table per key (none by default).
    virtual std::optional<QStringList> sortedPropertyInputPortKeys() const { return std::nullopt; }
    virtual std::optional<QStringList> sortedPropertyOutputPortKeys() const { return std::nullopt; }
    virtual TKDictionaryPtr inputPortAttributes(const QString& key) const;
    virtual TKDictionaryPtr outputPortAttributes(const QString& key) const;

    // ---- Identity and editor state
    const QString& id() const { return m_id; }
    void setId(const QString& id) { m_id = id; }
    TKPatchPtr owner() const { return m_owner.lock(); }
    void setOwner(std::weak_ptr<TKPatch> owner) { m_owner = std::move(owner); }
    const std::optional<QString>& displayName() const { return m_displayName; }
    void setDisplayName(std::optional<QString> name) { m_displayName = std::move(name); }
    // displayName when it has a character, else the class's localized name.
    QString title() const;
    QString resolvedDisplayName() const { return title(); }
    QPointF position() const { return m_position; }
    void setPosition(const QPointF& position);
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded) { m_isExpanded = expanded; }
    const std::shared_ptr<PortLocalization>& portNameLocalizer() const { return m_portNameLocalizer; }
    void setPortNameLocalizer(std::shared_ptr<PortLocalization> localizer);

    // ---- Ports
    const std::vector<TKPortPtr>& inputPorts() const { return m_inputPorts; }
    const std::vector<TKPortPtr>& outputPorts() const { return m_outputPorts; }
    const TKPortMap& inputPortsByKey() const { return m_inputPortsByKey; }
    const TKPortMap& outputPortsByKey() const { return m_outputPortsByKey; }
    // Adds a port made for this patch; a port under the same key takes the by-key entry and
    // stands after the first in the list. Overrides call the base first, then bind references.
    virtual void addInputPort(const TKPortPtr& port);
    virtual void addOutputPort(const TKPortPtr& port);
    // Whether a connection of this patch's container starts at the port.
    bool hasDownstreamConnections(const TKPort& port) const;

    // ---- Values by key (false / none when there is no such port)
    bool setValueForInputKey(const TKValue& value, const QString& key);
    bool setValueForOutputKey(const TKValue& value, const QString& key);
    TKValue getValueForInputKey(const QString& key) const;
    TKValue getValueForOutputKey(const QString& key) const;
    // The input port of the key through the port cache (under cacheLock).
    TKPortPtr getPortForInputKey(const QString& key);
    // Typed reads through the port cache: the value when the port is of the read's class, else
    // the fallback (0, 0, 0, false, "", clear colour).
    double getDoubleValueForInputKey(const QString& key);
    float getFloatValueForInputKey(const QString& key);
    int64_t getIntValueForInputKey(const QString& key);
    bool getBoolValueForInputKey(const QString& key);
    QString getStringValueForInputKey(const QString& key);
    TKColor getColorValueForInputKey(const QString& key);
    // The default when the key is none, else getDoubleValueForInputKey().
    double getCGFloatForInputKey(const std::optional<QString>& key, double defaultValue);
    std::mutex& cacheLock() const { return m_cacheLock; }

    // ---- Execution settings
    virtual TKPlugInExecutionMode executionMode() const { return m_executionMode.load(std::memory_order_relaxed); }
    virtual void setExecutionMode(TKPlugInExecutionMode mode) { m_executionMode.store(mode, std::memory_order_relaxed); }
    virtual TKPlugInTimeMode timeMode() const { return m_timeMode; }
    virtual void setTimeMode(TKPlugInTimeMode mode) { m_timeMode = mode; }
    TKPlugInTimebaseMode timebaseMode() const { return m_timebaseMode; }
    void setTimebaseMode(TKPlugInTimebaseMode mode) { m_timebaseMode = mode; }
    int64_t executionOrder() const { return m_executionOrder; }
    void setExecutionOrder(int64_t order) { m_executionOrder = order; }
    int64_t executionOrderMax() const { return m_executionOrderMax; }
    void setExecutionOrderMax(int64_t value) { m_executionOrderMax = value; }
    // The stored flag: the patch executes at its next render whatever its inputs did. Setting it
    // true also sets it on every container above.
    bool needsExecutionFlag() const { return m_needsExecution.load(std::memory_order_relaxed); }
    void setNeedsExecution(bool needsExecution);
    TKProcessedState lastRenderCycleProcessedState() const { return m_lastRenderCycleProcessedState.load(std::memory_order_relaxed); }
    void setLastRenderCycleProcessedState(TKProcessedState state) { m_lastRenderCycleProcessedState.store(state, std::memory_order_relaxed); }

    // ---- Sub-patches and connections (containers)
    const std::vector<TKPatchPtr>& subnodes() const { return m_subnodes; }
    const std::vector<TKConnectionPtr>& connections() const { return m_connections; }

    // ---- Evaluation (driven by the renderer once per frame)
    // Renders at most once per (time, iteration): pulls the inputs and executes when needed.
    virtual bool render(double time, int64_t iteration, const TKFrameArguments& arguments);
    // Whether execute() must run; pulls the inputs as a side effect.
    virtual bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments);
    // The patch's work; true when it changed something. The base is the container step.
    virtual bool execute(double time, int64_t iteration, const TKFrameArguments& arguments);
    virtual std::vector<TKPortPtr> inputPortsToCheckForEvaluation() const { return m_inputPorts; }
    void setNeedsExecutionRecursively();
    virtual void updateInputPorts(double time);
    // Whether the input with that key changed at (time, iteration); false for none or a missing key.
    bool didValueForInputKeyChange(const std::optional<QString>& key, double time, int64_t iteration);
    // Drops the container's evaluation caches (not the Enable record).
    void resetCaches();

    bool isRendering() const { return m_isRendering; }
    double lastExecutionTime() const { return m_lastExecutionTime; }
    double currentRenderTime() const { return m_currentRenderTime; }
    double lastRenderTime() const { return m_lastRenderTime; }
    int64_t lastRenderIteration() const { return m_lastRenderIteration; }
    Queue<TKPortPtr>& inputPortsQueue() { return m_inputPortsQueue; }
    bool hasSpecialInputPortsRequirements() const { return m_hasSpecialInputPortsRequirements; }
    const std::shared_ptr<TKPortBoolean>& enableInputPortCache() const { return m_enableInputPortCache; }

    // ---- Record decoding
    // Restores the patch, and everything below it, from its state dictionary.
    virtual void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer);
    virtual TKPatchPtr createSubnode(const TKDictionaryPtr& node, TKCompositionImporterProtocol& importer);
    virtual void decodeConnection(const TKDictionaryPtr& connectionDict, TKCompositionImporterProtocol& importer);
    virtual void decodeInputPorts(const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                                  TKCompositionImporterProtocol& importer);
    virtual void decodeOutputPorts(const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                                   TKCompositionImporterProtocol& importer);

    // ---- Observation: one signal per patch, made on first use; fires on the changing thread.
    TKSignal<TKPatchProperty>& changed() { return m_changed.signal(); }
    void notifyChanged(TKPatchProperty property) const { m_changed.notify(property); }

protected:
    // Stores the port in ref when its key is key and it is of the reference's class.
    template <typename PortClass>
    static void bindPort(const TKPortPtr& port, const QString& key, std::shared_ptr<PortClass>& ref)
    {
        if (port && port->key() == key) {
            if (auto typed = std::dynamic_pointer_cast<PortClass>(port))
                ref = std::move(typed);
        }
    }

    void setHasSpecialInputPortsRequirements(bool value) { m_hasSpecialInputPortsRequirements = value; }
    void setIsRendering(bool rendering) { m_isRendering = rendering; }

private:
    void importNotes(const TKArrayPtr& notes);
    TKPortPtr cachedInputPort(const QString& key);

    // Identity and editor state.
    QString m_id;
    std::vector<TKPortPtr> m_inputPorts;
    std::vector<TKPortPtr> m_outputPorts;
    TKPortMap m_inputPortsByKey;
    TKPortMap m_outputPortsByKey;
    std::weak_ptr<TKPatch> m_owner;
    std::vector<TKPatchPtr> m_subnodes;
    std::vector<TKConnectionPtr> m_connections;
    std::optional<QString> m_displayName;
    QPointF m_position;
    bool m_isExpanded = true;
    std::shared_ptr<PortLocalization> m_portNameLocalizer;
    std::atomic<TKProcessedState> m_lastRenderCycleProcessedState{TKProcessedState::untouched};
    std::atomic<TKPlugInExecutionMode> m_executionMode{TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor};
    int64_t m_executionOrder = 0;
    int64_t m_executionOrderMax = 0;
    std::atomic<bool> m_needsExecution{false};
    TKPlugInTimeMode m_timeMode = TKPlugInTimeMode::kTKPlugInTimeModeNone;
    TKPlugInTimebaseMode m_timebaseMode = TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent;

    // Port cache of getPortForInputKey(); emptied only by generatePorts().
    mutable std::mutex m_cacheLock;
    QStringList m_cachedKeys;
    std::vector<TKPortPtr> m_cachedPorts;

    // Evaluation state.
    struct ProxyOutputPort {
        TKPortPtr sourcePort;
        std::shared_ptr<TKPortProxy> proxyPort;
    };
    std::optional<std::vector<ProxyOutputPort>> m_proxyOutputPortsCache;
    std::optional<std::vector<TKPatchPtr>> m_consumerPatchesCache;
    std::optional<std::vector<int64_t>> m_clearPatchesIndexCache;
    std::optional<bool> m_isTimeBasedPatchFlagCache;
    std::shared_ptr<TKPortNumber> m_timeBasedInputPortCache;
    std::shared_ptr<TKPortBoolean> m_enableInputPortCache;
    bool m_isRendering = false;
    double m_lastExecutionTime = -1.0;
    double m_currentRenderTime = -1.0;
    double m_lastRenderTime = -1.0;
    int64_t m_lastRenderIteration = 0;
    Queue<TKPortPtr> m_inputPortsQueue;
    bool m_hasSpecialInputPortsRequirements = false;

    TKChangeNotifier<TKPatchProperty> m_changed;
};
