/*
 * Maps type identifiers to class records that it does not own, plus one record for the proxy port
 * class. Registration inserts or replaces an address, and lookup answers null for an unknown
 * identifier, which callers have to test before they create anything.
 */
#include "TKPatchManager.h"

TKPatchManager& TKPatchManager::shared()
{
    // Created on the first call; the language makes that first call safe from several threads.
    static TKPatchManager instance;
    return instance;
}

void TKPatchManager::registerNodeClass(const TKPatchClass& patchClass, const QString& identifier)
{
    m_registeredPatchClasses.insert(identifier, &patchClass);
}

const TKPatchClass* TKPatchManager::nodeClass(const QString& identifier) const
{
    return m_registeredPatchClasses.value(identifier, nullptr);
}

void TKPatchManager::registerPortClass(const TKPortClass& portClass, const QString& identifier)
{
    m_registeredPortClasses.insert(identifier, &portClass);
}

void TKPatchManager::registerPortProxyClass(const TKPortClass& proxyClass)
{
    m_registeredPortProxyClass = &proxyClass;
}

const TKPortClass* TKPatchManager::portClass(const QString& identifier) const
{
    return m_registeredPortClasses.value(identifier, nullptr);
}
