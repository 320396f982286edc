// Port generation from the declared attribute tables, and deleting and replacing ports.

#include "TKPatch.h"

#include "TKConnection.h"
#include "TKLog.h"
#include "TKPatchManager.h"
#include "TKPortBoolean.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "TKUUID.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Shared tables, only read.
const TKDictionaryPtr& enableAttributes()
{
    // Built once and handed out for each patch that needs an Enable port, so a change to it would
    // reach them all. The default is true.
    static const TKDictionaryPtr attributes =
        TKDictionary::make({{TKCompositionConstants::TKPortAttributeNameKey, TKPatch::EnableInputPortKey},
                            {TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeBoolean},
                            {TKCompositionConstants::TKPortAttributeDefaultValueKey, true}});
    return attributes;
}

const TKDictionaryPtr& timeAttributes()
{
    static const TKDictionaryPtr attributes =
        TKDictionary::make({{TKCompositionConstants::TKPortAttributeNameKey, TKPatch::TimeInputPortKey},
                            {TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
    return attributes;
}

bool isProxy(const TKPortPtr& port)
{
    // A null port gives a null cast and so counts as no proxy.
    return dynamic_cast<const TKPortProxy*>(port.get()) != nullptr;
}

void removeAll(std::vector<TKPortPtr>& ports, const TKPortPtr& port)
{
    // Compares by identity, not by key, and keeps the order of the ports that stay.
    ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
}

// Ports by address, gathered first and asked after: a sorted list, cheaper than a node per port.
class PortAddresses {
public:
    void reserve(size_t count) { m_ports.reserve(count); }
    void insert(const TKPort* port)
    {
        m_ports.push_back(port);
        m_sorted = false;
    }
    bool empty() const { return m_ports.empty(); }
    // Sorts on the first question after an insert, which is why it is not const. Mixing inserts
    // and questions would sort again and again; the callers here finish gathering before they ask.
    bool contains(const TKPort* port)
    {
        if (!m_sorted) {
            std::sort(m_ports.begin(), m_ports.end());
            m_sorted = true;
        }
        return std::binary_search(m_ports.begin(), m_ports.end(), port);
    }

private:
    std::vector<const TKPort*> m_ports;
    bool m_sorted = true;
};

void removeBatched(std::vector<TKPortPtr>& ports, PortAddresses& removed)
{
    if (!removed.empty())
        std::erase_if(ports, [&removed](const TKPortPtr& port) { return removed.contains(port.get()); });
}

} // namespace

// What a generation defers to its end, so that it costs one pass over the ports and one over the
// container's connections rather than one per port.
struct TKPatch::PortBatch {
    // Plain addresses are enough here: the port lists still own these ports until
    // finishPortBatch() takes them out.
    PortAddresses removedInputs;
    PortAddresses removedOutputs;
    // Owning pointers, because the container compares its connections with these ports after they
    // have left the patch's own lists.
    std::vector<TKPortPtr> deletedInputs;
    std::vector<TKPortPtr> deletedOutputs;
    // Pairs of old port and new port, in that order.
    std::vector<std::pair<TKPortPtr, TKPortPtr>> replacedInputs;
    std::vector<std::pair<TKPortPtr, TKPortPtr>> replacedOutputs;
    // Set when a rebuild of the input queue was asked for during the batch; one rebuild at the end
    // then serves all requests.
    bool inputQueueStale = false;
};

void TKPatch::generatePorts()
{
    // The delete and replace methods called below take this lock on the same patch again, so
    // GraphLock has to allow nesting on one thread.
    GraphLock graph(*this);
    {
        std::lock_guard cache(m_graph->cacheLock);
        m_graph->cachedPorts.clear();
    }
    // A generation started from within another one joins the running batch and leaves the
    // finishing to the outer call.
    if (m_graph->portBatch) {
        generatePortsOfDirection(TKPortDirection::input);
        generatePortsOfDirection(TKPortDirection::output);
        return;
    }
    PortBatch batch;
    batch.removedInputs.reserve(m_graph->inputPorts.size());
    batch.removedOutputs.reserve(m_graph->outputPorts.size());
    {
        // Clears the batch pointer even when a step throws, since the batch lives on this stack
        // frame. It must also be null before finishPortBatch(), or rebuildInputPortsQueue() would
        // only mark the queue stale once more instead of rebuilding it.
        struct EndBatch {
            GraphState& graph;
            ~EndBatch() { graph.portBatch = nullptr; }
        } endBatch{*m_graph};
        m_graph->portBatch = &batch;
        generatePortsOfDirection(TKPortDirection::input);
        generatePortsOfDirection(TKPortDirection::output);
    }
    finishPortBatch(batch);
    // Comes last, when the container has dropped or redirected its old connections, so that
    // returning ports are joined to a settled graph.
    applyVanishedPorts();
}

// The lists are thinned out before the queue is rebuilt from them; in the other order the queue
// would take up removed ports again. The container hears of the changes after the patch itself is
// consistent.
void TKPatch::finishPortBatch(PortBatch& batch)
{
    removeBatched(m_graph->inputPorts, batch.removedInputs);
    removeBatched(m_graph->outputPorts, batch.removedOutputs);
    if (batch.inputQueueStale)
        rebuildInputPortsQueue();
    if (const TKPatchPtr container = owner())
        container->subpatchDidChangePorts(batch);
}

// Does for a whole batch, in one walk over the connections, what the four subpatchDid... methods
// below do for a single port. It runs on the container, not on the patch whose ports changed. With
// 10 replaced ports and 200 connections it makes one walk of 200 steps instead of 10.
void TKPatch::subpatchDidChangePorts(const PortBatch& batch)
{
    if (batch.deletedInputs.empty() && batch.deletedOutputs.empty() && batch.replacedInputs.empty() &&
        batch.replacedOutputs.empty())
        return;
    GraphLock graph(*this);
    std::unordered_map<const TKPort*, TKPortPtr> newInputs;
    std::unordered_map<const TKPort*, TKPortPtr> newOutputs;
    PortAddresses deletedInputs;
    PortAddresses deletedOutputs;
    for (const auto& [oldPort, newPort] : batch.replacedInputs)
        newInputs[oldPort.get()] = newPort;
    for (const auto& [oldPort, newPort] : batch.replacedOutputs)
        newOutputs[oldPort.get()] = newPort;
    for (const TKPortPtr& port : batch.deletedInputs)
        deletedInputs.insert(port.get());
    for (const TKPortPtr& port : batch.deletedOutputs)
        deletedOutputs.insert(port.get());

    std::vector<TKConnectionPtr> downstream;
    const size_t before = m_graph->connections.size();
    // A connection into a deleted input is simply dropped from the list; its destination is gone,
    // so no remaining port has to be disconnected from it.
    std::erase_if(m_graph->connections, [&deletedInputs](const TKConnectionPtr& c) {
        return deletedInputs.contains(c->destinationPort().get());
    });
    const bool removed = m_graph->connections.size() != before;
    for (const TKConnectionPtr& c : m_graph->connections) {
        if (const auto in = newInputs.find(c->destinationPort().get()); in != newInputs.end())
            c->setDestinationPort(in->second);
        // The destination may hold a value read from the old source, so it is invalidated once the
        // connection points to the new one.
        if (const auto out = newOutputs.find(c->sourcePort().get()); out != newOutputs.end()) {
            c->setSourcePort(out->second);
            if (const TKPortPtr& destination = c->destinationPort())
                destination->invalidatePortValue();
        }
        // Only gathered here and deleted after the loop, so that the list is not changed while it
        // is being walked.
        if (deletedOutputs.contains(c->sourcePort().get()))
            downstream.push_back(c);
    }
    if (removed)
        notifyChanged(TKPatchProperty::connections);
    // Disconnect the destinations too, so that nothing pulls a deleted port.
    for (const TKConnectionPtr& c : downstream)
        deleteConnection(c);
}

// Brings the ports of one direction in line with the declared keys: creates missing ones, replaces
// existing ones by fresh ports, keeps proxies, and finally deletes what is no longer declared. The
// removals reach the port lists and the container through the batch that generatePorts() set up.
void TKPatch::generatePortsOfDirection(TKPortDirection direction)
{
    const bool input = direction == TKPortDirection::input;
    const QString portWord = input ? QStringLiteral("input port ") : QStringLiteral("output port ");
    const TKPortMap& current = input ? m_graph->inputPortsByKey : m_graph->outputPortsByKey;

    QStringList keys = (input ? sortedPropertyInputPortKeys() : sortedPropertyOutputPortKeys()).value_or(QStringList());
    if (input) {
        // Both are put in front, Time after Enable, so a consumer with an external time base and
        // the declared keys A and B gets the order Time, Enable, A, B.
        if (executionMode() == TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer)
            keys.prepend(EnableInputPortKey);
        if (timeMode() == TKPlugInTimeMode::kTKPlugInTimeModeTimeBase &&
            timebaseMode() == TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal)
            keys.prepend(TimeInputPortKey);
    }
    // The ports this generation made or kept.
    PortAddresses madePorts;
    madePorts.reserve(size_t(keys.size()));
    // The lists grow once, not port by port.
    if (input) {
        m_graph->inputPorts.reserve(m_graph->inputPorts.size() + static_cast<size_t>(keys.size()));
        m_graph->inputPortsQueue.elements.reserve(m_graph->inputPortsQueue.elements.size() + static_cast<size_t>(keys.size()));
        std::vector<TKPort*>& pointers = m_graph->inputPortPointers;
        const size_t pointerCount = m_inputPortCount + static_cast<size_t>(keys.size());
        if (pointerCount > kInlineInputPorts) {
            // Reserving can move the storage, so the raw pointer is aimed at it anew. While the
            // list is empty the pointers still live in the inline array and m_inputPortPointers
            // must stay there.
            pointers.reserve(pointerCount);
            if (!pointers.empty())
                m_inputPortPointers = pointers.data();
        }
    } else {
        m_graph->outputPorts.reserve(m_graph->outputPorts.size() + static_cast<size_t>(keys.size()));
    }

    // Ports are created with a weak reference to their patch, so they do not keep it alive through
    // this argument.
    const std::weak_ptr<TKPatch> self = weak_from_this();
    for (const QString& key : keys) {
        TKDictionaryPtr attributes;
        // These two keys are answered from the tables above; the patch class is not asked for
        // their attributes.
        if (input && key == EnableInputPortKey)
            attributes = enableAttributes();
        else if (input && key == TimeInputPortKey)
            attributes = timeAttributes();
        else
            attributes = input ? inputPortAttributes(key) : outputPortAttributes(key);
        // A key that fails here or in the next two checks is not noted in madePorts. A port that
        // already exists under it is therefore deleted at the end as no longer declared, unless it
        // is a proxy.
        if (!attributes) {
            TKPrintLine(QStringLiteral("Error: No port definitions found for ") + portWord + key + QStringLiteral("!"));
            continue;
        }
        const TKValue* type = attributes->find(TKCompositionConstants::TKPortAttributeTypeKey);
        if (!type || !type->isString()) {
            TKPrintLine(QStringLiteral("Error: No port class found in port attributes for ") + portWord + key + QStringLiteral("!"));
            continue;
        }
        const TKPortClass* portClass = TKPatchManager::shared().portClass(type->string());
        // The port gets a new UUID even when it is about to replace an existing port with the same
        // key.
        const TKPortPtr port = portClass ? portClass->create(self, key, TKNewUUIDString(), direction) : nullptr;
        if (!port) {
            TKPrintLine(QStringLiteral("Error: Can't instantiate port class '") + type->string() + QStringLiteral("' for ") +
                        portWord + key + QStringLiteral("!"));
            continue;
        }

        // The map is read live, not from a snapshot, so a key listed twice finds the port made for
        // its first occurrence and replaces that one.
        const auto old = current.find(key);
        // True when both the declared class and the existing port are the unknown kind. The port
        // just created is then discarded and the old one keeps its value and connections.
        const bool unknownAgain = old != current.end() && portClass == &TKPortUnknown::staticPortClass() &&
                                  dynamic_cast<const TKPortUnknown*>(old->second.get());
        if (old != current.end() && (isProxy(old->second) || unknownAgain)) {
            // A published port's proxy, and a port of no known type declared again, stay as they are.
            madePorts.insert(old->second.get());
            continue;
        }
        // Runs before the port joins the patch and before an old value is carried over, so the
        // declared default cannot overwrite that value.
        port->setUp(attributes);
        if (old == current.end()) {
            if (input)
                addInputPort(port);
            else
                addOutputPort(port);
        } else {
            // A class that keeps the old port in its place keeps it declared.
            const TKPortPtr replaced = old->second;
            madePorts.insert(replaced.get());
            if (input) {
                // Read before the replacement and written after it: an input with the default 1
                // that was set to 0.4 still holds 0.4 in its new port.
                const TKValue value = replaced->getValue();
                replaceInputPort(replaced, port);
                port->setValue(value);
            } else {
                replaceOutputPort(replaced, port);
            }
        }
        madePorts.insert(port.get());
    }

    // Ports no longer declared go.
    std::vector<TKPortPtr> stale;
    // Collected first, because deleting a port erases it from the very map this loop walks.
    // Proxies are spared: they stem from publishing a sub-patch's port, not from the declared
    // keys.
    for (const auto& [key, port] : current) {
        if (!madePorts.contains(port.get()) && !isProxy(port))
            stale.push_back(port);
    }
    for (const TKPortPtr& port : stale) {
        // Has to precede the deletion, which cuts the connections and the publication that the
        // record stores.
        recordVanishedPort(port, direction);
        if (input)
            deleteInputPort(port);
        else
            deleteOutputPort(port);
    }
}

void TKPatch::_deleteInputPort(const TKPortPtr& port)
{
    {
        // The lock covers the change of the map alone and is released before the notifications go
        // out.
        std::lock_guard cache(m_graph->cacheLock);
        m_graph->inputPortsByKey.erase(port->key());
    }
    notifyChanged(TKPatchProperty::inputPortsByKey);
    // During a batch the port stays in inputPorts until finishPortBatch(), so the list can hold an
    // old port and its replacement side by side for a while, whereas the map by key already lacks
    // the old one.
    if (PortBatch* batch = m_graph->portBatch)
        batch->removedInputs.insert(port.get());
    else
        removeAll(m_graph->inputPorts, port);
    notifyChanged(TKPatchProperty::inputPorts);
    port->setPublishedAsPort(nullptr);
}

void TKPatch::_deleteOutputPort(const TKPortPtr& port)
{
    m_graph->outputPortsByKey.erase(port->key());
    notifyChanged(TKPatchProperty::outputPortsByKey);
    // As for inputs, the list is cleaned in one pass at the end of the batch.
    if (PortBatch* batch = m_graph->portBatch)
        batch->removedOutputs.insert(port.get());
    else
        removeAll(m_graph->outputPorts, port);
    notifyChanged(TKPatchProperty::outputPorts);
    port->setPublishedAsPort(nullptr);
    // The published outputs are refreshed from a cached list: never from a removed proxy.
    if (isProxy(port))
        m_graph->proxyOutputPortsCache.reset();
}

// Makes the queue and the raw pointer array match inputPorts again, in the same order. During a
// batch it only leaves a mark, so deleting 20 ports costs one rebuild and not 20.
void TKPatch::rebuildInputPortsQueue()
{
    if (PortBatch* batch = m_graph->portBatch) {
        batch->inputQueueStale = true;
        return;
    }
    m_graph->inputPortsQueue.purgeQueue();
    m_graph->inputPortPointers.clear();
    // Starts over with the inline array; appendInputPortPointer() switches to the list again if
    // the ports outgrow it.
    m_inlineInputPorts.fill(nullptr);
    m_inputPortPointers = m_inlineInputPorts.data();
    m_inputPortCount = 0;
    for (const TKPortPtr& port : m_graph->inputPorts) {
        m_graph->inputPortsQueue.enqueue(port);
        appendInputPortPointer(port.get());
    }
}

// Keeps the pointers in one contiguous block at m_inputPortPointers, m_inputPortCount long. The
// first port beyond the inline capacity copies all the inline pointers to the list before adding
// itself, so readers need not know which storage is in use.
void TKPatch::appendInputPortPointer(TKPort* port)
{
    std::vector<TKPort*>& pointers = m_graph->inputPortPointers;
    if (m_inputPortCount < kInlineInputPorts) {
        m_inlineInputPorts[m_inputPortCount] = port;
    } else {
        // Past the inline ones, the pointers move to the list in the graph state, which grows by
        // doubling.
        if (pointers.empty())
            pointers.assign(m_inlineInputPorts.begin(), m_inlineInputPorts.end());
        pointers.push_back(port);
        // Taken again after each append, because a growing vector moves its elements.
        m_inputPortPointers = pointers.data();
    }
    ++m_inputPortCount;
}

void TKPatch::deleteInputPort(const TKPortPtr& port)
{
    if (!port)
        return;
    GraphLock graph(*this);
    // The proxy goes first, while the port still knows it. The call repeats itself outward: a
    // proxy published again by the next container is deleted there too, level by level.
    if (const TKPortPtr proxy = port->publishedAsPort()) {
        if (const TKPatchPtr container = proxy->owner())
            container->deleteInputPort(proxy);
    }
    _deleteInputPort(port);
    // The cached Enable port would otherwise outlive its removal from the patch.
    if (port->key() == EnableInputPortKey && m_enableInputPortCache)
        m_enableInputPortCache.reset();
    rebuildInputPortsQueue();
    // Within a batch the container is told once, by finishPortBatch(); outside one it is told at
    // once.
    if (PortBatch* batch = m_graph->portBatch)
        batch->deletedInputs.push_back(port);
    else if (const TKPatchPtr container = owner())
        container->subpatchDidDeleteInputPort(port);
}

void TKPatch::deleteOutputPort(const TKPortPtr& port)
{
    if (!port)
        return;
    GraphLock graph(*this);
    // Same outward order as for inputs: the proxy in the container is removed before the port it
    // was made from.
    if (const TKPortPtr proxy = port->publishedAsPort()) {
        if (const TKPatchPtr container = proxy->owner())
            container->deleteOutputPort(proxy);
    }
    _deleteOutputPort(port);
    if (PortBatch* batch = m_graph->portBatch)
        batch->deletedOutputs.push_back(port);
    else if (const TKPatchPtr container = owner())
        container->subpatchDidDeleteOutputPort(port);
}

namespace {

// A replacement keeps the publication: the proxy now reads and writes the new port.
void handOverPublication(const TKPortPtr& proxyPort, const TKPortPtr& newPort)
{
    // Both directions of the link are set, from the port to its proxy and from the proxy to its
    // source.
    newPort->setPublishedAsPort(proxyPort);
    if (auto proxy = std::dynamic_pointer_cast<TKPortProxy>(proxyPort))
        proxy->setPublishedFromPort(newPort);
}

} // namespace

// Swaps one port for another under the running connections: the container redirects them instead
// of deleting them. Nothing happens when either port is null. The value is not carried over here;
// generatePortsOfDirection() does that itself.
void TKPatch::replaceInputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort)
{
    if (!oldPort || !newPort)
        return;
    GraphLock graph(*this);
    // Fetched before the deletion, which clears the link to the proxy on the old port.
    const TKPortPtr proxy = oldPort->publishedAsPort();
    // The old port has to leave before the new one is added. Removal from the map goes by key, and
    // with equal keys the reverse order would erase the new port.
    _deleteInputPort(oldPort);
    addInputPort(newPort);
    if (proxy)
        handOverPublication(proxy, newPort);
    if (oldPort->key() == EnableInputPortKey) {
        if (auto enable = std::dynamic_pointer_cast<TKPortBoolean>(newPort))
            m_enableInputPortCache = std::move(enable);
    }
    rebuildInputPortsQueue();
    if (PortBatch* batch = m_graph->portBatch)
        batch->replacedInputs.emplace_back(oldPort, newPort);
    else if (const TKPatchPtr container = owner())
        container->subpatchDidReplaceInputPort(oldPort, newPort);
}

void TKPatch::replaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort)
{
    if (!oldPort || !newPort)
        return;
    GraphLock graph(*this);
    // Read now, because _deleteOutputPort() resets it on the old port.
    const TKPortPtr proxy = oldPort->publishedAsPort();
    _deleteOutputPort(oldPort);
    addOutputPort(newPort);
    if (proxy) {
        handOverPublication(proxy, newPort);
        // The container refreshes its published outputs from the new port.
        if (const TKPatchPtr container = proxy->owner())
            container->m_graph->proxyOutputPortsCache.reset();
    }
    if (PortBatch* batch = m_graph->portBatch)
        batch->replacedOutputs.emplace_back(oldPort, newPort);
    else if (const TKPatchPtr container = owner())
        container->subpatchDidReplaceOutputPort(oldPort, newPort);
}

