/*
 * Signs an account in with an authorization code and fetches the user's data with the resulting
 * token. A login session holds the state, verifier and redirect URI of the one pending sign-in;
 * the redirect reaches take() through the session's listener or through completeLogin(). A code is
 * exchanged in requestAccountAccessTokenWith(), tokenReply() stores the token, and userDataReply()
 * fills in the account and announces the change. A refresh enters the same path at the user data
 * request. Replies arrive in callbacks that hold the service weakly, so one that comes after its
 * destruction is dropped.
 */
#include "ZRZarelConnectNetworkService.h"

#include "ZRAccountConstants.h"
#include "ZRAccountLog.h"
#include "ZRAccountManager.h"
#include "ZRAccountResources.h"
#include "ZRAccountSettings.h"
#include "ZRNotificationCenter.h"
#include "ZRZarelConnectAccount.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Encodes reserved characters too, so a value cannot break up the query it is put into: "a&b"
// becomes "a%26b". The result is plain ASCII, which makes the Latin-1 conversion lossless.
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool isLoopbackHost(const QString& host)
{
    // Only "localhost" is recognised by name. Any other text that is no IP address gives a null
    // QHostAddress, which is not loopback; no name lookup takes place.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// The debug override of the login page counts only for https or this machine.
std::optional<QString> loginFormatOverride()
{
    if (!ZRAccountSettings::value(ZRAccountSettings::debugKey).toBool())
        return std::nullopt;
    const QString format = ZRAccountSettings::value(ZRAccountSettings::zarelConnectLoginURLKey).toString();
    if (format.isEmpty())
        return std::nullopt;
    // Parsed only to check scheme and host. The text itself is returned, since its placeholders
    // are still to be filled by newSession().
    const QUrl url(format, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty() || !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())))) {
        ZRAccountLog::log(QStringLiteral("Ignoring ZarelConnectLoginURL: not an https address, nor http on this machine"));
        return std::nullopt;
    }
    // Only scheme and host go to the log; the path and query stay out of it.
    ZRAccountLog::log(QStringLiteral("Using custom ZarelConnectLoginURL: ") + url.scheme() + QStringLiteral("://") + url.host());
    return format;
}

const QString valuesMissing = QStringLiteral(
    "The account request JSON response has some values missing or is the dictionary is not correctly accessed. for ");

