#pragma once

#include "PortLocalization.h"
#include "Queue.h"
#include "TKChangeNotifier.h"
#include "TKColor.h"
#include "TKCompositionConstants.h"
#include "TKPatchClass.h"
#include "TKPort.h"
#include "TKPortRef.h"
#include "TKProcessedState.h"
#include "TKUniqueStrings.h"

#include <QHash>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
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
//           bindPort(port, RadiusInputPortKey, m_radiusInputPort);
//       }
//       bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;
//   private:
//       TKPortRef<TKPortNumber> m_radiusInputPort;   // own ports, named after their keys, held weakly
//   };
// Ports are made by generatePorts() from the declared keys and tables, through the registry that
// TKComposerCore::shared() fills. In execute() read inputs through the bound references
// (if (TKPortNumber* radius = m_radiusInputPort.get()) radius->getDoubleValue()) or by key (getDoubleValueForInputKey(RadiusInputPortKey)), and
// write outputs with setValueForOutputKey() or through bound output references. A class with a
// fixed execution mode declares defaultExecutionMode() and overrides executionMode() to answer it
// and setExecutionMode() to ignore assignments. The class is registered by its entry in the table
// of TKComposerCore.cpp.
//
// Threads: evaluation runs on the composition thread with the graph lock held for the frame;
// editing takes the graph lock first (then a patch's cacheLock, then a port's value lock).
// Values may be set and read from any thread: ports lock themselves. The pull holds plain
// pointers to the patches and ports it walks, valid because nothing is removed from the graph
// while a frame holds the lock: execute() must not delete patches or ports of its own tree.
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
    const QString& id() const { return m_graph->id; }
    void setId(const QString& id) { m_graph->id = id; }
    TKPatchPtr owner() const { return m_owner.lock(); }
    void setOwner(std::weak_ptr<TKPatch> owner) { m_owner = std::move(owner); }
    const std::optional<QString>& displayName() const { return m_graph->displayName; }
    void setDisplayName(std::optional<QString> name) { m_graph->displayName = std::move(name); }
    // displayName when it has a character, else the class's localized name.
    QString title() const;
    QString resolvedDisplayName() const { return title(); }
    QPointF position() const { return m_graph->position; }
    void setPosition(const QPointF& position);
    bool isExpanded() const { return m_graph->isExpanded; }
    void setExpanded(bool expanded) { m_graph->isExpanded = expanded; }
    const std::shared_ptr<PortLocalization>& portNameLocalizer() const { return m_graph->portNameLocalizer; }
    void setPortNameLocalizer(std::shared_ptr<PortLocalization> localizer);

    // ---- Ports. The lists and tables change only under the graph lock; read them on the editing
    // thread or under the lock.
    const std::vector<TKPortPtr>& inputPorts() const { return m_graph->inputPorts; }
    const std::vector<TKPortPtr>& outputPorts() const { return m_graph->outputPorts; }
    const TKPortMap& inputPortsByKey() const { return m_graph->inputPortsByKey; }
    const TKPortMap& outputPortsByKey() const { return m_graph->outputPortsByKey; }
    // Adds a port made for this patch (takes the graph lock); a port under the same key takes the
    // by-key entry and stands after the first in the list. Overrides call the base first, then
    // bind references.
    virtual void addInputPort(const TKPortPtr& port);
    virtual void addOutputPort(const TKPortPtr& port);
    // Gives one of the patch's ports a new key, under the graph lock: the by-key table and the
    // Enable and Time port caches follow it. Refused (false) for a port of another patch, an
    // empty key, or a key another port of the same direction holds.
    bool setPortKey(const TKPortPtr& port, const QString& key);
    // Whether a connection of this patch's container starts at the port.
    bool hasDownstreamConnections(const TKPort& port) const;

    // ---- Port generation and port editing (take the graph lock)
    // Builds the ports from the declared keys and attribute tables (plus "Enable" on a consumer
    // and "Time" with an external timebase): every declared port is made anew, input values are
    // carried over, connections and publications move to the new ports, ports no longer declared
    // are deleted. Proxy ports of published sub-patch ports are never replaced or deleted.
    virtual void generatePorts();
    // Deletes the port, its proxy on the container when it is published, and (through the
    // container) the connections that end or start at it.
    virtual void deleteInputPort(const TKPortPtr& port);
    virtual void deleteOutputPort(const TKPortPtr& port);
    // Puts a new port in the old one's place (at the end of the list): connections and the
    // publication pass to the new port.
    virtual void replaceInputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort);
    virtual void replaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort);
    // Told by a sub-patch after it changed its own ports.
    virtual void subpatchDidDeleteInputPort(const TKPortPtr& port);
    virtual void subpatchDidDeleteOutputPort(const TKPortPtr& port);
    virtual void subpatchDidReplaceInputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort);
    virtual void subpatchDidReplaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort);

    // ---- Ports that an edit of the patch's text makes vanish (take the graph lock)
    // A port a generation deleted, by ids and keys: what it was joined to in the container, its
    // publication there with what the proxy was joined to one container up, and its value.
    struct VanishedPort {
        struct Link {
            QString patchId; // the patch at the other end, a sub-patch of the container
            QString portKey;
            QString connectionId;
            double xRatio = 0.5;
            double yRatio = 0.5;
        };
        TKPortDirection direction = TKPortDirection::input;
        QString key;
        QString portType;
        TKValue value;
        std::vector<Link> links;
        std::optional<QString> publishedKey;
        std::vector<Link> publishedLinks;
    };
    // While kept, a port that port generation deletes is recorded with its connections, and a
    // port of a recorded key, direction and type that a generation makes again gets them back
    // (with its publication and value), when the other ends are still there and free.
    void beginKeepingVanishedPorts();
    bool keepsVanishedPorts() const;
    // Ends keeping; returns the ports still gone, whose records are dropped.
    std::vector<VanishedPort> endKeepingVanishedPorts();
    // Gives the records back to the ports already there now, and to those a later generation
    // makes (an undo that puts the text back), until matched or until keeping ends.
    void restoreVanishedPorts(std::vector<VanishedPort> records);

    // ---- Graph editing of a container (take the graph lock)
    // Joins the ports (replacing the destination's connection); nothing is refused.
    virtual TKConnectionPtr connect(const TKPortPtr& source, const TKPortPtr& destination);
    // True when the connection was in this container and is removed.
    virtual bool deleteConnection(const TKConnectionPtr& connection);
    // Puts the patch in drawing order (a consumer after the last consumer, any other at the end)
    // and brings the execution mode and caches up to date.
    // Refused (false) for none, for this patch or a container above it, and for a patch that a
    // container holds.
    virtual bool addSubnode(const TKPatchPtr& patch);
    // Removes the patch with its connections and published ports here; it keeps its owner link.
    virtual bool deleteSubnode(const TKPatchPtr& patch);
    // Finders over the direct sub-patches; the last match wins.
    TKPatchPtr subnodeForId(const QString& id) const;
    TKPortPtr subnodeInputPort(const QString& portId) const;
    TKPortPtr subnodeOutputPort(const QString& portId) const;
    TKConnectionPtr connection(const TKPortPtr& source, const TKPortPtr& destination) const;
    // Moves a sub-patch within its group (consumers or others); a position outside 0...count-1
    // does nothing.
    virtual void moveSubnode(const TKPatchPtr& patch, int64_t position);
    // Moves one of this container's connections, or one of the patch's own ports within its
    // direction's list; a position outside 0...count-1 does nothing.
    void moveConnection(const TKConnectionPtr& connection, int64_t position);
    void movePort(const TKPortPtr& port, int64_t position);
    // Consumers first, numbered 0, 1, ... in sub-patch order; the others 32767.
    virtual void updateDrawingOrder();
    // A container's mode becomes the highest of its sub-patches'; a change regenerates its ports
    // and travels upwards.
    virtual void updateExecutionMode();

    // ---- Publishing sub-patch ports on this container (take the graph lock)
    // Removes the port's connections here, republishes it under a key unique among this
    // container's ports and returns the new proxy (none when no proxy class is registered).
    std::shared_ptr<TKPortProxy> publishSubnodeInputPort(const TKPortPtr& port, const TKPatchPtr& subnode, const QString& key);
    std::shared_ptr<TKPortProxy> publishSubnodeOutputPort(const TKPortPtr& port, const TKPatchPtr& subnode, const QString& key);
    virtual std::shared_ptr<TKPortProxy> publishSubnodePort(const TKPortPtr& port, const TKPatchPtr& subnode,
                                                            const QString& key, TKPortDirection direction);
    // True when the port was published and is now unpublished.
    bool unpublishSubnodeInputPort(const TKPortPtr& port, const TKPatchPtr& subnode);
    bool unpublishSubnodeOutputPort(const TKPortPtr& port, const TKPatchPtr& subnode);

    // ---- The graph lock: one recursive mutex per patch tree, the one of its root (the patch
    // found by walking owners). Editing takes it before any cacheLock; evaluation holds it for a
    // frame.
    std::recursive_mutex& graphLock();
    // The top of this patch's tree (this patch when it has no owner).
    TKPatchPtr rootPatch();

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
    std::mutex& cacheLock() const { return m_graph->cacheLock; }

    // ---- Execution settings
    virtual TKPlugInExecutionMode executionMode() const { return m_executionMode.load(std::memory_order_relaxed); }
    virtual void setExecutionMode(TKPlugInExecutionMode mode) { m_executionMode.store(mode, std::memory_order_relaxed); }
    virtual TKPlugInTimeMode timeMode() const { return m_graph->timeMode; }
    virtual void setTimeMode(TKPlugInTimeMode mode) { m_graph->timeMode = mode; }
    TKPlugInTimebaseMode timebaseMode() const { return m_graph->timebaseMode; }
    void setTimebaseMode(TKPlugInTimebaseMode mode) { m_graph->timebaseMode = mode; }
    int64_t executionOrder() const { return m_graph->executionOrder; }
    void setExecutionOrder(int64_t order) { m_graph->executionOrder = order; }
    int64_t executionOrderMax() const { return m_graph->executionOrderMax; }
    void setExecutionOrderMax(int64_t value) { m_graph->executionOrderMax = value; }
    // The stored flag: the patch executes at its next render whatever its inputs did. Setting it
    // true also sets it on every container above.
    bool needsExecutionFlag() const { return m_needsExecution.load(std::memory_order_relaxed); }
    void setNeedsExecution(bool needsExecution);
    TKProcessedState lastRenderCycleProcessedState() const { return m_lastRenderCycleProcessedState.load(std::memory_order_relaxed); }
    void setLastRenderCycleProcessedState(TKProcessedState state) { m_lastRenderCycleProcessedState.store(state, std::memory_order_relaxed); }

    // ---- Sub-patches and connections (containers)
    const std::vector<TKPatchPtr>& subnodes() const { return m_graph->subnodes; }
    const std::vector<TKConnectionPtr>& connections() const { return m_graph->connections; }

    // ---- Evaluation (driven by the renderer once per frame)
    // Renders at most once per (time, iteration): pulls the inputs and executes when needed. The
    // top of a tree (a patch without owner) holds its graph lock while it renders. A pull that
    // runs short of stack (a chain of a hundred thousand patches) stops there, and says so once
    // per tree.
    virtual bool render(double time, int64_t iteration, const TKFrameArguments& arguments);
    // Whether execute() must run; pulls the inputs as a side effect. Patches of a class that keeps
    // this one run it within render(), without the virtual call.
    virtual bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments);
    // The patch's work; true when it changed something. The base is the container step.
    virtual bool execute(double time, int64_t iteration, const TKFrameArguments& arguments);
    // The inputs needsExecution() pulls when hasSpecialInputPortsRequirements() is set.
    virtual const std::vector<TKPortPtr>& inputPortsToCheckForEvaluation() const { return m_graph->inputPorts; }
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
    Queue<TKPortPtr>& inputPortsQueue() { return m_graph->inputPortsQueue; }
    bool hasSpecialInputPortsRequirements() const { return m_hasSpecialInputPortsRequirements; }
    const std::shared_ptr<TKPortBoolean>& enableInputPortCache() const { return m_enableInputPortCache; }

    // ---- Record decoding
    // Restores the patch, and everything below it, from its state dictionary.
    virtual void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer);
    // The class's own settings for the patch's state dictionary, under the keys its setUp() reads;
    // none for a class without settings.
    virtual TKDictionaryPtr stateDictionary() const { return nullptr; }
    virtual TKPatchPtr createSubnode(const TKDictionaryPtr& node, TKCompositionImporterProtocol& importer);
    virtual void decodeConnection(const TKDictionaryPtr& connectionDict, TKCompositionImporterProtocol& importer);
    virtual void decodeInputPorts(const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                                  TKCompositionImporterProtocol& importer);
    virtual void decodeOutputPorts(const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                                   TKCompositionImporterProtocol& importer);

    // ---- Observation: one signal per patch, made on first use; fires on the changing thread.
    TKSignal<TKPatchProperty>& changed() { return m_graph->changed.signal(); }
    void notifyChanged(TKPatchProperty property) const { m_graph->changed.notify(property); }

    // Stores the port in ref when its key is key and it is of the reference's class.
    template <typename PortClass>
    static void bindPort(const TKPortPtr& port, const QString& key, TKPortRef<PortClass>& ref)
    {
        if (port && port->key() == key) {
            if (auto typed = std::dynamic_pointer_cast<PortClass>(port))
                ref = typed;
        }
    }
    template <typename PortClass>
    static void bindPort(const TKPortPtr& port, const QString& key, std::weak_ptr<PortClass>& ref)
    {
        if (port && port->key() == key) {
            if (auto typed = std::dynamic_pointer_cast<PortClass>(port))
                ref = typed;
        }
    }

