#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

// What the library knows of the application it runs in, and its own resources.
class ZRAccountResources {
public:
    static ZRAccountResources& shared();

    // The host's identifier and build version, sent with the requests to the maker's account
    // server; none until the host sets them. A host sets its identifier before the first use of
    // the library: the keychain item that keeps its accounts belongs to it, and a store keeps the
    // item it first used (ZRKeychainStore).
    std::optional<QString> appId() const;
    // The build version with every capital "M" removed.
    std::optional<QString> appVersion() const;
    void setAppId(const std::optional<QString>& appId);
    void setAppVersion(const std::optional<QString>& version);

    // The accounts preferences icon (PNG bytes); none when the resource is missing.
    std::optional<QByteArray> accountsIcon() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_appId;
    std::optional<QString> m_appVersion;
};
