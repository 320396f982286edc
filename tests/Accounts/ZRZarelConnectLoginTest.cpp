/*
 * Plays whole account sign-ins in one process: a scripted server stands for the provider and a
 * small network client for the browser. SetUp() points the library at the server and offers
 * credentials whose redirect address is a free local port; a login then goes from the authorize
 * page over the redirect to the token and user data requests. Tests steer it through tokenResponse
 * and userResponse, set before the request they are meant for. What was sent, reported and printed
 * gathers in the server's list, errors and MessageRecorder, where the checks find it.
 */
#include "ZRAccountResources.h"
#include "ZRAccountTransport.h"
#include "ZRAccountsManagerTestSupport.h"
#include "ZRScriptedHttpServer.h"
#include "ZRZarelConnectAccount.h"
#include "ZRZarelConnectNetworkService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUrlQuery>

namespace {

using zrtest::ScriptedHttpServer;
using Response = ScriptedHttpServer::Response;
using Request = ScriptedHttpServer::Request;

// These values hold characters that mean something in a query. Without encoding, client_id=a&b=c
// would be read as client_id "a" and a second parameter "b", so a place that forgets to encode or
// decode shows up in the comparisons.
const QString clientId = QStringLiteral("a&b=c");
const QString clientSecret = QStringLiteral("+%#");
const QString code = QStringLiteral("c0de+&=");
const QString token = QStringLiteral("t0k3n/+=");

// Puts the two dictionaries under the keys the user data answer has. Cases pass empty or wrongly
// typed values through it to see what the library makes of them.
QByteArray userData(const QJsonObject& user, const QJsonObject& accessToken)
{
    return QJsonDocument(QJsonObject{{"user", user}, {"access_token", accessToken}}).toJson(QJsonDocument::Compact);
}

// A port free now, below the system's range of ports for outgoing connections: the many
// connections of test processes side by side cannot take it before the listener does.
quint16 freePort()
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // bounded(12000) gives 0 to 11999, so the ports tried run from 20000 to 31999.
        const auto port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        // Goes out of scope with each round and so lets the port go again, for the caller to
        // listen on.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // After a thousand taken ports, one that the system picks has to do.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Everything Qt and the library print while alive.
class MessageRecorder {
public:
    // Only one recorder may live at a time: the handler to put back is kept in a single static
    // slot, which a second recorder would overwrite.
    MessageRecorder() { previous() = qInstallMessageHandler(&MessageRecorder::handle); }
    ~MessageRecorder() { qInstallMessageHandler(previous()); }
    // Static because a Qt message handler is a plain function with no object to write to. The
    // lines therefore outlive the recorder, and SetUp() clears them for each test.
    static QStringList& lines()
    {
        static QStringList recorded;
        return recorded;
    }

private:
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    // Messages end here; they are not passed on to the handler that was installed before.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
};

// The scripted server, the callback listener and the library's requests share the test's thread.
// Tests therefore wait with processUntil(), which keeps events going; a blocking wait would keep
// the server from answering at all.
class ZRZarelConnectLoginTest : public zrtest::AccountsTest {
protected:
    void SetUp() override
    {
        AccountsTest::SetUp();
        MessageRecorder::lines().clear();
        server = std::make_unique<ScriptedHttpServer>([this](const Request& request) { return respond(request); });
        ZRAccountSettings::setValue(ZRAccountSettings::endpointsGroup + "/ZarelConnect", server->base().toString());
        ZRAccountResources::shared().setAppVersion(QStringLiteral("2M1"));
        ZRAccountTransport::shared().setLoopbackOnly(true);
        // The transport is shared by all tests of the process, so TearDown() puts the default
        // back.
        ZRAccountTransport::shared().setTransferTimeout(std::chrono::milliseconds(5000));
        // Has to be known before the credentials are made, since they carry it.
        redirectURI = QStringLiteral("http://127.0.0.1:%1/callback").arg(freePort());
        // The credentials take id and secret in scrambled form; the last test passes plain text
        // instead and gets no client id.
        host->list = {ZRWebServiceClientCredentials(ZRWebServiceClientCredentials::scramble(clientId),
            ZRWebServiceClientCredentials::scramble(clientSecret), redirectURI, QStringLiteral("fixed-state"),
            ZRWebServiceProvider::zarelConnect, ZRZarelConnectAccount::typeIdentifier(), &ZRZarelConnectAccount::accountClass())};
        manager()->setDelegateOfWebServiceRequirements(host);
        account = std::static_pointer_cast<ZRZarelConnectAccount>(
            ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect));
        ASSERT_TRUE(account);
        service = std::static_pointer_cast<ZRZarelConnectNetworkService>(account->networkService());
        reportsSeen.clear();
        errorObserver = ZRNotificationCenter::defaultCenter().addObserver(ZRNotificationName::errorOccurred(),
            [this](const ZRNotification& n) { errors.append(n.userInfo); });
    }
    void TearDown() override
    {
        // First, because its callback writes to a member of this fixture.
        errorObserver.reset();
        account.reset();
        service.reset();
        server.reset();
        ZRAccountTransport::shared().setTransferTimeout(ZRAccountTransport::kDefaultTransferTimeout);
        // Settings outlast a test: an endpoint or login address left behind would steer the next
        // one.
        QSettings().remove(ZRAccountSettings::endpointsGroup);
        QSettings().remove("Debug");
        QSettings().remove("ZarelConnectLoginURL");
        AccountsTest::TearDown();
    }

