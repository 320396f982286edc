// A host of the accounts library for its tests, written against the library's headers alone, as
// a host application is. Its accounts are the maker's; the Secret Service is the session's.
//
//   zr_accounts_host exit             restores, signs "exit-user" in, begins a sign-in that stays
//                                     pending, asks for a token check, and returns from main
//   zr_accounts_host save <name> <go> restores, prints "host: ready", waits (at most 30 s) until the
//                                     file <go> exists, signs <name> in and saves
//   zr_accounts_host list [<key>...]  restores and prints "account: <user name>" for each, sorted,
//                                     then "token: <user name> <token>" for each, and
//                                     "secret: <key> <value>" for each host secret asked for
//   zr_accounts_host serve            prints "host: ready", restores, and runs the commands of its
//                                     standard input (below), one a line
//   zr_accounts_host quit <step>      signs in against a server of its own and returns from main at
//                                     the step: "before-token" (the code just handed over),
//                                     "token" (the token request at the server), "user-data" (the
//                                     user data request at the server); prints "host: quitting at
//                                     <step>"
//
// The commands of "serve", each answered by "host: done <command line>" once it has run:
//   signin <name>          a finished login of <name>, with the token "token-of-<name>"
//   token <name> <token>   gives the account of <name> a new token (its data changed: it saves)
//   secret <key> <value>   stores a secret of the host: dataStore().saveObject(value, key, true)
//   remove <name>          removes the account of <name>
//   accounts               prints "host: accounts <user names>", sorted, separated by commas
//   hold                   holds "accounts.lock" as a process that saves holds it
//   release                lets it go
//   stalls                 prints "host: longest stall <ms>": the longest time the main thread
//                          did not turn, since it began to serve
//   quit                   quits the application (what waits is stored then, a few seconds at
//                          most) and exits
//
// With ZR_HOST_APPLICATION_ENDS=atexit the application is deleted by an exit handler, not on main's
// stack.
//
// The library's log shares the standard output; the host's own lines start with "host: ",
// "account: ", "token: " or "secret: ".
//
// What the library reports as "ZRAccountErrorInternal" goes to standard error, as "<description>
// <failure reason>"; a run told "The accounts could not be stored." exits with 3.

#include "ZRAccountConstants.h"
#include "ZRAccountFactory.h"
#include "ZRAccountManager.h"
#include "ZRAccountResources.h"
#include "ZRAccountsLock.h"
#include "ZRDataStore.h"
#include "ZRNotificationCenter.h"
#include "ZRZarelConnectAccount.h"
#include "ZRZarelConnectNetworkService.h"

#include "../Accounts/ZRScriptedHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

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

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// What every mode shares: the manager with the host's registrations, and what it was told.
struct Host {
    std::shared_ptr<ZRAccountManager> manager;
    std::shared_ptr<Registrations> registrations;
    bool notStored = false;

    // Hands the registrations over, which restores the stored accounts.
    void restore() { manager->setDelegateOfWebServiceRequirements(registrations); }

    std::shared_ptr<ZRAccount> accountNamed(const QString& name) const
    {
        for (const std::shared_ptr<ZRAccount>& account : manager->accounts()) {
            if (account->userName() == name)
                return account;
        }
        return nullptr;
    }
};

// A finished login of the user, registered and saved on the next turn; `then` runs after that.
void finishSignIn(const QString& userName, std::function<void()> then)
{
    const std::shared_ptr<ZRAccount> account =
        ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect);
    account->setUserName(userName);
    account->setAccessToken(QStringLiteral("token-of-") + userName);
    account->creationFinished(std::move(then));
}

// The same, with an event loop of its own that ends with it.
void signIn(const QString& userName)
{
    finishSignIn(userName, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

int runExit(Host& host, const QStringList&)
{
    host.restore();
    signIn(QStringLiteral("exit-user"));
    const auto pending = std::static_pointer_cast<ZRZarelConnectNetworkService>(
        ZRAccountFactory::shared().createAccountFor(std::nullopt, std::nullopt, ZRWebServiceProvider::zarelConnect)->networkService());
    pending->beginLogin();
    ZRNotificationCenter::defaultCenter().post(ZRNotificationName::tokenDidExpireCheck());
    say(QStringLiteral("host: exiting"));
    return 0;
}

int runSave(Host& host, const QStringList& arguments)
{
    host.restore();
    say(QStringLiteral("host: ready"));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(arguments[1])) {
        if (waited.elapsed() > 30000)
            return 4;
        QThread::msleep(5);
    }
    signIn(arguments[0]);
    return host.notStored ? 3 : 0;
}

int runList(Host& host, const QStringList& arguments)
{
    host.restore();
    std::vector<std::shared_ptr<ZRAccount>> accounts = host.manager->accounts();
    std::sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a->userName() < b->userName(); });
    for (const std::shared_ptr<ZRAccount>& account : accounts)
        say(QStringLiteral("account: ") + account->userName().value_or(QStringLiteral("(none)")));
    for (const std::shared_ptr<ZRAccount>& account : accounts)
        say(QStringLiteral("token: %1 %2").arg(account->userName().value_or(QStringLiteral("(none)")), account->accessToken().value_or(QString())));
    for (const QString& key : arguments)
        say(QStringLiteral("secret: %1 %2").arg(key, host.manager->dataStore().keychain().stringForKey(key).value_or(QStringLiteral("(none)"))));
    return 0;
}

