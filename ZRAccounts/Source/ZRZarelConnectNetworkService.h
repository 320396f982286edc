#pragma once

#include "ZRLoopbackRedirectListener.h"
#include "ZRNetworkService.h"
#include "ZRWebServiceClientCredentials.h"

#include <QJsonDocument>

#include <memory>
#include <optional>

class ZRZarelConnectAccount;

// The OAuth client of the maker's account server: authorization with a fresh state and a PKCE
// challenge per login, the code exchanged for a token, the user's data fetched with it.
class ZRZarelConnectNetworkService : public ZRNetworkService {
public:
    explicit ZRZarelConnectNetworkService(const std::weak_ptr<ZRZarelConnectAccount>& account);
    ~ZRZarelConnectNetworkService() override;

    std::shared_ptr<ZRZarelConnectAccount> account() const { return m_account.lock(); }

    // The authorization page for a new login (a new state and verifier at each read); none
    // without a client id or a configured server.
    std::optional<QUrl> loginUrl() override;
    // loginUrl(), and a listener on 127.0.0.1 at the registration's redirect URI
    // (http://127.0.0.1:<port>/<path>) that completes the login from the browser's redirect.
    std::optional<QUrl> beginLogin();
    // For hosts that receive the redirect themselves: the code is used only with the login's state.
    bool completeLogin(const QUrl& redirectUrl);

    // Exchanges the code of the pending login for a token, then fetches the user's data.
    void requestAccountAccessTokenWith(const QString& code, bool inLoginFlow) override;
    void requestAccountAccessTokenRenewal(std::function<void(bool)> completion) override;
    void requestAccountUserData(bool inLoginFlow) override;
    void refreshAccountData() override { requestAccountUserData(false); }

    // The token-validation address with the client id and the account's token.
    std::optional<QUrl> usernameUrl() const;

    struct PendingLogin {
        QString state;
        QString verifier;
        QString redirectURI;
    };
    const std::optional<PendingLogin>& pendingLogin() const { return m_pendingLogin; }

    // The PKCE challenge of a verifier (S256).
    static QString codeChallenge(const QString& verifier);

private:
    std::optional<ZRWebServiceClientCredentials> clientCredentials() const;
    std::optional<std::vector<ZRAccountTransport::Header>> identificationHeaders() const;
    QString providerDescription() const;
    void reportPreparationFailed();
    // The reply's JSON; none, reported, when the request failed or the body is no JSON.
    std::optional<QJsonDocument> replyJson(const ZRTransferReply& reply);
    void tokenReply(const ZRTransferReply& reply);
    void userDataReply(const ZRTransferReply& reply, bool inLoginFlow);

    std::weak_ptr<ZRZarelConnectAccount> m_account;
    std::optional<PendingLogin> m_pendingLogin;
    ZRLoopbackRedirectListener m_listener;
};