// Called on the container. Observers hear of a change only if a connection really ended at the
// port.
void TKPatch::subpatchDidDeleteInputPort(const TKPortPtr& port)
{
    GraphLock graph(*this);
    const auto removed = std::remove_if(m_graph->connections.begin(), m_graph->connections.end(),
                                        [&port](const TKConnectionPtr& c) { return c->destinationPort() == port; });
    if (removed == m_graph->connections.end())
        return;
    m_graph->connections.erase(removed, m_graph->connections.end());
    notifyChanged(TKPatchProperty::connections);
}

void TKPatch::subpatchDidDeleteOutputPort(const TKPortPtr& port)
{
    GraphLock graph(*this);
    // Disconnect the destinations too, so that nothing pulls the deleted port.
    std::vector<TKConnectionPtr> downstream;
    for (const TKConnectionPtr& c : m_graph->connections) {
        if (c->sourcePort() == port)
            downstream.push_back(c);
    }
    for (const TKConnectionPtr& c : downstream)
        deleteConnection(c);
}

// Redirects the connections in place, so their number, ids and curves stay and no change of the
// connection list is announced.
void TKPatch::subpatchDidReplaceInputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort)
{
    GraphLock graph(*this);
    for (const TKConnectionPtr& c : m_graph->connections) {
        if (c->destinationPort() == oldPort)
            c->setDestinationPort(newPort);
    }
}

