// Graph editing of containers: connections, sub-patches, drawing order, execution mode, and the
// graph lock.

#include "TKPatch.h"
#include "TKPatchIds.h"

#include "TKConnection.h"
#include "TKPortImage.h"
#include "TKUUID.h"

#include <algorithm>
#include <limits>

namespace {
// Every sub-patch that is not a consumer shares this one number, so sorting by execution order
// puts them behind the consumers and leaves their own order alone. Consumer numbers count from 0
// and must stay below it.
constexpr int64_t kNonConsumerOrder = 32767;
}

// ---- Graph lock

TKPatch* TKPatch::rootPatch(TKPatchPtr& keepAlive)
{
    // The pointer returned is raw; keepAlive is what keeps it valid, so the caller must hold it
    // for as long as it uses the root. It starts as this patch for the case that there is no
    // container above.
    keepAlive = weak_from_this().lock();
    TKPatch* root = this;
    // Each container is held strongly before its own owner link is read, and the climb ends at the
    // first patch whose owner is unset or gone.
    for (TKPatchPtr above = m_owner.lock(); above; above = above->m_owner.lock()) {
        keepAlive = above;
        root = above.get();
    }
    return root;
}

// Null when the patch has no container and no shared pointer manages it, as weak_from_this() then
// has nothing to lock.
TKPatchPtr TKPatch::rootPatch()
{
    TKPatchPtr keepAlive;
    rootPatch(keepAlive);
    return keepAlive;
}

// The mutex lives in the root's graph state, and the local hold on the root ends with this call:
// the caller must itself keep the tree alive while it uses the reference.
std::recursive_mutex& TKPatch::graphLock()
{
    TKPatchPtr keepAlive;
    return rootPatch(keepAlive)->m_graph->graphLock;
}

// The root can change between finding it and getting its mutex. If A is the root when the wait
// begins and is put into B meanwhile, the second look finds B, so A's mutex is given back and the
// loop tries B's.
TKPatch::GraphLock::GraphLock(TKPatch& patch)
{
    for (;;) {
        TKPatch* root = patch.rootPatch(m_root);
        root->m_graph->graphLock.lock();
        // The tree may have been put into another container while this thread waited.
        TKPatchPtr check;
        // The second look uses a holder of its own, so m_root still keeps the locked root alive
        // for the unlock that follows a mismatch.
        if (patch.rootPatch(check) == root) {
            m_mutex = &root->m_graph->graphLock;
            return;
        }
        root->m_graph->graphLock.unlock();
    }
}

TKPatch::GraphLock::~GraphLock()
{
    // Unlocks the mutex that was taken, not that of the present root, because an edit made under
    // the lock may have moved the tree. m_root is released only after this body, so the mutex
    // still exists here.
    m_mutex->unlock();
}

// ---- Connections

TKConnectionPtr TKPatch::connect(const TKPortPtr& source, const TKPortPtr& destination)
{
    if (!source || !destination)
        return nullptr;
    GraphLock graph(*this);
    // An input has at most one upstream connection, so connecting to an occupied input replaces
    // what was there.
    if (const TKConnectionPtr existing = destination->upstreamConnection())
        deleteConnection(existing);
    auto connection = TKConnection::make(weak_from_this(), TKNewUUIDString(), source, destination);
    m_graph->connections.push_back(connection);
    notifyChanged(TKPatchProperty::connections);
    source->updateLastUpdateTime();
    // An invalidated input copies its source's value at the next pull even when the source has not
    // changed since.
    destination->invalidatePortValue();
    return connection;
}

bool TKPatch::deleteConnection(const TKConnectionPtr& connection)
{
    if (!connection)
        return false;
    GraphLock graph(*this);
    // Fetched before the erase, since the parameter may be a reference to the very list element
    // that is erased.
    const TKPortPtr destination = connection->destinationPort();
    const auto it = std::find(m_graph->connections.begin(), m_graph->connections.end(), connection);
    const bool removed = it != m_graph->connections.end();
    if (removed) {
        if (destination)
            destination->setUpstreamConnection(nullptr);
        m_graph->connections.erase(it);
        notifyChanged(TKPatchProperty::connections);
        if (dynamic_cast<TKPortImage*>(destination.get()))
            destination->setValue(TKValue());
    }
    // Reached also when the connection is not in this container's list: the result is then false,
    // but the destination is still invalidated.
    if (destination)
        destination->invalidatePortValue();
    return removed;
}