// No conversion takes place: a number such as 42 counts as missing, just like an absent key. An
// empty string counts as present, so callers that need text must check for that themselves.
std::optional<QString> stringIn(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

ZRZarelConnectNetworkService::ZRZarelConnectNetworkService(const std::weak_ptr<ZRZarelConnectAccount>& account)
    : m_account(account)
{
}

ZRZarelConnectNetworkService::~ZRZarelConnectNetworkService() = default;

std::optional<ZRWebServiceClientCredentials> ZRZarelConnectNetworkService::clientCredentials() const
{
    const std::shared_ptr<ZRZarelConnectAccount> owner = account();
    if (!owner)
        return std::nullopt;
    // An account with a delegate gets its credentials through that delegate or not at all; the
    // shared manager's host is asked only when there is no delegate.
    if (const std::shared_ptr<ZRAccountDelegate> delegate = owner->delegate()) {
        if (auto* manager = dynamic_cast<ZRAccountManager*>(delegate.get()))
            return manager->credentialsFor(*owner);
        return std::nullopt;
    }
    const auto host = ZRAccountManager::shared()->delegateOfWebServiceRequirements();
    if (!host)
        return std::nullopt;
    std::optional<ZRWebServiceClientCredentials> last;
    for (const ZRWebServiceClientCredentials& entry : host->webServiceClientCredentials()) {
        // The scan runs to the end of the list, so of two matching entries the later one is used.
        if (entry.serviceProvider() == ZRWebServiceProvider::zarelConnect)
            last = entry;
    }
    return last;
}

// Gives both headers or none. The request methods treat none as a failed preparation, so no
// request leaves without the app's identification.
std::optional<std::vector<ZRAccountTransport::Header>> ZRZarelConnectNetworkService::identificationHeaders() const
{
    const std::optional<QString> appId = ZRAccountResources::shared().appId();
    const std::optional<QString> version = ZRAccountResources::shared().appVersion();
    if (!appId || !version)
        return std::nullopt;
    return std::vector<ZRAccountTransport::Header>{{"X-Zarel-App-Identifier", appId->toUtf8()}, {"X-Zarel-App-Version", version->toUtf8()}};
}

QString ZRZarelConnectNetworkService::providerDescription() const
{
    const std::shared_ptr<ZRZarelConnectAccount> owner = account();
    return owner ? ZRWebServiceProviderTitleCaseName(ZRWebServiceProviderTitleFor(owner->serviceType())) : QStringLiteral("nil");
}

void ZRZarelConnectNetworkService::reportPreparationFailed()
{
    setDeveloperConsumableErrorReport(
        developerReport(QStringLiteral("The account request data preparation failed.") + QStringLiteral(" for ") + providerDescription()));
}

// Builds a session without storing it; the caller decides whether it replaces the pending one.
// Null when the client id, the page format or a valid address is missing.
std::unique_ptr<ZRLoginSession> ZRZarelConnectNetworkService::newSession() const
{
    const std::optional<ZRWebServiceClientCredentials> credentials = clientCredentials();
    if (!credentials || !credentials->clientID())
        return nullptr;
    QString format = loginFormatOverride().value_or(ZRAccountConstants::ZarelConnect::loginUrlFormat());
    if (format.isEmpty())
        return nullptr;
    // The format uses positional placeholders of the "%1$@" kind, which QString::arg() does not
    // know; they are rewritten to "%1" and "%2".
    format.replace(QLatin1String("%1$@"), QLatin1String("%1")).replace(QLatin1String("%2$@"), QLatin1String("%2"));
    // Both values are filled in by one arg() call. With two chained calls, an encoded slash
    // ("%2F") in the first value would be taken for the placeholder "%2" by the second.
    const QUrl page(format.arg(encoded(*credentials->clientID()), encoded(credentials->redirectURI())), QUrl::StrictMode);
    if (!page.isValid())
        return nullptr;
    return std::make_unique<ZRLoginSession>(page, credentials->redirectURI());
}

std::optional<QUrl> ZRZarelConnectNetworkService::loginUrl()
{
    // A pending session is reused, so repeated calls give the same page. No listener is started
    // here: the host has to pass the redirect to completeLogin().
    if (!m_session)
        m_session = newSession();
    if (!m_session)
        return std::nullopt;
    return m_session->url();
}

std::optional<QUrl> ZRZarelConnectNetworkService::beginLogin()
{
    // Replaces a sign-in that is still pending; its state and verifier are gone from here on.
    m_session = newSession();
    if (!m_session)
        return std::nullopt;
    std::weak_ptr<ZRNetworkService> weakSelf = weak_from_this();
    // The state is copied into the callback to tell sign-ins apart: a redirect for an earlier
    // session no longer matches the current one and is ignored.
    const QString state = m_session->state();
    const bool listening = m_session->listen([weakSelf, state](const ZRLoginSession::Redirect& redirect) {
        const auto self = std::static_pointer_cast<ZRZarelConnectNetworkService>(weakSelf.lock());
        if (self && self->m_session && self->m_session->state() == state)
            self->take(redirect);
    });
    if (!listening) {
        // Without this the failed session would count as pending, and loginUrl() would return a
        // page whose redirect nobody receives.
        m_session.reset();
        ZRAccountLog::log(QStringLiteral("The redirect URI of the Zarel Connect registration is not http://127.0.0.1:<port>/<path>, or its port cannot be used"));
        return std::nullopt;
    }
    return m_session->url();
}

bool ZRZarelConnectNetworkService::completeLogin(const QUrl& redirectUrl)
{
    if (!m_session)
        return false;
    const ZRLoginSession::Redirect redirect = m_session->read(redirectUrl);
    // A foreign redirect leaves the session untouched, so the right one can still complete it.
    if (redirect.kind == ZRLoginSession::Redirect::Kind::foreign)
        return false;
    take(redirect);
    // True means that the redirect belonged to this sign-in, not that the sign-in succeeded; the
    // exchange is still under way or has already failed.
    return true;
}

void ZRZarelConnectNetworkService::take(const ZRLoginSession::Redirect& redirect)
{
    // Any kind other than a code ends the sign-in, which is why completeLogin() sorts out foreign
    // redirects beforehand.
    if (redirect.kind == ZRLoginSession::Redirect::Kind::code)
        requestAccountAccessTokenWith(redirect.value, true);
    else
        endRefusedLogin(redirect.value);
}

void ZRZarelConnectNetworkService::endRefusedLogin(const QString& error)
{
    m_session.reset();
    // The server's own error text goes into the developer report, while handleError() gets the
    // general, localised description.
    setDeveloperConsumableErrorReport(developerReport(QStringLiteral("The sign-in was refused by the server (%1). for ").arg(error) + providerDescription()));
    handleError(ZRWebServiceProviderTitleText(ZRWebServiceProviderTitleFor(ZRWebServiceProvider::zarelConnect)),
        ZRErrors::toError(ZRAccountsInternalError::providerAuthorizationError).localizedDescription());
}

// The flag is ignored: tokenReply() always continues as part of a login.
void ZRZarelConnectNetworkService::requestAccountAccessTokenWith(const QString& code, bool)
{
    const std::optional<ZRWebServiceClientCredentials> credentials = clientCredentials();
    const QUrl tokenUrl(ZRAccountConstants::ZarelConnect::tokenUrl(), QUrl::StrictMode);
    const auto headers = identificationHeaders();
    // Everything is checked before the session is used up, so a failure here leaves the sign-in
    // pending.
    if (!account() || !credentials || !credentials->clientID() || !m_session || code.isEmpty() || !tokenUrl.isValid()
        || tokenUrl.isEmpty() || !headers) {
        reportPreparationFailed();
        return;
    }
    std::vector<std::pair<QString, QString>> fields = {{QStringLiteral("client_id"), *credentials->clientID()}};
    // The secret is optional; a registration without one sends no such field, rather than an empty
    // one.
    if (credentials->clientSecret() && !credentials->clientSecret()->isEmpty())
        fields.emplace_back(QStringLiteral("client_secret"), *credentials->clientSecret());
    fields.emplace_back(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    fields.emplace_back(QStringLiteral("code"), code);
    // OAuth expects the same redirect URI as in the authorization request, and PKCE the verifier
    // behind its challenge. Both come from the session and must be read before it is reset below.
    fields.emplace_back(QStringLiteral("redirect_uri"), m_session->redirectURI());
    fields.emplace_back(QStringLiteral("code_verifier"), m_session->verifier());
    // One exchange per sign-in.
    m_session.reset();
    std::weak_ptr<ZRNetworkService> weakSelf = weak_from_this();
    ZRAccountTransport::shared().postForm(tokenUrl, ZRAccountTransport::formBody(fields), *headers, [weakSelf](const ZRTransferReply& reply) {
        if (const auto self = std::static_pointer_cast<ZRZarelConnectNetworkService>(weakSelf.lock()))
            self->tokenReply(reply);
    });
}

std::optional<QJsonDocument> ZRZarelConnectNetworkService::replyJson(const ZRTransferReply& reply)
{
    const std::optional<QByteArray> data = validatedResponseData(ZRWebServiceProvider::zarelConnect, reply);
    if (!data)
        return std::nullopt;
    QJsonParseError parseError;
    QJsonDocument json = QJsonDocument::fromJson(*data, &parseError);
    // An empty body is a parse error as well. A JSON array passes, so the callers still have to
    // check for an object.
    if (parseError.error != QJsonParseError::NoError) {
        setDeveloperConsumableErrorReport(
            developerReport(QStringLiteral("The account request JSON Parsing failed.") + QStringLiteral(" for ") + providerDescription()));
        return std::nullopt;
    }
    return json;
}

void ZRZarelConnectNetworkService::tokenReply(const ZRTransferReply& reply)
{
    const std::optional<QJsonDocument> parsed = replyJson(reply);
    if (!parsed)
        return;
    const QJsonDocument& json = *parsed;
    const std::optional<QString> token = json.isObject() ? stringIn(json.object(), QStringLiteral("access_token")) : std::nullopt;
    if (!token) {
        setDeveloperConsumableErrorReport(developerReport(valuesMissing + QStringLiteral("requestAccessTokenWith")));
        return;
    }
    // The token must be on the account before the next request, because usernameUrl() reads it
    // from there.
    if (const auto owner = account())
        owner->setAccessToken(*token);
    requestAccountUserData(true);
}

// Sends no request: the completion, if there is one, is called with false before this returns.
void ZRZarelConnectNetworkService::requestAccountAccessTokenRenewal(std::function<void(bool)> completion)
{
    if (completion)
        completion(false);
}

std::optional<QUrl> ZRZarelConnectNetworkService::usernameUrl() const
{
    const std::shared_ptr<ZRZarelConnectAccount> owner = account();
    const std::optional<ZRWebServiceClientCredentials> credentials = clientCredentials();
    if (!owner || !credentials || !credentials->clientID() || !owner->accessToken())
        return std::nullopt;
    QUrl url(ZRAccountConstants::ZarelConnect::validateTokenUrl(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    // Both values are encoded first, since a plain "+" or "&" in a token would change the query's
    // meaning; "+" goes out as "%2B".
    url.setQuery(QStringLiteral("client_id=") + encoded(*credentials->clientID()) + QStringLiteral("&access_token=")
            + encoded(*owner->accessToken()),
        QUrl::StrictMode);
    return url;
}

void ZRZarelConnectNetworkService::requestAccountUserData(bool inLoginFlow)
{
    const std::optional<QUrl> url = usernameUrl();
    const auto headers = identificationHeaders();
    if (!url || !headers) {
        reportPreparationFailed();
        return;
    }
    std::weak_ptr<ZRNetworkService> weakSelf = weak_from_this();
    // The flag travels with the callback, as the reply itself does not tell a login from a
    // refresh.
    ZRAccountTransport::shared().get(*url, *headers, [weakSelf, inLoginFlow](const ZRTransferReply& reply) {
        if (const auto self = std::static_pointer_cast<ZRZarelConnectNetworkService>(weakSelf.lock()))
            self->userDataReply(reply, inLoginFlow);
    });
}

void ZRZarelConnectNetworkService::userDataReply(const ZRTransferReply& reply, bool inLoginFlow)
{
    const std::optional<QJsonDocument> parsed = replyJson(reply);
    if (!parsed)
        return;
    const QJsonDocument& json = *parsed;
    const QJsonObject root = json.object();
    // For a JSON array, object() gives an empty object, so the lookups here are harmless and the
    // reply is reported as incomplete.
    if (!json.isObject() || !root.value(QStringLiteral("user")).isObject() || !root.value(QStringLiteral("access_token")).isObject()
        || reply.status != 200) {
        setDeveloperConsumableErrorReport(developerReport(valuesMissing + QStringLiteral("retrieveUserName")));
        return;
    }
    const QJsonObject user = root.value(QStringLiteral("user")).toObject();
    const QJsonObject token = root.value(QStringLiteral("access_token")).toObject();
    const std::optional<QString> userId = stringIn(token, QStringLiteral("userId"));
    const std::optional<QString> email = stringIn(user, QStringLiteral("email"));
    std::optional<QString> userName = stringIn(user, QStringLiteral("username"));
    // The name falls back from username to email to user id: with an empty username, no email and
    // the id "17", the account is called "17".
    if (!userName || userName->isEmpty())
        userName = (email && !email->isEmpty()) ? email : userId;
    // No account without a name: it could be told from no other and would come back at each
    // sign-in. The account keeps what it had.
    if (!userName || userName->isEmpty()) {
        setDeveloperConsumableErrorReport(developerReport(valuesMissing + QStringLiteral("retrieveUserName")));
        return;
    }
    const std::shared_ptr<ZRZarelConnectAccount> owner = account();
    if (owner) {
        // The three values are set only after the name check, so a rejected reply changes none of
        // them. A missing id or email is passed on as none.
        owner->setIdentifier(userId);
        owner->setEmail(email);
        owner->setUserName(userName);
    }
    // Captures nothing, so it can be handed on and run after this service is gone.
    const auto postDidChange = [] {
        ZRNotificationCenter::defaultCenter().post(ZRAccountConstants::ZarelConnect::accountDidChangeNotificationString().value());
    };
    if (inLoginFlow) {
        // In a login the account receives the notification as a callback to run; a refresh posts
        // it directly after dataUpdated(). If the account is gone, a login posts nothing, but a
        // refresh still does.
        if (owner)
            owner->creationFinished(postDidChange);
        return;
    }
    if (owner)
        owner->dataUpdated();
    postDidChange();
}