    // The server: the authorize page redirects to the callback with the code; token and user data
    // answers come from the test's fields.
    Response respond(const Request& request)
    {
        const QString path = request.target.path();
        if (path == "/oauth/authorize/") {
            const QString state = QUrlQuery(request.target).queryItemValue("state", QUrl::FullyDecoded);
            // Kept for the token request, whose verifier has to match it.
            challenge = QUrlQuery(request.target).queryItemValue("code_challenge", QUrl::FullyDecoded);
            QUrl callback(redirectURI);
            // The code holds "&" and "=": put in unencoded, it would end early and the rest would
            // be read as another parameter.
            callback.setQuery("code=" + QUrl::toPercentEncoding(code) + "&state=" + QUrl::toPercentEncoding(state));
            return {302, {}, {{"Location", callback.toEncoded()}}};
        }
        if (path == "/oauth/token") {
            // A PKCE server: the verifier must be the one of the page the browser was sent to.
            const QString verifier = QUrlQuery(QString::fromLatin1(request.body)).queryItemValue("code_verifier", QUrl::FullyDecoded);
            // Tests that hand over a code without opening the page leave the challenge empty, and
            // the check is then left out.
            if (!challenge.isEmpty() && ZRLoginSession::codeChallenge(verifier) != challenge)
                return {400, "{\"error\":\"invalid_grant\"}"};
            return tokenResponse;
        }
        if (path == "/oauth/validateToken/")
            return userResponse;
        return {404, "no such page"};
    }

    struct Page {
        // 0 means that no HTTP answer came, as when nothing listens at the port: the reply then
        // has no status attribute, and the empty value converts to 0.
        int status = 0;
        QByteArray body;
    };

    // What a browser shows for the address, following redirects when asked.
    static Page visit(const QUrl& url, bool followRedirects = false)
    {
        QNetworkAccessManager browser;
        // Without following, the caller sees the status of the first answer itself. With it, the
        // page shown is the one at the end of the redirects, here the callback's.
        browser.setRedirectPolicy(followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(QNetworkRequest(url));
        // Turns the event loop, in which both the server and the callback listener have to answer.
        zrtest::processUntil([&] { return reply->isFinished(); });
        Page page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        reply->deleteLater();
        return page;
    }

    // A browser that follows the login page to the callback; answers the callback's status.
    static int browse(const QUrl& loginUrl) { return visit(loginUrl, true).status; }
    static int getStatus(const QUrl& url) { return visit(url).status; }

    // Compares the path without the query and gives copies in the order of arrival.
    std::vector<Request> requestsTo(const QString& path) const
    {
        std::vector<Request> found;
        for (const Request& request : server->requests) {
            if (request.target.path() == path)
                found.push_back(request);
        }
        return found;
    }

    // A new account with its own service: a sign-in of its own.
    std::shared_ptr<ZRZarelConnectNetworkService> freshService()
    {
        // Replaces the fixture's account as well, so a test that still needs the old one has to
        // keep its own pointer. The fixture's service is not touched: callers assign the result to
        // it.
        account = std::static_pointer_cast<ZRZarelConnectAccount>(
            ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect));
        return std::static_pointer_cast<ZRZarelConnectNetworkService>(account->networkService());
    }