void TKPatch::subpatchDidReplaceOutputPort(const TKPortPtr& oldPort, const TKPortPtr& newPort)
{
    GraphLock graph(*this);
    for (const TKConnectionPtr& c : m_graph->connections) {
        if (c->sourcePort() == oldPort) {
            // The new source may deliver a different value, so what the destination holds must not
            // be taken as current.
            c->setSourcePort(newPort);
            if (const TKPortPtr& destination = c->destinationPort())
                destination->invalidatePortValue();
        }
    }
}

// ---- Ports that an edit of the patch's text makes vanish

namespace {

using VanishedPort = TKPatch::VanishedPort;

// The connections of the container that end (input) or start (output) at the port.
std::vector<VanishedPort::Link> linksOf(const TKPatch& container, const TKPortPtr& port, TKPortDirection direction)
{
    std::vector<VanishedPort::Link> links;
    const bool input = direction == TKPortDirection::input;
    for (const TKConnectionPtr& c : container.connections()) {
        // Seen from the port in question, ours is its own end of the connection and other the far
        // end, whichever way the data flows.
        const TKPortPtr& ours = input ? c->destinationPort() : c->sourcePort();
        const TKPortPtr& other = input ? c->sourcePort() : c->destinationPort();
        if (ours != port || !other)
            continue;
        const TKPatchPtr otherPatch = other->owner();
        if (!otherPatch)
            continue;
        // The far end is noted by patch id and port key instead of by pointer, so it can be found
        // again even if that patch has replaced its ports in the meantime.
        links.push_back({otherPatch->id(), other->key(), c->id(), c->xRatio(), c->yRatio()});
    }
    return links;
}

// Joins the port again to the other ends that are still there and free; the connections keep
// their ids and curves.
void relink(TKPatch& container, const TKPortPtr& port, TKPortDirection direction, const std::vector<VanishedPort::Link>& links)
{
    const bool input = direction == TKPortDirection::input;
    for (const VanishedPort::Link& link : links) {
        // A far patch or port that has disappeared is passed over and the remaining links are
        // still tried.
        const TKPatchPtr other = container.subnodeForId(link.patchId);
        if (!other)
            continue;
        const TKPortMap& ports = input ? other->outputPortsByKey() : other->inputPortsByKey();
        const auto found = ports.find(link.portKey);
        if (found == ports.end() || !found->second)
            continue;
        // An input accepts one upstream connection, so the receiving side is what must be free. An
        // output with three links can thus regain two of them when the third destination has been
        // fed otherwise.
        const TKPortPtr& destination = input ? port : found->second;
        if (destination->upstreamConnection())
            continue; // fed by something else since
        const TKConnectionPtr connection =
            input ? container.connect(found->second, port) : container.connect(port, found->second);
        if (!connection)
            continue;
        // connect() makes a new connection; the stored identity and curve are put back onto it.
        connection->setId(link.connectionId);
        connection->setXRatio(link.xRatio);
        connection->setYRatio(link.yRatio);
    }
}

} // namespace