namespace {

// Moves the element to the position; false when it is absent or the position is out of range.
template <typename T>
bool moveWithinList(std::vector<T>& list, const T& element, int64_t position)
{
    const auto it = std::find(list.begin(), list.end(), element);
    const int64_t count = static_cast<int64_t>(list.size());
    // The position is an index into the finished list, so the last valid one is count - 1. After
    // the erase that equals the end of the shortened list, where inserting is still allowed.
    if (!element || it == list.end() || position < 0 || position >= count || it - list.begin() == position)
        return false;
    // Held by value, because the element may refer into the list. Moving A to 2 in [A, B, C, D]
    // leaves [B, C, D] and then gives [B, C, A, D].
    T held = *it;
    list.erase(it);
    list.insert(list.begin() + position, std::move(held));
    return true;
}

} // namespace

void TKPatch::moveConnection(const TKConnectionPtr& connection, int64_t position)
{
    GraphLock graph(*this);
    if (moveWithinList(m_graph->connections, connection, position))
        notifyChanged(TKPatchProperty::connections);
}

void TKPatch::movePort(const TKPortPtr& port, int64_t position)
{
    GraphLock graph(*this);
    if (moveWithinList(m_graph->inputPorts, port, position)) {
        // Input order counts in evaluation, which pulls from the last input to the first, so the
        // queue has to follow the list.
        rebuildInputPortsQueue();
        notifyChanged(TKPatchProperty::inputPorts);
    } else if (moveWithinList(m_graph->outputPorts, port, position)) {
        // execute() builds this cache in the order of the output list and builds it again once it
        // is unset.
        m_graph->proxyOutputPortsCache.reset();
        notifyChanged(TKPatchProperty::outputPorts);
    }
}

TKConnectionPtr TKPatch::connection(const TKPortPtr& source, const TKPortPtr& destination) const
{
    for (auto it = m_graph->connections.rbegin(); it != m_graph->connections.rend(); ++it) {
        if ((*it)->sourcePort() == source && (*it)->destinationPort() == destination)
            return *it;
    }
    return nullptr;
}

// ---- Sub-patches

bool TKPatch::addSubnode(const TKPatchPtr& patch)
{
    if (!patch)
        return false;
    GraphLock graph(*this);
    // A patch cannot contain itself or a container above it.
    for (TKPatch* above = this; above; above = above->m_owner.lock().get()) {
        if (above == patch.get())
            return false;
    }
    // A patch belongs to one container at a time (a deleted patch keeps a stale owner link).
    if (const TKPatchPtr holder = patch->owner()) {
        const auto& siblings = holder->m_graph->subnodes;
        if (std::find(siblings.begin(), siblings.end(), patch) != siblings.end())
            return false;
    }
    insertInDrawingOrder(patch);
    notifyChanged(TKPatchProperty::subnodes);
    // From here on the patch's graph lock is that of this tree's root. A thread still waiting for
    // the former lock notices the new root in GraphLock and tries again.
    patch->setOwner(weak_from_this());
    // A new sub-patch can only raise the container's mode.
    if (TKRawValue(patch->executionMode()) > TKRawValue(executionMode()))
        updateExecutionMode();
    resetCaches();
    return true;
}

// Puts a new sub-patch where updateDrawingOrder() would: a consumer after the last consumer, any
// other patch at the end. The others keep their places and numbers, so that adding patches one at
// a time costs no sort.
void TKPatch::insertInDrawingOrder(const TKPatchPtr& patch)
{
    std::vector<TKPatchPtr>& subnodes = m_graph->subnodes;
    const int64_t consumers = m_graph->executionOrderMax;
    const auto isConsumer = [](const TKPatchPtr& p) { return p->executionMode() == TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; };
    // The list is in drawing order when its first executionOrderMax patches are the consumers.
    const bool ordered = consumers >= 0 && consumers <= static_cast<int64_t>(subnodes.size()) &&
                         (consumers == 0 || isConsumer(subnodes[static_cast<size_t>(consumers) - 1])) &&
                         (consumers == static_cast<int64_t>(subnodes.size()) || !isConsumer(subnodes[static_cast<size_t>(consumers)]));
    // Only the two neighbours of the boundary are looked at, which keeps the test cheap. With two
    // consumers counted, index 1 must be a consumer and index 2 must not; if a mode change has
    // upset that, the full sort repairs it.
    if (!ordered) {
        subnodes.push_back(patch);
        updateDrawingOrder();
        return;
    }
    if (isConsumer(patch)) {
        // With consumers numbered 0 and 1, a new one goes to index 2 with number 2, and the count
        // becomes 3.
        subnodes.insert(subnodes.begin() + consumers, patch);
        patch->setExecutionOrder(consumers);
        m_graph->executionOrderMax = consumers + 1;
    } else {
        subnodes.push_back(patch);
        patch->setExecutionOrder(kNonConsumerOrder);
    }
}