    // Empty when the service has no report, so tests can compare it with "" for none.
    QString developerReport() const
    {
        return service->developerConsumableErrorReport() ? service->developerConsumableErrorReport()->localizedDescription() : QString();
    }

    // Nothing printed, posted or reported holds a secret of the login.
    void expectNoSecretsShown()
    {
        QStringList shown = logLines() + MessageRecorder::lines();
        for (const QVariantMap& info : errors)
            for (auto it = info.begin(); it != info.end(); ++it)
                shown << it.key() << it.value().toString();
        shown << developerReport();
        const QString all = shown.join("\n");
        // Also looks for the percent-encoded forms, because an address printed in full would hold
        // the token or the code that way.
        for (const QString& secret : {token, clientSecret, code, QString(QUrl::toPercentEncoding(token)),
                 QString(QUrl::toPercentEncoding(code)), lastVerifier}) {
            // Every text contains the empty string, so a verifier that the test did not set has to
            // be left out.
            if (!secret.isEmpty()) {
                EXPECT_FALSE(all.contains(secret)) << secret.toStdString() << " in:\n" << all.toStdString();
            }
        }
    }

    std::unique_ptr<ScriptedHttpServer> server;
    QString challenge;
    QString redirectURI;
    QString lastVerifier;
    std::shared_ptr<ZRZarelConnectAccount> account;
    std::shared_ptr<ZRZarelConnectNetworkService> service;
    // This answer and the next make a sign-in succeed; tests replace them to make it fail, stall
    // or name another user.
    Response tokenResponse{200, QJsonDocument(QJsonObject{{"access_token", token}, {"refresh_token", "r"}}).toJson()};
    Response userResponse{200, userData({{"username", "anna"}, {"email", "anna@example.com"}}, {{"userId", "u-42"}})};
    ZRNotificationCenter::Token errorObserver;
    QList<QVariantMap> errors;
    QStringList reportsSeen;
    // Lives as long as the fixture object, so messages printed during SetUp() and TearDown() are
    // caught too.
    MessageRecorder messages;
};