void TKPatch::beginKeepingVanishedPorts()
{
    // From here on recordVanishedPort() stores removed ports instead of only reporting lost
    // connections. Records that are already waiting stay in the list.
    GraphLock graph(*this);
    m_graph->keepingVanishedPorts = true;
}

bool TKPatch::keepsVanishedPorts() const
{
    return m_graph->keepingVanishedPorts;
}

std::vector<TKPatch::VanishedPort> TKPatch::endKeepingVanishedPorts()
{
    GraphLock graph(*this);
    m_graph->keepingVanishedPorts = false;
    // Hands the records still waiting to the caller and leaves an empty list. A caller can pass
    // them back later through restoreVanishedPorts().
    return std::exchange(m_graph->vanishedPorts, {});
}

void TKPatch::restoreVanishedPorts(std::vector<VanishedPort> records)
{
    GraphLock graph(*this);
    for (VanishedPort& record : records) {
        // Direction and key identify a record, so one handed in replaces a waiting one for the
        // same port.
        std::erase_if(m_graph->vanishedPorts, [&record](const VanishedPort& kept) {
            return kept.direction == record.direction && kept.key == record.key;
        });
        m_graph->vanishedPorts.push_back(std::move(record));
    }
    // Ports that are declared already are restored right away; the other records wait for a later
    // generatePorts(), whether or not keeping is switched on.
    applyVanishedPorts();
}

