#pragma once

#include "TKPatchClass.h"
#include "TKPortClass.h"

#include <QHash>
#include <QString>

// The registry of patch and port classes by type identifier, and of the proxy port class. Filled
// once by TKComposerCore::shared() and only read afterwards (from any thread); it takes no lock.
// Records are held by address: register records that live as long as the registry (the static
// records of TK_PATCH_CLASS / TK_PORT_CLASS).
class TKPatchManager {
public:
    // The registry of the process (empty until TKComposerCore::shared() fills it).
    static TKPatchManager& shared();

    TKPatchManager() = default;
    TKPatchManager(const TKPatchManager&) = delete;
    TKPatchManager& operator=(const TKPatchManager&) = delete;

    const QHash<QString, const TKPatchClass*>& registeredPatchClasses() const { return m_registeredPatchClasses; }
    void setRegisteredPatchClasses(QHash<QString, const TKPatchClass*> classes) { m_registeredPatchClasses = std::move(classes); }
    const QHash<QString, const TKPortClass*>& registeredPortClasses() const { return m_registeredPortClasses; }
    void setRegisteredPortClasses(QHash<QString, const TKPortClass*> classes) { m_registeredPortClasses = std::move(classes); }
    const TKPortClass* registeredPortProxyClass() const { return m_registeredPortProxyClass; }
    void setRegisteredPortProxyClass(const TKPortClass* proxyClass) { m_registeredPortProxyClass = proxyClass; }

    // A later registration under the same identifier replaces the earlier one.
    void registerNodeClass(const TKPatchClass& patchClass, const QString& identifier);
    // The class registered under exactly that identifier (case-sensitive), or none.
    const TKPatchClass* nodeClass(const QString& identifier) const;
    void registerPortClass(const TKPortClass& portClass, const QString& identifier);
    void registerPortProxyClass(const TKPortClass& proxyClass);
    const TKPortClass* portClass(const QString& identifier) const;
    const TKPortClass* portProxyClass() const { return m_registeredPortProxyClass; }

private:
    QHash<QString, const TKPatchClass*> m_registeredPatchClasses;
    QHash<QString, const TKPortClass*> m_registeredPortClasses;
    const TKPortClass* m_registeredPortProxyClass = nullptr;
};
