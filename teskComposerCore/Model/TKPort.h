#pragma once

#include "TKChangeNotifier.h"
#include "TKPortClass.h"
#include "TKPortDirection.h"
#include "TKPortValueLock.h"
#include "TKProcessedState.h"
#include "TKValue.h"

#include <QRectF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TKPatch;
class TKPort;
class TKConnection;
class TKPortProxy;

using TKPortPtr = std::shared_ptr<TKPort>;

// The mutable dictionary handed down every evaluation call of one frame.
using TKFrameArguments = TKDictionaryPtr;

// Which observable property of a port changed.
enum class TKPortProperty {
    uiTrigger,
    uiRect,
    displayName,
    publishedName, // the proxy that publishes this port was renamed
};

// Base of every port: owner, key, identifier, direction, connection and publication links, the
// value protocol (setValue answers whether the stored value changed) and the change stamps that
// let the pull evaluation visit every port once per (time, iteration).
//
// Threads: values are set from the composition thread and from the main thread. Typed ports hold
// portValueAccessLock while they convert, store or read a value; a changed value is stored first
// and recorded (valueDidChange()) after, so that a frame that sees the record reads the new
// value. A change counts as made inside an evaluation only on the thread evaluating the port.
// The stamps and flags are atomics. Links and the cached source kind change only under the
// graph lock.
//
// Layout: what a frame reads and writes fills the port's first 128 bytes, and the typed port's
// value follows; the identity, the links and the editor's state live in a separate block.
class TKPort {
public:
    // Where an input port takes its value from; resolved at its first evaluation. The pointers
    // serve the evaluation, which holds the graph lock: editing drops the cache (see
    // invalidatePortValue()) whenever the source or the publication changes.
    struct PortUsageType {
        enum class Kind : uint8_t { publishedPort, upstreamConnectionPort, notDefined };
        Kind kind = Kind::notDefined;
        TKPort* sourcePort = nullptr; // upstreamConnectionPort
        // The proxy (publishedPort) or the source port (upstreamConnectionPort): whether it still exists.
        std::weak_ptr<TKPort> port;

        std::shared_ptr<TKPortProxy> proxy() const;
    };

    // A missing id gives a new UUID string. The port is not yet in its owner's tables.
    TKPort(std::weak_ptr<TKPatch> owner, QString key, std::optional<QString> id, TKPortDirection direction);
    virtual ~TKPort();
    TKPort(const TKPort&) = delete;
    TKPort& operator=(const TKPort&) = delete;

    // Class identity.
    static QString portTypeIdentifier() { return QString(); }
    static QString localizedName() { return QString(); }
    static const TKPortClass& staticPortClass();
    virtual const TKPortClass& portClass() const;
    // portTypeIdentifier() of the port's own class.
    QString portType() const { return portClass().portTypeIdentifier; }

    // Identity and links.
    const QString& id() const { return m_graph->id; }
    void setId(const QString& id) { m_graph->id = id; }
    std::shared_ptr<TKPatch> owner() const { return m_owner.lock(); }
    const std::weak_ptr<TKPatch>& weakOwner() const { return m_owner; }
    // The owner while it exists, without taking a reference: for the evaluation, under the graph lock.
    TKPatch* ownerPointer() const { return m_owner.expired() ? nullptr : m_ownerPointer; }
    TKPortDirection direction() const { return m_direction; }
    const QString& key() const { return m_graph->key; }
    std::shared_ptr<TKConnection> upstreamConnection() const { return m_graph->upstreamConnection.lock(); }
    void setUpstreamConnection(const std::shared_ptr<TKConnection>& connection) { m_graph->upstreamConnection = connection; }
    TKPortPtr publishedAsPort() const { return m_graph->publishedAsPort.lock(); }
    void setPublishedAsPort(const TKPortPtr& proxy) { m_graph->publishedAsPort = proxy; }
    bool portIsPublished() const { return !m_graph->publishedAsPort.expired(); }
    // Whether a connection of the owner's container starts at this port.
    bool hasDownstreamConnections() const;