protected:
    void setHasSpecialInputPortsRequirements(bool value) { m_hasSpecialInputPortsRequirements = value; }
    void setIsRendering(bool rendering) { m_isRendering = rendering; }
    void setCurrentRenderTime(double time) { m_currentRenderTime = time; }

public:
    // Holds the graph lock of a patch's tree (and keeps its root alive) for an edit; a setter of a
    // setting that execute() or a render closure reads takes it before it writes.
    class GraphLock {
    public:
        explicit GraphLock(TKPatch& patch);
        ~GraphLock();
        GraphLock(const GraphLock&) = delete;
        GraphLock& operator=(const GraphLock&) = delete;

    private:
        TKPatchPtr m_root;
        std::recursive_mutex* m_mutex = nullptr;
    };

private:
    struct PortBatch;
    bool renderStep(double time, int64_t iteration, const TKFrameArguments& arguments);
    bool renderTopOfTree(double time, int64_t iteration, const TKFrameArguments& arguments);
    double patchTime(double time, int64_t iteration, const TKFrameArguments& arguments, bool& forced);
    bool needsExecutionStep(double time, int64_t iteration, const TKFrameArguments& arguments);
    bool runsBaseNeedsExecution();
    bool classKeepsBaseNeedsExecution() const;
    void findTimeInput();
    void reportStoppedPull();
    void importNotes(const TKArrayPtr& notes);
    void addDecodedSubnodes(const std::vector<TKPatchPtr>& patches);
    void insertInDrawingOrder(const TKPatchPtr& patch);
    TKPortPtr cachedInputPort(const QString& key);
    TKPatch* rootPatch(TKPatchPtr& keepAlive);
    void _deleteInputPort(const TKPortPtr& port);
    void _deleteOutputPort(const TKPortPtr& port);
    void rebuildInputPortsQueue();
    void appendInputPortPointer(TKPort* port);
    bool unpublishSubnodePort(const TKPortPtr& port, const TKPatchPtr& subnode, TKPortDirection direction);
    void generatePortsOfDirection(TKPortDirection direction);
    void finishPortBatch(PortBatch& batch);
    // Records a port about to be deleted by a generation, while ports are kept.
    void recordVanishedPort(const TKPortPtr& port, TKPortDirection direction);
    // Gives the recorded ports that are there again their connections, publication and value.
    void applyVanishedPorts();
    // Removes the connections ending at the deleted ports and moves those of replaced ones, in
    // one pass over the connections.
    void subpatchDidChangePorts(const PortBatch& batch);

    // What a frame reads and writes, together after the object's header so that rendering a
    // patch touches few cache lines.
    std::weak_ptr<TKPatch> m_owner;
    // The input ports a pull walks, as plain pointers (the editing block's lists hold them): up
    // to kInlineInputPorts of them in the patch's own lines, more in the editing block.
    static constexpr uint32_t kInlineInputPorts = 2;
    std::array<TKPort*, kInlineInputPorts> m_inlineInputPorts{};
    TKPort* const* m_inputPortPointers = m_inlineInputPorts.data();
    uint32_t m_inputPortCount = 0;
    double m_lastRenderTime = -1.0;
    int64_t m_lastRenderIteration = 0;
    double m_currentRenderTime = -1.0;
    std::atomic<TKPlugInExecutionMode> m_executionMode{TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor};
    std::atomic<TKProcessedState> m_lastRenderCycleProcessedState{TKProcessedState::untouched};
    std::atomic<bool> m_needsExecution{false};
    bool m_isRendering = false;
    bool m_hasSpecialInputPortsRequirements = false;
    std::optional<bool> m_runsBaseNeedsExecution; // worked out at the first render
    std::optional<bool> m_isTimeBasedPatchFlagCache;
    // Read by consumers, patches with an external timebase and containers only.
    std::shared_ptr<TKPortBoolean> m_enableInputPortCache;
    std::shared_ptr<TKPortNumber> m_timeBasedInputPortCache;
    double m_lastExecutionTime = -1.0;

    // Everything else: identity, editor state, the port and sub-patch lists, connections, the
    // container caches and the graph lock. A plain patch's frame reads none of it, so it lives in
    // a block of its own and the patch's own object stays a few cache lines long, with the
    // subclass's port references right after the evaluation fields.
    struct ProxyOutputPort {
        TKPortPtr sourcePort;
        std::shared_ptr<TKPortProxy> proxyPort;
    };
    struct GraphState {
        QString id;
        std::vector<TKPortPtr> inputPorts;
        Queue<TKPortPtr> inputPortsQueue;
        std::vector<TKPort*> inputPortPointers; // when there are more than kInlineInputPorts
        std::vector<TKPortPtr> outputPorts;
        TKPortMap inputPortsByKey;
        TKPortMap outputPortsByKey;
        std::vector<TKPatchPtr> subnodes;
        std::vector<TKConnectionPtr> connections;
        std::optional<QString> displayName;
        QPointF position;
        bool isExpanded = true;
        std::shared_ptr<PortLocalization> portNameLocalizer;
        int64_t executionOrder = 0;
        int64_t executionOrderMax = 0;
        TKPlugInTimeMode timeMode = TKPlugInTimeMode::kTKPlugInTimeModeNone;
        TKPlugInTimebaseMode timebaseMode = TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent;

        // Port cache of getPortForInputKey(); emptied only by generatePorts().
        std::mutex cacheLock;
        QHash<QString, TKPortPtr> cachedPorts;

        // While generatePorts() runs: the list, queue and container work it leaves to its end.
        PortBatch* portBatch = nullptr;
        // Ports gone during an edit of the patch's text (beginKeepingVanishedPorts()), and
        // whether a generation records them.
        std::vector<VanishedPort> vanishedPorts;
        bool keepingVanishedPorts = false;

        // Container caches of the evaluation.
        std::optional<std::vector<ProxyOutputPort>> proxyOutputPortsCache;
        std::optional<std::vector<TKPatchPtr>> consumerPatchesCache;
        std::optional<std::vector<int64_t>> clearPatchesIndexCache;

        // Makes the keys of published ports unique among the ports of this container.
        TKUniqueStringCounter publishedKeys;

        std::recursive_mutex graphLock; // used when this patch is the root of its tree
        bool reportedStoppedPull = false; // likewise: a pull of this tree ran out of stack
        TKChangeNotifier<TKPatchProperty> changed;
    };
    const std::unique_ptr<GraphState> m_graph;
};
