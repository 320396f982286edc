#pragma once

#include "TKPatch.h"

#include "FrameSharing/FrameShareDirectory.h"

#include <memory>
#include <mutex>

class TKPortStructure;

// The frame-sharing servers as a structure: one entry per server with "Name" and "App Name" (a
// null value where the server's description has none). The list is rebuilt whole when the
// directory announces a server, an update or a retirement, on the directory's thread, and swapped
// in under a lock; execute publishes the list it finds.
class TKPatchSyphonServerList : public TKPatch {
    TK_PATCH_CLASS(TKPatchSyphonServerList)
public:
    static inline const QString ServerListOutputPortKey = QStringLiteral("Servers");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.syphonserverlist"); }
    static QString localizedName() { return QStringLiteral("Syphon Server List"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Lists available Syphon Servers, for use with the Syphon Client Patch.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    TKPatchSyphonServerList();
    ~TKPatchSyphonServerList() override;

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    // The name asked for, of structure type, whatever the key.
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addOutputPort(const TKPortPtr& port) override;

    // Publishes the current list; false without the output port.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // Rebuilds the list from the directory's servers.
    void updateServerList();
    // The list as execute would publish it.
    TKArrayPtr availableServers() const;

private:
    // Shared with the directory's notifications, so that one arriving while the patch goes finds
    // its list still there.
    struct Servers {
        std::mutex mutex;
        TKArrayPtr list = std::make_shared<TKArray>();
    };
    static void rebuild(Servers& servers);

    std::shared_ptr<Servers> m_availableServers = std::make_shared<Servers>();
    TKPortRef<TKPortStructure> m_serverListOutputPort;
    frameshare::DirectorySubscription m_directorySubscription;
};