// The commands of "serve", read from the standard input.
class Server {
public:
    explicit Server(Host& host)
        : m_host(host)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] { readInput(); });
        // The main thread turns every 20 ms unless something holds it.
        m_beat.setInterval(20);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            m_longestStall = std::max(m_longestStall, m_sinceBeat.restart());
        });
    }

    int run()
    {
        say(QStringLiteral("host: ready"));
        m_sinceBeat.start();
        m_beat.start();
        // Restored once the loop turns: its time counts as the main thread's.
        QTimer::singleShot(0, [this] {
            m_host.restore();
            say(QStringLiteral("host: restored"));
        });
        QCoreApplication::exec();
        return m_host.notStored ? 3 : 0;
    }

private:
    struct Command {
        const char* name;
        int arguments;
        // Answers once the command has run (a sign-in ends on a later turn).
        void (Server::*run)(const QStringList& arguments, const QString& line);
    };
    static const std::vector<Command>& commands()
    {
        static const std::vector<Command> table = {
            {"signin", 1, &Server::signInCommand},
            {"token", 2, &Server::tokenCommand},
            {"secret", 2, &Server::secretCommand},
            {"remove", 1, &Server::removeCommand},
            {"accounts", 0, &Server::accountsCommand},
            {"hold", 0, &Server::holdCommand},
            {"release", 0, &Server::releaseCommand},
            {"stalls", 0, &Server::stallsCommand},
            {"quit", 0, &Server::quitCommand},
        };
        return table;
    }

    void readInput()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // The test is gone: so is the host.
            m_input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, got);
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                perform(line);
        }
    }

    void perform(const QString& line)
    {
        QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString name = words.takeFirst();
        for (const Command& command : commands()) {
            if (name == QLatin1String(command.name) && words.size() == command.arguments) {
                (this->*command.run)(words, line);
                return;
            }
        }
        say(QStringLiteral("host: unknown command ") + line);
    }

    static void done(const QString& line) { say(QStringLiteral("host: done ") + line); }

    void signInCommand(const QStringList& arguments, const QString& line)
    {
        finishSignIn(arguments[0], [line] { done(line); });
    }

    void tokenCommand(const QStringList& arguments, const QString& line)
    {
        if (const std::shared_ptr<ZRAccount> account = m_host.accountNamed(arguments[0])) {
            account->setAccessToken(arguments[1]);
            account->dataUpdated();
        } else {
            say(QStringLiteral("host: no account ") + arguments[0]);
        }
        done(line);
    }

    void secretCommand(const QStringList& arguments, const QString& line)
    {
        m_host.manager->dataStore().saveObject(QVariant(arguments[1]), arguments[0], true);
        done(line);
    }

    void removeCommand(const QStringList& arguments, const QString& line)
    {
        m_host.manager->removeAccount(m_host.accountNamed(arguments[0]));
        done(line);
    }

    void accountsCommand(const QStringList&, const QString& line)
    {
        QStringList names;
        for (const std::shared_ptr<ZRAccount>& account : m_host.manager->accounts())
            names.append(account->userName().value_or(QStringLiteral("(none)")));
        names.sort();
        say(QStringLiteral("host: accounts ") + names.join(QLatin1Char(',')));
        done(line);
    }

    void holdCommand(const QStringList&, const QString& line)
    {
        const std::optional<QString> folder = m_host.manager->dataStore().publicDataStoreURL();
        m_lock = std::make_unique<ZRAccountsLock::Hold>(folder.value_or(QString()) + QStringLiteral("/accounts.lock"));
        QElapsedTimer waiting;
        waiting.start();
        QString reason;
        QStringList notes;
        ZRAccountsLock::Attempt attempt = ZRAccountsLock::Attempt::failed;
        while (folder && (attempt = m_lock->tryTake(&reason, &notes)) == ZRAccountsLock::Attempt::busy && waiting.elapsed() < 30000)
            QThread::msleep(10);
        if (attempt == ZRAccountsLock::Attempt::held)
            say(QStringLiteral("host: holding"));
        done(line);
    }

    void releaseCommand(const QStringList&, const QString& line)
    {
        m_lock.reset();
        done(line);
    }

    void stallsCommand(const QStringList&, const QString& line)
    {
        say(QStringLiteral("host: longest stall %1").arg(std::max(m_longestStall, m_sinceBeat.elapsed())));
        done(line);
    }

    void quitCommand(const QStringList&, const QString& line)
    {
        done(line);
        QCoreApplication::quit();
    }

    Host& m_host;
    QSocketNotifier m_input;
    QByteArray m_pending;
    QTimer m_beat;
    QElapsedTimer m_sinceBeat;
    qint64 m_longestStall = 0;
    std::unique_ptr<ZRAccountsLock::Hold> m_lock;
};