void TKPatch::recordVanishedPort(const TKPortPtr& port, TKPortDirection direction)
{
    if (isProxy(port))
        return;
    const TKPatchPtr container = owner();
    VanishedPort record;
    record.direction = direction;
    record.key = port->key();
    record.portType = port->portType();
    // Without a container there are no connections or publication to note, and the record holds
    // just key, type and, for an input, the value.
    if (container) {
        record.links = linksOf(*container, port, direction);
        if (const TKPortPtr proxy = port->publishedAsPort()) {
            record.publishedKey = proxy->key();
            // The proxy's own connections lie one level further out, in the container's container.
            if (const TKPatchPtr outer = container->owner())
                record.publishedLinks = linksOf(*outer, proxy, direction);
        }
    }
    // When nothing is kept, the loss is printed if the port was connected or published; an unused
    // port goes silently.
    if (!m_graph->keepingVanishedPorts) {
        if (!record.links.empty() || record.publishedKey)
            TKPrintLine(QStringLiteral("The ") + (direction == TKPortDirection::input ? QStringLiteral("input ") : QStringLiteral("output ")) +
                        record.key + QStringLiteral(" of ") + title() +
                        QStringLiteral(" is no longer declared: it is removed with its connections."));
        return;
    }
    if (direction == TKPortDirection::input)
        record.value = port->getValue();
    auto& kept = m_graph->vanishedPorts;
    // An example: an input connected to one source vanishes and is recorded with that link. It
    // then returns with another type, is not rejoined, and vanishes again without links. The first
    // record stays, so the link comes back once the original type is declared again.
    const auto same = std::find_if(kept.begin(), kept.end(), [&record](const VanishedPort& earlier) {
        return earlier.direction == record.direction && earlier.key == record.key;
    });
    if (same == kept.end()) {
        kept.push_back(std::move(record));
    } else if (same->links.empty() && !same->publishedKey) {
        // What the port was joined to when the edit began is what comes back.
        *same = std::move(record);
    }
}