bool TKPatch::deleteSubnode(const TKPatchPtr& patch)
{
    GraphLock graph(*this);
    const auto it = std::find(m_graph->subnodes.begin(), m_graph->subnodes.end(), patch);
    const bool found = patch && it != m_graph->subnodes.end();
    if (found) {
        // Copies: unpublishing changes this container's port lists, not the sub-patch's.
        const std::vector<TKPortPtr> inputs = patch->inputPorts();
        const std::vector<TKPortPtr> outputs = patch->outputPorts();
        for (const TKPortPtr& port : inputs)
            unpublishSubnodeInputPort(port, patch);
        for (const TKPortPtr& port : outputs)
            unpublishSubnodeOutputPort(port, patch);

        // Collected first, because deleteConnection() erases from the list being walked. A
        // connection between two ports of this same patch is collected twice; its second deletion
        // finds nothing to remove.
        std::vector<TKConnectionPtr> attached;
        for (const TKConnectionPtr& c : m_graph->connections) {
            if (c->sourcePort() && c->sourcePort()->owner() == patch)
                attached.push_back(c);
            if (c->destinationPort() && c->destinationPort()->owner() == patch)
                attached.push_back(c);
        }
        for (const TKConnectionPtr& c : attached)
            deleteConnection(c);

        // The list did not change above: the position found still holds the patch.
        const auto position = std::find(m_graph->subnodes.begin(), m_graph->subnodes.end(), patch);
        m_graph->subnodes.erase(position);
        notifyChanged(TKPatchProperty::subnodes);
    }
    // Removing a patch can lower the mode, so it is worked out afresh from those that remain.
    updateExecutionMode();
    updateDrawingOrder();
    resetCaches();
    return found;
}

TKPatchPtr TKPatch::subnodeForId(const QString& id) const
{
    for (auto it = m_graph->subnodes.rbegin(); it != m_graph->subnodes.rend(); ++it) {
        if ((*it)->id() == id)
            return *it;
    }
    return nullptr;
}

QString TKFreshSubnodeId(const TKPatch& container, const QString& wanted)
{
    return TKFreshPatchId(wanted, [&container](const QString& candidate) { return container.subnodeForId(candidate) != nullptr; });
}

// Gives the wanted id when it is free, else counts up to a free one: a taken "Blur_9" tries
// "Blur_10" next, a taken "Blur" tries "Blur2". Leading zeros are lost, so "a007" leads to "a8".
// lastNumbers, when given, remembers the last number used for each base, so that a series of calls
// need not test the same ids again.
QString TKFreshPatchId(const QString& wanted, const std::function<bool(const QString&)>& taken, QHash<QString, qint64>* lastNumbers)
{
    if (!taken || !taken(wanted))
        return wanted;
    // The trailing digits count on when they are a number that can grow; else a new number
    // starts after the whole id.
    qsizetype cut = wanted.size();
    // isDigit() also accepts digits of other scripts; the second test limits the number to ASCII
    // ones.
    while (cut > 0 && wanted.at(cut - 1).isDigit() && wanted.at(cut - 1).unicode() < 0x80)
        --cut;
    QString base = wanted;
    qint64 number = 1;
    if (cut < wanted.size()) {
        bool ok = false;
        const qint64 value = QStringView(wanted).mid(cut).toLongLong(&ok);
        if (ok && value < std::numeric_limits<qint64>::max()) {
            base = wanted.left(cut);
            number = value;
        }
    }
    if (lastNumbers) {
        const auto last = lastNumbers->constFind(base);
        if (last != lastNumbers->constEnd() && *last > number)
            number = *last;
    }
    for (;;) {
        // Keeps the increment below from overflowing: the full number becomes part of the base,
        // and counting starts again at 2 after the underscore.
        if (number == std::numeric_limits<qint64>::max()) {
            base += QString::number(number) + QLatin1Char('_');
            number = 1;
        }
        ++number;
        QString candidate = base + QString::number(number);
        if (!taken(candidate)) {
            if (lastNumbers)
                lastNumbers->insert(base, number);
            return candidate;
        }
    }
}