// Follows one sign-in from the login address to the stored record, and checks at each station that
// the values arrive unchanged although they hold reserved characters.
TEST_F(ZRZarelConnectLoginTest, ABrowserLoginRegistersTheAccount)
{
    const std::optional<QUrl> url = service->beginLogin();
    ASSERT_TRUE(url);
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItemValue("client_id", QUrl::FullyDecoded), clientId);
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirectURI);
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_NE(query.queryItemValue("state"), "fixed-state") << "a fresh state per login";
    EXPECT_GE(query.queryItemValue("state").size(), 22);
    // Read while the sign-in is pending, for expectNoSecretsShown() to search for at the end.
    lastVerifier = service->loginSession()->verifier();
    EXPECT_EQ(ZRLoginSession::codeChallenge(lastVerifier), query.queryItemValue("code_challenge"));
    // Reading the page again changes nothing of the pending sign-in.
    EXPECT_EQ(service->loginUrl(), url);
    EXPECT_EQ(service->loginUrl(), url);

    // The browser is not told "signed in" before the exchange has run.
    const Page page = visit(*url, true);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("being completed")) << page.body.toStdString();
    // The page the browser got is only the callback's answer. The token and user data requests run
    // after it, so the account appears once the loop has turned further.
    ASSERT_TRUE(zrtest::processUntil([&] { return manager()->countOfAccounts() == 1; }));
    const std::vector<Request> tokens = requestsTo("/oauth/token");
    ASSERT_EQ(tokens.size(), 1u);
    const QUrlQuery form(QString::fromLatin1(tokens[0].body));
    EXPECT_EQ(tokens[0].method, "POST");
    EXPECT_EQ(form.queryItemValue("client_id", QUrl::FullyDecoded), clientId);
    EXPECT_EQ(form.queryItemValue("client_secret", QUrl::FullyDecoded), clientSecret);
    EXPECT_EQ(form.queryItemValue("grant_type"), "authorization_code");
    EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), code);
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirectURI);
    // The verifier goes out only now, in the token request; hashed again, it has to give the
    // challenge that the login address carried.
    EXPECT_EQ(ZRLoginSession::codeChallenge(form.queryItemValue("code_verifier", QUrl::FullyDecoded)),
        query.queryItemValue("code_challenge"));
    EXPECT_EQ(tokens[0].header("X-Zarel-App-Identifier"), "org.example.host");
    // SetUp() sets the version "2M1"; the header carries it without the letter, as "21".
    EXPECT_EQ(tokens[0].header("X-Zarel-App-Version"), "21");
    const std::vector<Request> users = requestsTo("/oauth/validateToken/");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(QUrlQuery(users[0].target).queryItemValue("client_id", QUrl::FullyDecoded), clientId);
    EXPECT_EQ(QUrlQuery(users[0].target).queryItemValue("access_token", QUrl::FullyDecoded), token);
    EXPECT_EQ(users[0].header("X-Zarel-App-Version"), "21");

    // The listed account is the very object that signed in, not a copy of it.
    EXPECT_EQ(manager()->objectInAccountsAtIndex(0), account);
    EXPECT_EQ(account->accessToken(), token);
    EXPECT_EQ(account->identifier(), QStringLiteral("u-42"));
    EXPECT_EQ(account->email(), QStringLiteral("anna@example.com"));
    EXPECT_EQ(account->userName(), QStringLiteral("anna"));
    EXPECT_TRUE(zrtest::processUntil([&] { return posted.contains("ZRAccountsZarelAccountDidChangeNotification"); }));
    EXPECT_TRUE(storedRecords().contains(ZRUuidText(*account->uuid())));
    // The callback is taken once.
    EXPECT_EQ(getStatus(QUrl(redirectURI + "?code=again&state=x")), 0);
    expectNoSecretsShown();
}

// A callback that does not belong to the pending sign-in gets a 400 and changes nothing: no code
// goes to the server, and the sign-in stays open for the right callback.
TEST_F(ZRZarelConnectLoginTest, ForeignCallbacksAreRefused)
{
    const std::optional<QUrl> url = service->beginLogin();
    ASSERT_TRUE(url);
    const QString state = QUrlQuery(*url).queryItemValue("state", QUrl::FullyDecoded);
    const QUrl callback(redirectURI);
    struct Case {
        const char* what;
        QString target;
    };
    const std::vector<Case> cases = {
        {"wrong state", callback.toString() + "?code=x&state=forged"},
        {"no state", callback.toString() + "?code=x"},
        {"no code", callback.toString() + "?state=" + state},
        {"another path", callback.toString().replace("/callback", "/other") + "?code=x&state=" + state},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getStatus(QUrl(c.target)), 400) << c.what;
    // The same refusal when a host hands the address over itself, past the listener.
    EXPECT_FALSE(service->completeLogin(QUrl(callback.toString() + "?code=x&state=forged")));
    EXPECT_TRUE(requestsTo("/oauth/token").empty());
    // The real one still works afterwards, once.
    EXPECT_EQ(getStatus(QUrl(callback.toString() + "?code=x&state=" + state)), 200);
    // The page was answered before the exchange, so the request for the token has to be waited
    // for.
    ASSERT_TRUE(zrtest::processUntil([&] { return requestsTo("/oauth/token").size() == 1; }));
    EXPECT_FALSE(service->completeLogin(QUrl(callback.toString() + "?code=x&state=" + state))) << "no login pending any more";
}

