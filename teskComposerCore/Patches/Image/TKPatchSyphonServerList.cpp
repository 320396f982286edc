/*
 * Keeps a ready-made list of the available servers, so that execution only has to hand it to the
 * output port. Directory notifications and explicit updates both go through the same rebuild,
 * which replaces the shared list; readers take whichever list is current.
 */
#include "TKPatchSyphonServerList.h"

#include "TKPortAttributes.h"
#include "TKPortStructure.h"

TKPatchSyphonServerList::TKPatchSyphonServerList()
{
    // Every announcement, update and retirement rebuilds the list.
    const std::weak_ptr<Servers> weakServers = m_availableServers;
    // The list stays empty until the first notification or a call to updateServerList().
    m_directorySubscription = frameshare::FrameShareDirectory::shared().subscribe(
        [weakServers](frameshare::ServerChange, const frameshare::ServerDescription&) {
            // The locked pointer keeps the list's holder alive until the rebuild ends, even if the
            // patch is destroyed meanwhile.
            if (const std::shared_ptr<Servers> servers = weakServers.lock())
                rebuild(*servers);
        });
}

TKPatchSyphonServerList::~TKPatchSyphonServerList() = default;

std::optional<QStringList> TKPatchSyphonServerList::sortedPropertyOutputPortKeys() const
{
    return QStringList{ServerListOutputPortKey};
}

TKDictionaryPtr TKPatchSyphonServerList::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeStructure);
}

void TKPatchSyphonServerList::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ServerListOutputPortKey, m_serverListOutputPort);
}

void TKPatchSyphonServerList::rebuild(Servers& servers)
{
    const frameshare::ServerList current = frameshare::FrameShareDirectory::shared().servers();
    auto list = std::make_shared<TKArray>();
    list->reserve(current->size());
    for (const frameshare::ServerDescription& server : *current) {
        const TKDictionaryPtr entry = TKDictionary::make();
        // Both keys are inserted even without a value, so entries have the same shape.
        entry->insert(QStringLiteral("Name"), server.name ? TKValue(*server.name) : TKValue());
        entry->insert(QStringLiteral("App Name"), server.appName ? TKValue(*server.appName) : TKValue());
        list->push_back(TKValue(entry));
    }
    // The new list is filled before the lock is taken, so readers wait only for the pointer swap.
    // When two rebuilds overlap, the last to swap wins.
    std::lock_guard lock(servers.mutex);
    servers.list = std::move(list);
}

void TKPatchSyphonServerList::updateServerList()
{
    rebuild(*m_availableServers);
}

TKArrayPtr TKPatchSyphonServerList::availableServers() const
{
    std::lock_guard lock(m_availableServers->mutex);
    // Only the pointer is copied; a rebuild puts a new list in place rather than altering this
    // one, so it can be read after the lock is released.
    return m_availableServers->list;
}

bool TKPatchSyphonServerList::execute(double, int64_t, const TKFrameArguments&)
{
    if (!m_serverListOutputPort)
        return false;
    m_serverListOutputPort->setValue(TKValue(availableServers()));
    return true;
}
