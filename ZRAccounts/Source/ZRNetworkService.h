#pragma once

#include "ZRAccountErrors.h"
#include "ZRAccountTransport.h"
#include "ZRError.h"
#include "ZRWebServiceProvider.h"

#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>

// How an account talks to its web service. The base checks replies and reports failures; provider
// classes do the requests.
class ZRNetworkService : public std::enable_shared_from_this<ZRNetworkService> {
public:
    ZRNetworkService() = default;
    virtual ~ZRNetworkService() = default;
    ZRNetworkService(const ZRNetworkService&) = delete;
    ZRNetworkService& operator=(const ZRNetworkService&) = delete;

    const std::optional<ZRError>& userConsumableErrorReport() const { return m_userConsumableErrorReport; }
    void setUserConsumableErrorReport(const std::optional<ZRError>& report) { m_userConsumableErrorReport = report; }
    const std::optional<ZRError>& developerConsumableErrorReport() const { return m_developerConsumableErrorReport; }
    // Logs the report's description.
    void setDeveloperConsumableErrorReport(const ZRError& report,
        const std::source_location& where = std::source_location::current());

    // ---- OAuth; the base does nothing (renewal completes with false).
    virtual std::optional<QUrl> loginUrl() { return std::nullopt; }
    virtual void requestAccountAccessTokenWith(const QString& code, bool inLoginFlow);
    virtual void requestAccountAccessTokenRenewal(std::function<void(bool)> completion);
    virtual void requestAccountUserData(bool inLoginFlow);
    virtual void refreshAccountData() {}

    // The reply's body when there is one; a transfer error posts "ZRAccountError" titled with the
    // provider's display title; a reply without body reports through support.
    std::optional<QByteArray> validatedResponseData(ZRWebServiceProvider provider, const ZRTransferReply& reply);
    void handleErrorViaSupport(ZRWebServiceProvider provider, ZRAccountsInternalError titleErrorCode);
    void handleError(const QString& title, const QString& message);
    void handleError(const std::optional<QVariantMap>& userInfo);

    // The developer report a failed request leaves: the empty domain, code 0.
    static ZRError developerReport(const QString& description);

private:
    std::optional<ZRError> m_userConsumableErrorReport;
    std::optional<ZRError> m_developerConsumableErrorReport;
};

// The identifier form of a provider's title ("ZarelConnect", "Youtube", "NotDefined").
QString ZRWebServiceProviderTitleCaseName(ZRWebServiceProviderTitle title);