// Gives ports that are declared again their value, publication and connections. A record is used
// up by its first match; the others remain for the next generation.
void TKPatch::applyVanishedPorts()
{
    auto& kept = m_graph->vanishedPorts;
    if (kept.empty())
        return;
    const TKPatchPtr self = weak_from_this().lock();
    const TKPatchPtr container = owner();
    for (auto it = kept.begin(); it != kept.end();) {
        const bool input = it->direction == TKPortDirection::input;
        const TKPortMap& ports = input ? m_graph->inputPortsByKey : m_graph->outputPortsByKey;
        const auto found = ports.find(it->key);
        // The type has to match as well as the key: a number port that comes back as a string port
        // does not get the old value or links, and its record goes on waiting.
        if (found == ports.end() || !found->second || isProxy(found->second) || found->second->portType() != it->portType) {
            ++it;
            continue;
        }
        const TKPortPtr port = found->second;
        // The record is taken out of the list before publishing and connecting start, so these
        // steps work on their own copy and not on a list element.
        const VanishedPort record = std::move(*it);
        it = kept.erase(it);
        // Output records carry no value, and an input without one keeps its declared default.
        if (input && !record.value.isNone())
            port->setValue(record.value);
        // With no container the value is all that can be restored, and the record is spent
        // nevertheless.
        if (!container || !self)
            continue;
        // A port that has been published again in the meantime keeps that publication.
        if (record.publishedKey && !port->portIsPublished()) {
            const std::shared_ptr<TKPortProxy> proxy =
                container->publishSubnodePort(port, self, *record.publishedKey, record.direction);
            if (const TKPatchPtr outer = container->owner(); proxy && outer)
                relink(*outer, proxy, record.direction, record.publishedLinks);
        }
        // Runs for published and unpublished ports alike, since an output can be published and
        // still feed neighbours inside the container.
        relink(*container, port, record.direction, record.links);
    }
}
