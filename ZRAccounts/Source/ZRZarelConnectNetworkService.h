#pragma once

#include "ZRLoginSession.h"
#include "ZRNetworkService.h"
#include "ZRWebServiceClientCredentials.h"

#include <QJsonDocument>

#include <memory>
#include <optional>

class ZRZarelConnectAccount;

// The OAuth client of the maker's account server: authorization with a fresh state and a PKCE
// challenge per sign-in, the code exchanged for a token, the user's data fetched with it.
class ZRZarelConnectNetworkService : public ZRNetworkService {
public:
    explicit ZRZarelConnectNetworkService(const std::weak_ptr<ZRZarelConnectAccount>& account);
    ~ZRZarelConnectNetworkService() override;

    std::shared_ptr<ZRZarelConnectAccount> account() const { return m_account.lock(); }

    // The authorization page of the pending sign-in; when none is pending, one begins (its state
    // and verifier) and stays until its code is exchanged or it ends. None without a client id
    // or a configured server.
    std::optional<QUrl> loginUrl() override;
    // Begins a new sign-in and listens on 127.0.0.1 at the registration's redirect URI
    // (http://127.0.0.1:<port>/<path>) for the browser's redirect, which completes it.
    std::optional<QUrl> beginLogin();
    // For hosts that receive the redirect themselves: true when it was the pending sign-in's (a
    // code, which is exchanged, or the server's refusal, which ends the sign-in).
    bool completeLogin(const QUrl& redirectUrl);

    // Exchanges the code of the pending sign-in for a token, then fetches the user's data.
    void requestAccountAccessTokenWith(const QString& code, bool inLoginFlow) override;
    void requestAccountAccessTokenRenewal(std::function<void(bool)> completion) override;
    void requestAccountUserData(bool inLoginFlow) override;
    void refreshAccountData() override { requestAccountUserData(false); }

    // The token-validation address with the client id and the account's token.
    std::optional<QUrl> usernameUrl() const;

    const ZRLoginSession* loginSession() const { return m_session.get(); }

private:
    std::optional<ZRWebServiceClientCredentials> clientCredentials() const;
    std::unique_ptr<ZRLoginSession> newSession() const;
    void take(const ZRLoginSession::Redirect& redirect);
    void endRefusedLogin(const QString& error);
    std::optional<std::vector<ZRAccountTransport::Header>> identificationHeaders() const;
    QString providerDescription() const;
    void reportPreparationFailed();
    // The reply's JSON; none, reported, when the request failed or the body is no JSON.
    std::optional<QJsonDocument> replyJson(const ZRTransferReply& reply);
    void tokenReply(const ZRTransferReply& reply);
    void userDataReply(const ZRTransferReply& reply, bool inLoginFlow);

    std::weak_ptr<ZRZarelConnectAccount> m_account;
    std::unique_ptr<ZRLoginSession> m_session;
};