    // Editor state.
    int64_t uiTrigger() const { return m_graph->uiTrigger; }
    void setUiTrigger(int64_t value);
    QRectF uiRect() const { return m_graph->uiRect; }
    void setUiRect(const QRectF& rect);
    const QString& displayName() const { return m_graph->displayName; }
    void setDisplayName(const QString& name);
    // Free for the port's users; nothing of the core changes it.
    int64_t iteration() const { return m_graph->iteration; }
    void setIteration(int64_t iteration) { m_graph->iteration = iteration; }

    // The value changed since the editor last redrew the port.
    void setPortNeedsDisplay(bool needsDisplay) { m_portNeedsDisplay.store(needsDisplay, std::memory_order_release); }
    bool isPortNeedsDisplay() const { return m_portNeedsDisplay.load(std::memory_order_acquire); }
    TKPortValueLock& portValueAccessLock() const { return m_portValueAccessLock; }

    // Value protocol. The base stores nothing.
    virtual bool setValue(const TKValue& value);
    virtual TKValue getValue() const;
    // What an input does with its source's value: setValue(source.getValue()). A port class may
    // take a shorter way where the result is the same.
    virtual bool copyValueFrom(const TKPort& source);

    // Applies an attribute table or a stored port state: default value, "value", display name, id.
    virtual void setUp(const TKDictionaryPtr& attributes);
    // Port type, value (when there is one) and display name (the key when the name is empty).
    virtual TKDictionaryPtr getPortInformation() const;

    // Change stamps. -1.0 / -1 mean never set or invalidated.
    virtual double lastUpdateTime() const;
    virtual void setLastUpdateTime(double time);
    int64_t lastUpdateIteration() const { return m_lastUpdateIteration.load(std::memory_order_relaxed); }
    void setLastUpdateIteration(int64_t iteration) { m_lastUpdateIteration.store(iteration, std::memory_order_relaxed); }
    bool valueChangedFromOutsideRenderCycle() const { return m_valueChangedFromOutside.load(std::memory_order_relaxed); }
    void setValueChangedFromOutsideRenderCycle(bool changed) { m_valueChangedFromOutside.store(changed, std::memory_order_relaxed); }

    // Whether the value changed at (time, iteration); a change made outside evaluation counts once,
    // at the first (time, iteration) that asks.
    virtual bool hasBeenUpdated(double time, int64_t iteration);
    void resetChangedValueFromOutside(double time, int64_t iteration);
    // Records a change: stamped with the current evaluation when the calling thread is evaluating
    // the port, else flagged as made from outside.
    void updateLastUpdateTime();
    // Back to the never-updated state; forgets the cached source kind.
    void invalidatePortValue();
    // How many times the value changed (wrapping), counted with every recorded change. A connected
    // input copies its source whenever the source's count differs from the one it copied last, so
    // a change made in a frame in which the input was not pulled still reaches it.
    uint32_t changeCount() const
    {
        return m_forwardsChanges ? forwardedChangeCount() : m_changeCount.load(std::memory_order_relaxed);
    }

    // Evaluation state.
    // Whether an evaluation of the port is in progress (on any thread).
    bool isEvaluating() const { return m_evaluatingThread.load(std::memory_order_relaxed) != std::thread::id(); }
    double lastEvaluationTime() const { return m_lastEvaluationTime.load(std::memory_order_relaxed); }
    int64_t lastEvaluationIteration() const { return m_lastEvaluationIteration.load(std::memory_order_relaxed); }
    double lastLastEvaluationTime() const { return m_lastLastEvaluationTime.load(std::memory_order_relaxed); }
    int64_t lastLastEvaluationIteration() const { return m_lastLastEvaluationIteration.load(std::memory_order_relaxed); }
    TKProcessedState lastRenderCycleProcessedState() const { return static_cast<TKProcessedState>(m_lastRenderCycleProcessedState.load(std::memory_order_relaxed)); }
    void setLastRenderCycleProcessedState(TKProcessedState state) { m_lastRenderCycleProcessedState.store(static_cast<uint8_t>(state), std::memory_order_relaxed); }
    std::optional<PortUsageType> portUsageTypeCache() const;

