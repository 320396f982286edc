// Publishing sub-patch ports on their container through proxy ports.

#include "TKPatch.h"

#include "TKConnection.h"
#include "TKLog.h"
#include "TKPatchManager.h"
#include "TKPortProxy.h"
#include "TKUniqueStrings.h"
#include "TKUUID.h"

// Exposes a port on this container by creating a proxy port here and linking the two both ways,
// and takes that proxy away again. The input and output entry points only choose the direction;
// the shared routines take the graph lock and do the work. Publishing first removes the port's
// connections and any earlier proxy, then adds a new one under a unique key. Both operations
// invalidate the port, so its next evaluation resolves its source afresh.
std::shared_ptr<TKPortProxy> TKPatch::publishSubnodeInputPort(const TKPortPtr& port, const TKPatchPtr& subnode, const QString& key)
{
    return publishSubnodePort(port, subnode, key, TKPortDirection::input);
}

std::shared_ptr<TKPortProxy> TKPatch::publishSubnodeOutputPort(const TKPortPtr& port, const TKPatchPtr& subnode, const QString& key)
{
    return publishSubnodePort(port, subnode, key, TKPortDirection::output);
}

std::shared_ptr<TKPortProxy> TKPatch::publishSubnodePort(const TKPortPtr& port, const TKPatchPtr& subnode,
                                                         const QString& key, TKPortDirection direction)
{
    if (!port)
        return nullptr;
    GraphLock graph(*this);

    // Collected before deleting, since removing a connection from the list while the loop walks it
    // could invalidate the iteration.
    std::vector<TKConnectionPtr> attached;
    for (const TKConnectionPtr& c : m_graph->connections) {
        if (c->sourcePort() == port || c->destinationPort() == port)
            attached.push_back(c);
    }
    for (const TKConnectionPtr& c : attached)
        deleteConnection(c);

    // Runs before the key is chosen, so that the old proxy does not compete for it. The call takes
    // the graph lock again while it is held here, so the lock has to be re-entrant.
    if (port->portIsPublished())
        unpublishSubnodePort(port, subnode, direction);

    // The key is unique among the container's ports of its direction (inputs also for outputs),
    // and an input never takes the built-in "Enable" or "Time", which port generation owns.
    const bool input = direction == TKPortDirection::input;
    // The predicate answers true for a key that is taken. With an input "Size" on the container, a
    // new output cannot have "Size"; with only an output "Size", a new input can.
    const QString uniqueKey = m_graph->publishedKeys.uniqueString(key, [this, input](const QString& candidate) {
        if (m_graph->inputPortsByKey.count(candidate) != 0)
            return true;
        if (input)
            return candidate == EnableInputPortKey || candidate == TimeInputPortKey;
        return m_graph->outputPortsByKey.count(candidate) != 0;
    });

    const TKPortClass* proxyClass = TKPatchManager::shared().portProxyClass();
    // The cast also turns a created port that is not a TKPortProxy into null, which ends in the
    // same error return as a missing class.
    const auto proxy = proxyClass ? std::dynamic_pointer_cast<TKPortProxy>(
                                        proxyClass->create(weak_from_this(), uniqueKey, TKNewUUIDString(), direction))
                                  : nullptr;
    if (!proxy) {
        TKLogError(QStringLiteral("TKPatchManager has no proxyport class registered!"));
        return nullptr;
    }

    if (input) {
        addInputPort(proxy);
        m_graph->portNameLocalizer->addDefaultLocalizationsForPort(*proxy);
    } else {
        addOutputPort(proxy);
    }
    port->invalidatePortValue();
    port->setPublishedAsPort(proxy);
    proxy->setPublishedFromPort(port);
    // Set after the link to the published port, because setDisplayName() follows that link to tell
    // the port's observers about the published name.
    proxy->setDisplayName(uniqueKey);
    m_graph->proxyOutputPortsCache.reset();
    return proxy;
}

bool TKPatch::unpublishSubnodeInputPort(const TKPortPtr& port, const TKPatchPtr& subnode)
{
    return unpublishSubnodePort(port, subnode, TKPortDirection::input);
}

bool TKPatch::unpublishSubnodeOutputPort(const TKPortPtr& port, const TKPatchPtr& subnode)
{
    return unpublishSubnodePort(port, subnode, TKPortDirection::output);
}

bool TKPatch::unpublishSubnodePort(const TKPortPtr& port, const TKPatchPtr&, TKPortDirection direction)
{
    if (!port)
        return false;
    GraphLock graph(*this);
    // The local reference keeps the proxy alive after the container drops it, so its back link can
    // still be cleared below. A port without a proxy is left untouched.
    const auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port->publishedAsPort());
    if (!proxy)
        return false;
    if (direction == TKPortDirection::input) {
        m_graph->portNameLocalizer->removeLocalizationForPort(*proxy);
        deleteInputPort(proxy);
    } else {
        deleteOutputPort(proxy);
    }
    port->invalidatePortValue();
    port->setPublishedAsPort(nullptr);
    proxy->setPublishedFromPort(nullptr);
    m_graph->proxyOutputPortsCache.reset();
    return true;
}