TEST_F(ZRZarelConnectLoginTest, TheServersRefusalEndsTheSignIn)
{
    // At the listener, as a browser brings it, and given by a host that takes the redirect itself.
    for (const bool throughTheBrowser : {true, false}) {
        SCOPED_TRACE(throughTheBrowser ? "browser" : "host");
        service = freshService();
        errors.clear();
        // beginLogin() takes the redirect at its own listener; after loginUrl() the test hands the
        // redirect to completeLogin() instead.
        const std::optional<QUrl> url = throughTheBrowser ? service->beginLogin() : service->loginUrl();
        ASSERT_TRUE(url);
        const QString state = QUrlQuery(*url).queryItemValue("state", QUrl::FullyDecoded);
        const QUrl refusal(redirectURI + "?error=access_denied&error_description=The+user+said+no&state=" + state);
        if (throughTheBrowser) {
            const Page page = visit(refusal);
            // The callback itself was in order, so the status is 200 although the sign-in failed;
            // only the page's words say so.
            EXPECT_EQ(page.status, 200);
            EXPECT_TRUE(page.body.contains("not completed")) << page.body.toStdString();
        } else {
            // True means that the redirect was taken as this sign-in's answer, not that the
            // sign-in succeeded.
            EXPECT_TRUE(service->completeLogin(refusal));
        }
        ASSERT_TRUE(zrtest::processUntil([&] { return !errors.isEmpty(); }));
        EXPECT_EQ(errors.back().value(ZRError::descriptionKey), "Zarel Connect");
        EXPECT_EQ(errors.back().value(ZRError::failureReasonKey),
            ZRErrors::toError(ZRAccountsInternalError::providerAuthorizationError).localizedDescription());
        // The server's own error code goes to the developer's report, while the host's message
        // above stays general.
        EXPECT_TRUE(developerReport().contains("access_denied")) << developerReport().toStdString();
        EXPECT_FALSE(service->loginSession()) << "the sign-in is over";
        // The port is free again, and a late code is not taken.
        EXPECT_EQ(getStatus(QUrl(redirectURI + "?code=late&state=" + state)), 0);
        EXPECT_FALSE(service->completeLogin(QUrl(redirectURI + "?code=late&state=" + state)));
    }
    EXPECT_TRUE(requestsTo("/oauth/token").empty());
    EXPECT_EQ(manager()->countOfAccounts(), 0);
}