    // Pulls an input: from its upstream connection's source (rendering the source's patch), or
    // reports changes made to it directly. True when the value changed at (time, iteration).
    bool evaluateInputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments);
    // Pulls an output: renders the owner, then answers whether this output changed at (time, iteration).
    bool evaluateOutputPortValue(double time, int64_t iteration, const TKFrameArguments& arguments);

    // Observation: one signal per port, made on first use.
    TKSignal<TKPortProperty>& changed() { return m_graph->changed.signal(); }
    void notifyChanged(TKPortProperty property) const { m_graph->changed.notify(property); }

protected:
    // Marks the port for redisplay; typed ports call it under their value lock.
    void markNeedsDisplay() { setPortNeedsDisplay(true); }
    // For a port whose value lives in another port (a proxy): changeCount() answers
    // forwardedChangeCount().
    void setForwardsChanges() { m_forwardsChanges = true; }
    virtual uint32_t forwardedChangeCount() const { return m_changeCount.load(std::memory_order_relaxed); }
    // Typed ports call it under their value lock, after they stored a changed value: marks the
    // port for redisplay and records the change.
    void valueDidChange()
    {
        setPortNeedsDisplay(true);
        updateLastUpdateTime();
    }

private:
    friend class TKPatch; // changes the key together with its by-key table (setPortKey)
    void storeKey(const QString& key) { m_graph->key = key; }

    // The first step of both evaluations: answers at once for a port already evaluated at
    // (time, iteration) or being evaluated further up the pull; else starts a new evaluation.
    std::optional<bool> guardRecursionAndPreventRedundantCheck(double time, int64_t iteration);
    // The last step: the evaluation is over, changed or not.
    bool finishEvaluation(bool changed);
    void resolvePortUsageType();
    // evaluateInputPortValue() and evaluateOutputPortValue(), folded into the patch's pull.
    bool pullInput(double time, int64_t iteration, const TKFrameArguments& arguments);
    bool pullOutput(double time, int64_t iteration, const TKFrameArguments& arguments);
    friend class TKPatch; // pulls its inputs through pullInput()

    // Identity, links and the editor's state: what editing changes and a frame does not read.
    struct GraphState {
        QString id;
        QString key;
        std::weak_ptr<TKConnection> upstreamConnection;
        std::weak_ptr<TKPort> publishedAsPort;
        int64_t uiTrigger = 0;
        QRectF uiRect{0.0, 0.0, 10.0, 10.0};
        QString displayName;
        int64_t iteration = 0;
        TKChangeNotifier<TKPortProperty> changed;
    };

    // What a frame reads and writes, in the port's first 128 bytes (the typed port's value
    // follows). The owner never changes; the pointer is used while the weak reference has not
    // expired. The usage cache is the kind (with whether it is resolved) and, for an upstream
    // connection, the source port and whether it still exists.
    std::atomic<double> m_lastEvaluationTime{-1.0};
    std::atomic<int64_t> m_lastEvaluationIteration{-1};
    std::atomic<double> m_lastLastEvaluationTime{-1.0};
    std::atomic<int64_t> m_lastLastEvaluationIteration{-1};
    std::atomic<double> m_lastUpdateTime{-1.0};
    std::atomic<int64_t> m_lastUpdateIteration{0};
    std::atomic<uint32_t> m_changeCount{0};
    uint32_t m_copiedChangeCount = 0; // an input: the source's changeCount() it copied last
    std::atomic<std::thread::id> m_evaluatingThread{}; // none while no evaluation runs
    std::atomic<bool> m_portNeedsDisplay{false};
    std::atomic<uint8_t> m_lastRenderCycleProcessedState{0}; // a TKProcessedState
    TKPortDirection m_direction;
    mutable TKPortValueLock m_portValueAccessLock;
    bool m_usageResolved = false;
    PortUsageType::Kind m_usageKind = PortUsageType::Kind::notDefined;
    std::atomic<bool> m_valueChangedFromOutside{false};
    bool m_forwardsChanges = false; // changeCount() is another port's
    TKPatch* m_ownerPointer = nullptr;
    std::weak_ptr<TKPatch> m_owner;
    TKPort* m_usageSourcePort = nullptr;
    std::weak_ptr<TKPort> m_usagePort;
    const std::unique_ptr<GraphState> m_graph;
};