namespace {

// There is no early exit: when several sub-patches have a port with this id, the last in drawing
// order wins.
TKPortPtr lastPortWithId(const std::vector<TKPatchPtr>& subnodes, const QString& id, bool input)
{
    TKPortPtr found;
    for (const TKPatchPtr& subnode : subnodes) {
        for (const TKPortPtr& port : input ? subnode->inputPorts() : subnode->outputPorts()) {
            if (port->id() == id)
                found = port;
        }
    }
    return found;
}

} // namespace

TKPortPtr TKPatch::subnodeInputPort(const QString& portId) const
{
    return lastPortWithId(m_graph->subnodes, portId, true);
}

TKPortPtr TKPatch::subnodeOutputPort(const QString& portId) const
{
    return lastPortWithId(m_graph->subnodes, portId, false);
}

void TKPatch::moveSubnode(const TKPatchPtr& patch, int64_t position)
{
    GraphLock graph(*this);
    const auto it = std::find(m_graph->subnodes.begin(), m_graph->subnodes.end(), patch);
    if (!patch || it == m_graph->subnodes.end())
        return;
    const int64_t current = it - m_graph->subnodes.begin();
    const int64_t count = static_cast<int64_t>(m_graph->subnodes.size());
    if (current == position || position < 0 || position >= count)
        return;
    m_graph->subnodes.erase(it);
    notifyChanged(TKPatchProperty::subnodes);
    updateDrawingOrder();
    m_graph->subnodes.insert(m_graph->subnodes.begin() + position, patch);
    notifyChanged(TKPatchProperty::subnodes);
    // Sorting again keeps consumers in front whatever position was asked for. With consumers C, D
    // and others P, Q, moving C to 3 gives [D, P, Q, C], which is sorted to [D, C, P, Q].
    updateDrawingOrder();
    resetCaches();
}

void TKPatch::updateDrawingOrder()
{
    GraphLock graph(*this);
    int64_t consumers = 0;
    for (const TKPatchPtr& subnode : m_graph->subnodes) {
        if (subnode->executionMode() == TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer)
            subnode->setExecutionOrder(consumers++);
        else
            subnode->setExecutionOrder(kNonConsumerOrder);
    }
    m_graph->executionOrderMax = consumers;
    // The sort must be stable, since all non-consumers compare equal and would otherwise lose
    // their order.
    std::stable_sort(m_graph->subnodes.begin(), m_graph->subnodes.end(), [](const TKPatchPtr& a, const TKPatchPtr& b) {
        return a->executionOrder() < b->executionOrder();
    });
    notifyChanged(TKPatchProperty::subnodes);
}

void TKPatch::updateExecutionMode()
{
    if (!canHaveSubpatches())
        return;
    GraphLock graph(*this);
    TKPlugInExecutionMode mode = TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor;
    for (const TKPatchPtr& subnode : m_graph->subnodes) {
        const TKPlugInExecutionMode candidate = subnode->executionMode();
        if (TKRawValue(candidate) > TKRawValue(mode))
            mode = candidate;
    }
    // An unchanged mode also ends the climb through the containers above.
    if (mode == executionMode())
        return;
    setExecutionMode(mode);
    generatePorts();
    // The container above may gain or lose a consumer: its mode, drawing order and consumer list
    // follow, so a macro that starts drawing is rendered from the next frame on.
    if (const TKPatchPtr container = owner()) {
        // The container's order and caches are renewed even if its own mode stays the same, as
        // this patch may have joined or left its consumers.
        container->updateExecutionMode();
        container->updateDrawingOrder();
        container->resetCaches();
    }
}