int runServe(Host& host, const QStringList&)
{
    Server server(host);
    return server.run();
}

int usage();

// A sign-in cut short by the host's quitting: the host serves the maker's endpoints itself and
// returns from main at the step, with the request of that step in flight.
int runQuit(Host& host, const QStringList& arguments)
{
    const QString step = arguments[0];
    if (step != QLatin1String("before-token") && step != QLatin1String("token") && step != QLatin1String("user-data"))
        return usage();
    host.restore();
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
        say(QStringLiteral("host: no sign-in page"));
        return 5;
    }
    const QString state = QUrlQuery(*page).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString redirectURI = host.registrations->webServiceClientCredentials().front().redirectURI();
    if (!service->completeLogin(QUrl(redirectURI + QStringLiteral("?code=c&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state))))) {
        say(QStringLiteral("host: the code was not taken"));
        return 5;
    }
    if (step != QLatin1String("before-token")) {
        QTimer::singleShot(30000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        if (!reached) {
            say(QStringLiteral("host: the step never came"));
            return 5;
        }
    }
    say(QStringLiteral("host: quitting at ") + step);
    return 0;
}

struct Mode {
    const char* name;
    // How many arguments it takes; -1: any number.
    int arguments;
    const char* usage;
    int (*run)(Host& host, const QStringList& arguments);
};

const std::vector<Mode>& modes()
{
    static const std::vector<Mode> table = {
        {"exit", 0, "exit", &runExit},
        {"save", 2, "save <name> <go-file>", &runSave},
        {"list", -1, "list [<secret key>...]", &runList},
        {"serve", 0, "serve", &runServe},
        {"quit", 1, "quit before-token|token|user-data", &runQuit},
    };
    return table;
}

int usage()
{
    std::fputs("usage:\n", stderr);
    for (const Mode& mode : modes())
        std::fprintf(stderr, "  zr_accounts_host %s\n", mode.usage);
    return 2;
}

} // namespace

namespace {

int hostMain()
{
    QCoreApplication::setOrganizationName(QStringLiteral("teskComposerTests"));
    QCoreApplication::setApplicationName(QStringLiteral("accounts-host"));
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString name = arguments.takeFirst();
    const auto mode = std::find_if(modes().begin(), modes().end(), [&](const Mode& m) {
        return name == QLatin1String(m.name) && (m.arguments < 0 || m.arguments == arguments.size());
    });
    if (mode == modes().end())
        return usage();

    ZRAccountResources::shared().setAppId(QStringLiteral("org.example.accounts-host"));
    ZRAccountResources::shared().setAppVersion(QStringLiteral("1"));
    Host host;
    // The manager first, as a host that only keeps accounts makes it: the library's statics are
    // then made in the order of its own needs.
    host.manager = ZRAccountManager::shared();
    const ZRNotificationCenter::Token internalErrors = ZRNotificationCenter::defaultCenter().addObserver(
        ZRNotificationName::internalErrorOccurred(), [&](const ZRNotification& notification) {
            const QString what = notification.userInfo.value(ZRError::descriptionKey).toString();
            host.notStored = host.notStored || what == QLatin1String("The accounts could not be stored.");
            std::fprintf(stderr, "%s %s\n", qPrintable(what), qPrintable(notification.userInfo.value(ZRError::failureReasonKey).toString()));
            std::fflush(stderr);
        });
    host.registrations = std::make_shared<Registrations>(QStringLiteral("http://127.0.0.1:%1/callback").arg(freePort()));
    return mode->run(host, arguments);
}

} // namespace

int main(int argc, char** argv)
{
    // Where the application ends: on main's stack, as most hosts keep it, or, with
    // ZR_HOST_APPLICATION_ENDS=atexit, deleted by an exit handler registered before the library's
    // first use, as a test support does.
    if (qEnvironmentVariable("ZR_HOST_APPLICATION_ENDS") == QLatin1String("atexit")) {
        new QCoreApplication(argc, argv);
        std::atexit([] { delete QCoreApplication::instance(); });
        return hostMain();
    }
    QCoreApplication application(argc, argv);
    return hostMain();
}
