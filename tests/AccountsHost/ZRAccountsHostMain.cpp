// A host of the accounts library for its tests, written against the library's headers alone, as
// a host application is. Its accounts are the maker's; the Secret Service is the session's.
//
//   zr_accounts_host exit             restores, signs "exit-user" in, begins a sign-in that stays
//                                     pending, asks for a token check, and returns from main
//   zr_accounts_host save <name> <go> restores, prints "host: ready", waits (at most 30 s) until the
//                                     file <go> exists, signs <name> in and saves
//   zr_accounts_host list             restores and prints "account: <user name>" for each, sorted
//   zr_accounts_host quit <step>      signs in against a server of its own and returns from main at
//                                     the step: "before-token" (the code just handed over),
//                                     "token" (the token request at the server), "user-data" (the
//                                     user data request at the server)
//
// The library's log shares the standard output; the host's own lines start with "host: " or
// "account: ".
//
// What the library reports as "ZRAccountErrorInternal" goes to standard error; a save that could
// not store the accounts exits with 3.

#include "ZRAccountConstants.h"
#include "ZRAccountFactory.h"
#include "ZRAccountManager.h"
#include "ZRAccountResources.h"
#include "ZRNotificationCenter.h"
#include "ZRZarelConnectAccount.h"
#include "ZRZarelConnectNetworkService.h"

#include "../Accounts/ZRScriptedHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

class Registrations : public ZRAccountWebServiceCredentialsProviderProtocol {
public:
    explicit Registrations(const QString& redirectURI)
        : m_list{ZRWebServiceClientCredentials(ZRWebServiceClientCredentials::scramble(QStringLiteral("host-client")),
              ZRWebServiceClientCredentials::scramble(QStringLiteral("host-secret")), redirectURI, std::nullopt,
              ZRWebServiceProvider::zarelConnect, ZRZarelConnectAccount::typeIdentifier(), &ZRZarelConnectAccount::accountClass())}
    {
    }
    std::vector<ZRWebServiceClientCredentials> webServiceClientCredentials() const override { return m_list; }
    void setWebServiceClientCredentials(const std::vector<ZRWebServiceClientCredentials>& list) override { m_list = list; }

private:
    std::vector<ZRWebServiceClientCredentials> m_list;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A finished login of the user, registered and saved on the next turns.
void signIn(const QString& userName)
{
    const std::shared_ptr<ZRAccount> account =
        ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect);
    account->setUserName(userName);
    account->setAccessToken(QStringLiteral("token-of-") + userName);
    account->creationFinished([] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

int usage()
{
    std::fputs("usage: zr_accounts_host exit | save <name> <go-file> | list | quit <step>\n", stderr);
    return 2;
}

// A sign-in cut short by the host's quitting: the host serves the maker's endpoints itself and
// returns from main at the step, with the request of that step in flight.
int quitDuringSignIn(const QString& step, const QString& redirectURI)
{
    if (step != QLatin1String("before-token") && step != QLatin1String("token") && step != QLatin1String("user-data"))
        return usage();
    bool reached = false;
    zrtest::ScriptedHttpServer server([&](const zrtest::ScriptedHttpServer::Request& request) {
        const QString path = request.target.path();
        zrtest::ScriptedHttpServer::Response stalled(200);
        stalled.stallMilliseconds = 60000;
        if (path == QLatin1String("/oauth/token")) {
            if (step == QLatin1String("token")) {
                reached = true;
                QCoreApplication::quit();
                return stalled;
            }
            return zrtest::ScriptedHttpServer::Response(200, R"({"access_token":"t","token_type":"bearer","expires_in":3600})");
        }
        if (path == QLatin1String("/oauth/validateToken/") && step == QLatin1String("user-data")) {
            reached = true;
            QCoreApplication::quit();
            return stalled;
        }
        return zrtest::ScriptedHttpServer::Response(404);
    });
    QSettings().setValue(QStringLiteral("ZRAccounts/Endpoints/ZarelConnect"), server.base().toString());
    const std::shared_ptr<ZRAccount> account =
        ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect);
    const auto service = std::static_pointer_cast<ZRZarelConnectNetworkService>(account->networkService());
    const std::optional<QUrl> page = service->loginUrl();
    if (!page) {
        std::puts("host: no sign-in page");
        return 5;
    }
    const QString state = QUrlQuery(*page).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!service->completeLogin(QUrl(redirectURI + QStringLiteral("?code=c&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state))))) {
        std::puts("host: the code was not taken");
        return 5;
    }
    if (step != QLatin1String("before-token")) {
        QTimer::singleShot(30000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        if (!reached) {
            std::puts("host: the step never came");
            return 5;
        }
    }
    std::printf("host: quitting at %s\n", qPrintable(step));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("teskComposerTests"));
    QCoreApplication::setApplicationName(QStringLiteral("accounts-host"));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString mode = arguments.front();

    ZRAccountResources::shared().setAppId(QStringLiteral("org.example.accounts-host"));
    ZRAccountResources::shared().setAppVersion(QStringLiteral("1"));
    // The manager first, as a host that only keeps accounts makes it: the library's statics are
    // then made in the order of its own needs.
    const std::shared_ptr<ZRAccountManager> manager = ZRAccountManager::shared();
    bool notStored = false;
    const ZRNotificationCenter::Token internalErrors = ZRNotificationCenter::defaultCenter().addObserver(
        ZRNotificationName::internalErrorOccurred(), [&](const ZRNotification& notification) {
            const QString what = notification.userInfo.value(ZRError::descriptionKey).toString();
            notStored = notStored || what.contains(QLatin1String("stored"));
            std::fprintf(stderr, "%s %s\n", qPrintable(what), qPrintable(notification.userInfo.value(ZRError::failureReasonKey).toString()));
        });

    const auto registrations = std::make_shared<Registrations>(QStringLiteral("http://127.0.0.1:%1/callback").arg(freePort()));
    manager->setDelegateOfWebServiceRequirements(registrations);

    if (mode == QLatin1String("exit") && arguments.size() == 1) {
        signIn(QStringLiteral("exit-user"));
        const auto pending = std::static_pointer_cast<ZRZarelConnectNetworkService>(
            ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect)->networkService());
        pending->beginLogin();
        ZRNotificationCenter::defaultCenter().post(ZRNotificationName::tokenDidExpireCheck());
        std::puts("host: exiting");
        return 0;
    }
    if (mode == QLatin1String("save") && arguments.size() == 3) {
        std::puts("host: ready");
        std::fflush(stdout);
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(arguments[2])) {
            if (waited.elapsed() > 30000)
                return 4;
            QThread::msleep(5);
        }
        signIn(arguments[1]);
        return notStored ? 3 : 0;
    }
    if (mode == QLatin1String("quit") && arguments.size() == 2)
        return quitDuringSignIn(arguments[1], registrations->webServiceClientCredentials().front().redirectURI());
    if (mode == QLatin1String("list") && arguments.size() == 1) {
        QStringList names;
        for (const std::shared_ptr<ZRAccount>& account : manager->accounts())
            names.append(account->userName().value_or(QStringLiteral("(none)")));
        names.sort();
        for (const QString& name : names)
            std::printf("account: %s\n", qPrintable(name));
        return 0;
    }
    return usage();
}