// Hands a code straight to the exchange, without a browser, and varies the two answers. The token
// answer is judged by its contents, so a 500 with a token goes on; the user data answer also by
// its status, so a 401 fails although both dictionaries are there.
TEST_F(ZRZarelConnectLoginTest, RepliesAndTheirReports)
{
    // The beginning that several reports share; what each case appends names the step that found
    // the value lacking.
    const QString missing = "The account request JSON response has some values missing or is the dictionary is not correctly accessed. for ";
    struct Case {
        const char* what;
        Response token;
        Response user;
        QString report;       // expected developer report ("" for none)
        bool registered;
    };
    const QJsonObject both{{"username", "anna"}};
    const std::vector<Case> cases = {
        {"500 with a token proceeds", {500, QJsonDocument(QJsonObject{{"access_token", token}}).toJson()}, userResponse, "", true},
        {"no access_token", {200, "{\"token\":\"x\"}"}, userResponse, missing + "requestAccessTokenWith", false},
        {"access_token not a string", {200, "{\"access_token\":5}"}, userResponse, missing + "requestAccessTokenWith", false},
        {"401 with both dictionaries", tokenResponse, {401, userData(both, {{"userId", "u"}})}, missing + "retrieveUserName", false},
        {"user data not JSON", tokenResponse, {200, "<html>"}, "The account request JSON Parsing failed. for ZarelConnect", false},
        {"empty token body", {200, ""}, userResponse, "The account request JSON Parsing failed. for ZarelConnect", false},
        {"user data an array", tokenResponse, {200, "[1,2]"}, missing + "retrieveUserName", false},
        {"no usable name", tokenResponse, {200, userData({{"username", ""}, {"email", 5}}, {{"userId", 7}})}, missing + "retrieveUserName", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tokenResponse = c.token;
        userResponse = c.user;
        // A service of its own for each case, so that a report left by the case before does not
        // count for this one.
        service = freshService();
        const std::shared_ptr<ZRZarelConnectAccount> fresh = account;
        ASSERT_TRUE(service->loginUrl());
        const qsizetype before = server->requests.size();
        service->requestAccountAccessTokenWith(code, true);
        // Ends at whichever comes first, a report or the registration; both are checked below, so
        // the wrong one fails there.
        zrtest::processUntil([&] { return !developerReport().isEmpty() || manager()->accountFor(*fresh->uuid()); });
        // The condition is never true, so this just lets events run for 50 ms, in which a late
        // report or registration can still show.
        zrtest::processUntil([] { return false; }, 50);
        EXPECT_EQ(developerReport(), c.report);
        EXPECT_EQ(bool(manager()->accountFor(*fresh->uuid())), c.registered);
        if (!c.registered) {
            // A failed sign-in must not leave a half-filled account behind.
            EXPECT_FALSE(fresh->userName());
        }
        EXPECT_GT(server->requests.size(), size_t(before));
    }
    expectNoSecretsShown();
}

// Three ways of getting no usable answer: a refused connection, an answer that comes too late, and
// no data at all. The first two are told to the host as transfer errors; the third also leaves a
// developer report.
TEST_F(ZRZarelConnectLoginTest, TransferFailuresNotifyTheHost)
{
    // A refused port: an error notification titled with the display name.
    ASSERT_TRUE(service->loginUrl());
    // freePort() has let the port go again, so nothing listens there and the connection is
    // refused. The address changes only after loginUrl(), which still saw the working server.
    ZRAccountSettings::setValue(ZRAccountSettings::endpointsGroup + "/ZarelConnect", QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    service->requestAccountAccessTokenWith(code, true);
    ASSERT_TRUE(zrtest::processUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.back().value(ZRError::descriptionKey), "Zarel Connect");
    EXPECT_EQ(errors.back().value(ZRError::failureReasonKey), "The server refused the connection.");
    // A failed transfer says nothing about the server's answers, so there is nothing for the
    // developer's report.
    EXPECT_FALSE(service->developerConsumableErrorReport());

    // A stalled answer ends at the transfer timeout.
    ZRAccountSettings::setValue(ZRAccountSettings::endpointsGroup + "/ZarelConnect", server->base().toString());
    // The limit of 200 ms lies well below the 2000 ms the server holds its answer back, so it is
    // the limit that ends the request.
    ZRAccountTransport::shared().setTransferTimeout(std::chrono::milliseconds(200));
    tokenResponse.stallMilliseconds = 2000;
    errors.clear();
    ASSERT_TRUE(service->loginUrl());
    service->requestAccountAccessTokenWith(code, true);
    ASSERT_TRUE(zrtest::processUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.back().value(ZRError::descriptionKey), "Zarel Connect");
    EXPECT_EQ(errors.back().value(ZRError::failureReasonKey), "The request timed out.") << "not cancelled";

    // No data at all: the support banner, "ZarelConnect" with error 70, and the report.
    errors.clear();
    // The banner goes to standard output and not through Qt's messages, so MessageRecorder would
    // not see it.
    const std::string console = zrtest::captureStandardOutput(
        [&] { EXPECT_FALSE(service->validatedResponseData(ZRWebServiceProvider::zarelConnect, ZRTransferReply{})); });
    EXPECT_NE(console.find("+++++++ YT Contact Support Error +++++++"), std::string::npos);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.back().value(ZRError::descriptionKey), "ZarelConnect");
    EXPECT_EQ(errors.back().value(ZRError::failureReasonKey),
        "There has been an unknown account provider error. If the problem persists, please contact Zarel Software Support.");
    EXPECT_EQ(developerReport(), "The account request data is nil.");
    EXPECT_EQ(service->developerConsumableErrorReport()->domain, QString());
    expectNoSecretsShown();
}

// The user name is the first of username, email and userId that is not empty: with an empty
// username and the email "a@x" it is "a@x", and without an email "u1".
TEST_F(ZRZarelConnectLoginTest, UserNameFallsBackAndRefreshesUpdate)
{
    struct Case {
        QJsonObject user;
        QJsonObject accessToken;
        QString userName;
    };
    const std::vector<Case> cases = {
        {{{"username", "anna"}, {"email", "a@x"}}, {{"userId", "u1"}}, "anna"},
        {{{"username", ""}, {"email", "a@x"}}, {{"userId", "u1"}}, "a@x"},
        {{{"username", ""}}, {{"userId", "u1"}}, "u1"},
    };
    // Set directly: a refresh needs only a token, not a sign-in before it.
    account->setAccessToken(token);
    for (const Case& c : cases) {
        userResponse = {200, userData(c.user, c.accessToken)};
        // Cleared so that the wait below ends at this round's notification and not at the one
        // before.
        posted.clear();
        const qsizetype before = server->requests.size();
        account->setDelegate({}); // a refresh without delegate: no save
        const int writes = backend->writes();
        account->checkTokenExpiration();
        ASSERT_TRUE(zrtest::processUntil([&] { return posted.contains("ZRAccountsZarelAccountDidChangeNotification"); }));
        EXPECT_EQ(account->userName(), c.userName);
        // One refresh sends one request, the one for the user data.
        EXPECT_EQ(server->requests.size(), size_t(before + 1));
        EXPECT_EQ(backend->writes(), writes);
    }
    int completions = 0;
    // The answer is no, and it comes before the call returns: the count is checked below without
    // any events having run in between.
    service->requestAccountAccessTokenRenewal([&](bool renewed) {
        ++completions;
        EXPECT_FALSE(renewed);
    });
    EXPECT_EQ(completions, 1);

    // Restoring a stored account asks the server once.
    const qsizetype before = server->requests.size();
    // Held in a variable so that the account lives until its request has reached the server.
    auto restored = ZRAccountFactory::shared().createAccountFor(QUuid::createUuid(), QVariantMap{{"ACCESS_TOKEN", token}},
        &ZRZarelConnectAccount::accountClass());
    zrtest::processUntil([&] { return server->requests.size() > size_t(before); });
    EXPECT_EQ(server->requests.size(), size_t(before + 1));
    EXPECT_EQ(server->requests.back().method, "GET");
}

// Goes through what can keep a login address from being made: no server, an override that is not
// accepted, no client id. The server must see no request in the whole test.
TEST_F(ZRZarelConnectLoginTest, NothingIsSentWithoutClientIdServerOrAnAllowedOverride)
{
    ZRAccountSettings::setValue(ZRAccountSettings::endpointsGroup + "/ZarelConnect", QString());
    EXPECT_FALSE(service->loginUrl()) << "no server";
    ZRAccountSettings::setValue(ZRAccountSettings::endpointsGroup + "/ZarelConnect", server->base().toString());

    // An http override on another host counts for nothing.
    QSettings().setValue("Debug", true);
    QSettings().setValue("ZarelConnectLoginURL", "http://login.example.com/authorize?client_id=%1&redirect_uri=%2");
    std::optional<QUrl> url = service->loginUrl();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "127.0.0.1");
    // Settings count for the next sign-in, not the pending one.
    QSettings().setValue("ZarelConnectLoginURL", "https://login.example.com/authorize?client_id=%1$@&redirect_uri=%2$@");
    EXPECT_EQ(service->loginUrl(), url);
    service = freshService();
    url = service->loginUrl();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "login.example.com");
    // Shows that the placeholder form "%1$@" is filled in and encoded like the plain "%1".
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("client_id", QUrl::FullyDecoded), clientId);
    EXPECT_FALSE(QUrlQuery(*url).queryItemValue("state").isEmpty());

    // Text that was never scrambled yields no client id, so the credentials are there but of no
    // use.
    host->list = {ZRWebServiceClientCredentials("not scrambled", "not scrambled", redirectURI, std::nullopt,
        ZRWebServiceProvider::zarelConnect, ZRZarelConnectAccount::typeIdentifier(), &ZRZarelConnectAccount::accountClass())};
    service = freshService();
    EXPECT_FALSE(service->loginUrl()) << "no client id";
    service->requestAccountAccessTokenWith(code, true);
    EXPECT_EQ(developerReport(), "The account request data preparation failed. for ZarelConnect");
    // Gives a request sent by mistake 50 ms to reach the server before its list is checked.
    zrtest::processUntil([] { return false; }, 50);
    EXPECT_TRUE(server->requests.empty());
    EXPECT_EQ(ZRZarelConnectAccount::make(std::nullopt)->packPersistedData(), (QVariantMap{{"", ""}}));
}

} // namespace
