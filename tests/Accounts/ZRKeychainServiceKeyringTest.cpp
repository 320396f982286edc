// Against a real Secret Service: run by scripts/with-keyring (the ctest entry Accounts.Keyring),
// skipped elsewhere.

#include "ZRAccountsHostSupport.h"
#include "ZRFolderTestSupport.h"
#include "ZRKeychainTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct ServiceSecret {
    // The order of the members is the order on the bus, where the struct has the signature
    // (oayays). Both operators below must keep to it, or the service refuses the argument.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

// Lets a QVariant carry the struct. The macro specializes a Qt template, which cannot be done from
// inside the unnamed namespace, so that namespace is closed before it and opened again after the
// operators.
Q_DECLARE_METATYPE(ServiceSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret)
{
    // Nothing here receives a secret, but qDBusRegisterMetaType needs both directions to compile.
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace {

// The session's default keyring, locked and unlocked as its owner would: the unlock goes
// through gnome-keyring's own interface with the password scripts/with-keyring gave it, since no
// prompt can show here.
class SessionKeyring {
public:
    static bool lock()
    {
        // The alias path stands for whichever collection is the default one, so the keyring's own
        // name need not be known. Lock takes a list of objects, hence the list of one path.
        const Connection bus;
        const QDBusMessage reply = call(bus, serviceInterface(), QStringLiteral("Lock"),
            {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))})});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    static bool unlock()
    {
        // Must come before the password is sent: without the registration QtDBus cannot marshal a
        // ServiceSecret held in a QVariant. Registering it again on a later call does no harm.
        qDBusRegisterMetaType<ServiceSecret>();
        // The session the password travels in belongs to this connection.
        const Connection bus;
        // The reply to OpenSession has two values, an output of the negotiation and the session's
        // path; that is why the size is checked below and the path taken from index 1. The "plain"
        // algorithm negotiates no key, so the secret's parameters stay empty.
        const QDBusMessage opened =
            call(bus, serviceInterface(), QStringLiteral("OpenSession"), {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        // Turns the alias into the path of the collection behind it, which is the first argument
        // of the unlock call further down.
        const QDBusMessage alias = call(bus, serviceInterface(), QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2 || alias.type() != QDBusMessage::ReplyMessage)
            return false;
        const ServiceSecret password{qdbus_cast<QDBusObjectPath>(opened.arguments()[1]), {},
            qEnvironmentVariable("TK_WITH_KEYRING_PASSWORD").toUtf8(), QStringLiteral("text/plain")};
        const QDBusMessage reply = call(bus, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"), {alias.arguments().value(0), QVariant::fromValue(password)});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    // A connection of its own, closed afterwards.
    class Connection {
    public:
        // connectToBus hands back the existing connection when a name is already in use. The UUID
        // gives each object a connection to itself, so closing one cannot cut off another, nor the
        // shared sessionBus() connection.
        Connection()
            : m_name(QStringLiteral("zrtest-keyring-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
            , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
        {
        }
        ~Connection() { QDBusConnection::disconnectFromBus(m_name); }
        const QDBusConnection& connection() const { return m_connection; }

    private:
        // Declared before m_connection, because members are initialized in this order and the
        // connection is opened under this name.
        QString m_name;
        QDBusConnection m_connection;
    };

    static QString serviceInterface() { return QStringLiteral("org.freedesktop.Secret.Service"); }

    // Waits up to 30 s for the answer. A failure or a timeout comes back as a message of type
    // ErrorMessage, so callers look at type() before they use the arguments.
    static QDBusMessage call(const Connection& bus, const QString& interface, const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(serviceName(), servicePath(), interface, method);
        message.setArguments(arguments);
        return bus.connection().call(message, QDBus::Block, 30000);
    }

public:
    static QString serviceName() { return QStringLiteral("org.freedesktop.secrets"); }

private:
    static QString servicePath() { return QStringLiteral("/org/freedesktop/secrets"); }
};

// The keyring daemon stopped as a hung daemon is, and let go on again at the end of the scope.
class StoppedDaemon {
public:
    // The bus itself knows which process owns the service's name, so the daemon is found without
    // searching by program name. The test for a pid above 0 matters: kill() with 0 would stop the
    // whole process group of the test. m_pid is set once the signal was accepted, which is what
    // stopped() reports.
    StoppedDaemon()
    {
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(SessionKeyring::serviceName());
        if (pid.isValid() && pid.value() > 0 && ::kill(pid_t(pid.value()), SIGSTOP) == 0)
            m_pid = pid_t(pid.value());
    }
    ~StoppedDaemon() { resume(); }
    StoppedDaemon(const StoppedDaemon&) = delete;
    StoppedDaemon& operator=(const StoppedDaemon&) = delete;
    bool stopped() const { return m_pid > 0; }
    void resume()
    {
        // A daemon that was not stopped here gets no signal, and since m_pid is cleared below, the
        // destructor does nothing after an explicit resume().
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// Tests that share one real service and one test host. Items written directly get names of their
// own through identifier(), while the host's item and folder have fixed names and are emptied in
// TearDown, so these tests must not run side by side on the same keyring and home. Tests with
// hosts follow one pattern: store accounts with short runs, disturb them through served hosts,
// then compare what a fresh run lists.
class ZRKeychainServiceKeyringTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("TK_WITH_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "needs a Secret Service: run under scripts/with-keyring";
        zrtest::ensureApplication();
        ZRKeychainStore::setSecretBackend(nullptr);
        // A write proves the service is there; without it a CI run fails, a local one skips.
        ZRError error;
        if (!ZRKeychainStore::writeData("probe", identifier("probe"), std::nullopt, &error)) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "no Secret Service: status " << error.code;
            GTEST_SKIP() << "no Secret Service: status " << error.code;
        }
        ZRKeychainStore::removeDataFromKeyChain(identifier("probe"), std::nullopt);
    }
    void TearDown() override
    {
        // Comes before the removals: a locked keyring refuses them, so the items would stay
        // behind, and the next test would start on a locked keyring.
        if (m_locked)
            SessionKeyring::unlock();
        clearHost();
        // The list holds names without their group, so each name is removed both without a group
        // and from the one group the tests write to. Removing an item that is not there does no
        // harm.
        for (const QString& name : used)
            for (const auto& group : {std::optional<QString>(), std::optional<QString>(QStringLiteral("group.test"))})
                ZRKeychainStore::removeDataFromKeyChain(name, group);
        ZRKeychainStore::setSecretBackend(nullptr);
    }

    // Unique per run, removed afterwards.
    QString identifier(const QString& name)
    {
        // Within one test the same name gives the same identifier, so SetUp may ask for "probe"
        // twice and mean one item. The name is then noted twice and removed twice.
        const QString unique = name + QLatin1Char('.') + m_run;
        used.append(unique);
        return unique;
    }

    static QString secretToolSearch(const QString& identifier)
    {
        // With --all the tool lists each match instead of stopping at one, so a duplicate item
        // shows up. Both output streams are joined, so it does not matter on which of them the
        // attributes are printed.
        QProcess process;
        process.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("account"), identifier});
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }

    void lockKeyring()
    {
        // A failed ASSERT leaves this helper but not the test that called it. The flag is set
        // after the lock has succeeded, so TearDown unlocks just when there is something to
        // unlock.
        ASSERT_TRUE(SessionKeyring::lock());
        m_locked = true;
    }
    void unlockKeyring()
    {
        // If the unlock fails, the flag stays set and TearDown tries once more.
        ASSERT_TRUE(SessionKeyring::unlock());
        m_locked = false;
    }

    // The test host's accounts: its keychain item and its public folder.
    static void clearHost()
    {
        // Goes straight to the backend with the host's own application id. ZRKeychainStore works
        // with the id of this process, org.example.host, and would look for a different item.
        ZRKeychainStore::secretBackend()->remove({QStringLiteral("ZRDefaultKeychainStore"), QString(), QStringLiteral("org.example.accounts-host")});
        QDir(zrtest::hostDataFolder()).removeRecursively();
    }

    // Stores the accounts one host each, as earlier runs did.
    void storeAccounts(const QStringList& names)
    {
        // A host run with "save" waits for this file before it saves. Here it exists from the
        // start, so no run waits; the test with two hosts at once creates it late instead. The
        // temporary QFile closes at the end of its statement and leaves an empty file.
        const QString go = m_scratch.filePath(QStringLiteral("go"));
        QFile(go).open(QIODevice::WriteOnly);
        for (const QString& name : names) {
            // One run ends before the next begins, so these saves never compete. An account that
            // is missing later was lost by what the test did afterwards.
            const zrtest::HostRun run = zrtest::runHost({QStringLiteral("save"), name, go});
            ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        }
    }

    // What the next run restores: "name token" for each account, sorted.
    static QStringList storedTokens(const QStringList& secretKeys = {})
    {
        // The token lines come first and the secret lines after them, whatever order the host
        // printed them in, so an expected list has to be put together the same way.
        const zrtest::HostRun listed = zrtest::runHost(QStringList{QStringLiteral("list")} + secretKeys);
        EXPECT_FALSE(listed.sanitizerSpoke()) << listed.errors.toStdString();
        return listed.lines(QStringLiteral("token")) + listed.lines(QStringLiteral("secret"));
    }

    static QStringList tokensOf(const QStringList& names)
    {
        // Keeps the order of the names, so callers pass them in the order in which the host lists
        // them: {"alice", "bob"} gives "alice token-of-alice", then "bob token-of-bob".
        QStringList expected;
        for (const QString& name : names)
            expected.append(name + QStringLiteral(" token-of-") + name);
        return expected;
    }

    static QString namesFile() { return zrtest::hostDataFolder() + QStringLiteral("/accounts.plist"); }

    // GoogleTest builds a new fixture for each test, so two tests that both ask for "accountsData"
    // get different items.
    QString m_run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList used;
    bool m_locked = false;
    QTemporaryDir m_scratch;
};

TEST_F(ZRKeychainServiceKeyringTest, ASecondStoreReadsTheFirstsDataAndOneItemStays)
{
    const QString name = identifier("accountsData");
    {
        auto store = ZRKeychainStore::keychainStoreWithIdentifier(name);
        store->setObject(QStringLiteral("first"), "k");
        store->synchronize();
        // The same key is saved a second time, so that the service holds either one replaced item
        // or two items side by side. The search below tells these apart.
        store->setObject(QStringLiteral("second"), "k");
        store->synchronize();
    }
    auto other = ZRKeychainStore::keychainStoreWithIdentifier(name);
    EXPECT_EQ(other->stringForKey("k"), QStringLiteral("second"));

    const QString found = secretToolSearch(name);
    // A count of 1 shows that the second save replaced the item. Two would mean that a later read
    // might find the older value.
    EXPECT_EQ(found.count(QStringLiteral("attribute.account = ") + name), 1) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.generic = ") + name)) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.accessGroup = "))) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.application = org.example.host"))) << found.toStdString();
}

TEST_F(ZRKeychainServiceKeyringTest, GroupsAndApplicationsStayApart)
{
    const QString name = identifier("shared");
    ASSERT_TRUE(ZRKeychainStore::writeData("ungrouped", name, std::nullopt));
    // The same name again, so the group alone keeps the two items apart. If the group were left
    // out of the key, this write would replace "ungrouped" and the next read would show it.
    ASSERT_TRUE(ZRKeychainStore::writeData("grouped", name, QStringLiteral("group.test")));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain(name, std::nullopt), QByteArray("ungrouped"));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain(name, QStringLiteral("group.test")), QByteArray("grouped"));

    // Another application does not see this one's ungrouped item.
    const std::optional<QString> application = ZRAccountResources::shared().appId();
    // The id is shared by the whole process, so it has to be put back before the removal below,
    // which looks for the item under the first id. The check in between is an EXPECT, not an
    // ASSERT, so that a failure cannot skip that step.
    ZRAccountResources::shared().setAppId(QStringLiteral("org.example.another"));
    EXPECT_FALSE(ZRKeychainStore::readDataFromKeyChain(name, std::nullopt));
    ZRAccountResources::shared().setAppId(application);

    EXPECT_TRUE(ZRKeychainStore::removeDataFromKeyChain(name, std::nullopt));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain(name, QStringLiteral("group.test")), QByteArray("grouped"));
    // Removing what was never written counts as success: the wanted state, no item, is there
    // already.
    EXPECT_TRUE(ZRKeychainStore::removeDataFromKeyChain(identifier("never-written"), std::nullopt));
}

TEST_F(ZRKeychainServiceKeyringTest, WithoutASessionBusTheStoreReadsEmptyAndWritesNothing)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    zrtest::KeychainLogRecorder log;
    {
        // A new backend: libsecret keeps its connection per backend process-wide, so this runs
        // in a child process of its own.
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--gtest_filter=ZRKeychainNoBus.*")});
        // Copied after the address was changed above, so the child inherits the one that leads
        // nowhere. The extra variable tells the child's test that it is meant to run; without it
        // that test skips itself.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TK_KEYCHAIN_NO_BUS"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start();
        ASSERT_TRUE(child.waitForFinished(60000)) << "the store hung without a bus";
        const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code is not enough: a run whose single test was skipped also ends with 0. It
        // would print 0 passed tests, so this line proves that the child's test ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

TEST_F(ZRKeychainServiceKeyringTest, ALockedKeyringIsNeitherReadAsEmptyNorWritten)
{
    const QString name = identifier("accountsData");
    {
        auto store = ZRKeychainStore::keychainStoreWithIdentifier(name);
        store->setObject(QStringLiteral("first"), "k");
        ASSERT_TRUE(store->synchronize());
    }
    lockKeyring();
    // libsecret answers "nothing" for an item it could not unlock: that is no missing item.
    ZRError error;
    EXPECT_FALSE(ZRKeychainStore::readDataFromKeyChain(name, std::nullopt, &error));
    EXPECT_EQ(error.code, qint64(keychain::SecretStatus::locked));
    // Cleared so that the next check sees the code set by the removal and not the one left by the
    // read.
    error = {};
    EXPECT_FALSE(ZRKeychainStore::removeDataFromKeyChain(name, std::nullopt, &error)) << "a locked item is not removed";
    EXPECT_EQ(error.code, qint64(keychain::SecretStatus::locked));

    auto store = ZRKeychainStore::keychainStoreWithIdentifier(name);
    // A count of 0 looks like an empty store; readError() is what tells the two apart. Callers
    // that go by the count alone would take a locked keyring for a first start.
    EXPECT_EQ(store->count(), 0);
    ASSERT_TRUE(store->readError());
    store->setObject(QStringLiteral("second"), "k2");
    // Writing now would replace the item with "k2" alone and lose "k", which this store never got
    // to read. The change is kept and stays marked as waiting.
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->synchronizationNeeded());

    // Unlocked, the waiting change is written over what the item held.
    unlockKeyring();
    EXPECT_TRUE(store->synchronize());
    auto other = ZRKeychainStore::keychainStoreWithIdentifier(name);
    // Both keys are there: "k" from the item as it was before the lock, "k2" from the change that
    // waited. So the save joins its change to the item's content and does not simply write what
    // the store held, which was "k2" alone.
    EXPECT_EQ(other->stringForKey("k"), QStringLiteral("first"));
    EXPECT_EQ(other->stringForKey("k2"), QStringLiteral("second"));
}

TEST_F(ZRKeychainServiceKeyringTest, AStoppedDaemonHoldsEachOperationNoLongerThanItsBound)
{
    // A short bound stands for the real one; each operation, whatever calls it makes, gives up once
    // it has passed (D-Bus alone would wait 25 s a call). The limit leaves room for busy cores.
    constexpr std::chrono::milliseconds kBound{2000};
    // 2 * 2000 + 5000 = 9000 ms. That is well under the 25 s of a single D-Bus timeout, so an
    // operation that fell back on that timeout would fail the check.
    constexpr qint64 kLimitMs = 2 * kBound.count() + 5000;
    const std::shared_ptr<keychain::SecretBackend> service = keychain::makeLibsecretBackend(kBound);
    const keychain::SecretItemKey key{identifier("stopped"), QString(), QStringLiteral("org.example.host")};
    // Written while the daemon still answers, so that the read, the store and the removal below
    // have an existing item to work on.
    ASSERT_TRUE(service->store(key, "before").succeeded());
    struct Case {
        const char* what;
        // A function and not a result: the operation has to begin inside the loop, once the daemon
        // is stopped, and not while the table is built.
        std::function<keychain::SecretStatus()> operation;
    };
    const std::vector<Case> cases = {
        {"a read", [&] { return service->read(key).status; }},
        {"a read of no item", [&] { return service->read({identifier("absent"), QString(), QStringLiteral("org.example.host")}).status; }},
        {"a store", [&] { return service->store(key, "after").status; }},
        {"a removal", [&] { return service->remove(key).status; }},
    };
    {
        // The block around this object limits the stop. If an ASSERT leaves early, the destructor
        // still lets the daemon go on; otherwise the removals in TearDown would meet a daemon that
        // does not answer.
        StoppedDaemon daemon;
        ASSERT_TRUE(daemon.stopped()) << "the keyring daemon's process could not be found or stopped";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            QElapsedTimer waited;
            waited.start();
            // A timeout has a status of its own. For "a read of no item" this matters most:
            // silence must not be reported as a missing item.
            EXPECT_EQ(c.operation(), keychain::SecretStatus::noAnswer);
            EXPECT_LT(waited.elapsed(), kLimitMs);
            RecordProperty(std::string(c.what) + " ms", int(waited.elapsed()));
        }
    }
    // Going on again, the daemon answers the next operation.
    EXPECT_TRUE(service->read(key).status == keychain::SecretStatus::success);
    EXPECT_TRUE(service->remove(key).succeeded());
}

TEST_F(ZRKeychainServiceKeyringTest, AHostOnALockedKeyringKeepsItsAccounts)
{
    const QString go = m_scratch.filePath(QStringLiteral("go"));
    QFile(go).open(QIODevice::WriteOnly);
    for (const QString& name : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        const zrtest::HostRun run = zrtest::runHost({QStringLiteral("save"), name, go});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    }
    lockKeyring();
    // The third account is signed in by a host that could not read the first two. Were it to save
    // what it has, the item would hold carol alone.
    const zrtest::HostRun locked = zrtest::runHost({QStringLiteral("save"), QStringLiteral("carol"), go});
    // The host ends with 3 when its accounts could not be stored, so a caller can tell this from a
    // crash or from success.
    EXPECT_EQ(locked.exitCode, 3) << locked.errors.toStdString();
    EXPECT_TRUE(locked.errors.contains(QLatin1String("The accounts could not be read."))) << locked.errors.toStdString();
    EXPECT_TRUE(locked.errors.contains(QLatin1String("keyring locked"))) << locked.errors.toStdString();
    EXPECT_FALSE(locked.sanitizerSpoke()) << locked.errors.toStdString();
    unlockKeyring();
    const zrtest::HostRun listed = zrtest::runHost({QStringLiteral("list")});
    // Carol is not expected: her save was refused and her process has ended. What counts is that
    // alice and bob are untouched.
    EXPECT_EQ(listed.lines(QStringLiteral("account")), QStringList({"alice", "bob"})) << listed.errors.toStdString();
}

TEST_F(ZRKeychainServiceKeyringTest, TwoHostsSavingAtOnceKeepBothAccounts)
{
    // Both restore the same stored state, then sign in and save as close together as they can.
    const QString go = m_scratch.filePath(QStringLiteral("go"));
    QProcess first;
    QProcess second;
    // The file "go" does not exist yet, so both hosts start, read the stored state and then wait.
    // Neither can have seen the other's account when it saves.
    zrtest::startHost(first, {QStringLiteral("save"), QStringLiteral("alice"), go});
    zrtest::startHost(second, {QStringLiteral("save"), QStringLiteral("bob"), go});
    for (QProcess* host : {&first, &second}) {
        QByteArray output;
        // The output is gathered over several reads, since "host: ready" may arrive in pieces. The
        // wait also ends when the process does, so a host that dies at the start fails the check
        // below at once and not after 60 s.
        ASSERT_TRUE(zrtest::processUntil([&] {
            output += host->readAllStandardOutput();
            return output.contains("host: ready") || host->state() == QProcess::NotRunning;
        }, 60000));
        ASSERT_TRUE(output.contains("host: ready")) << host->readAllStandardError().toStdString();
    }
    // Creating the file lets both hosts go at the same moment. It must not happen before both have
    // reported ready, or the first could finish its save before the second has read anything.
    QFile(go).open(QIODevice::WriteOnly);
    for (QProcess* host : {&first, &second}) {
        const zrtest::HostRun run = zrtest::finish(*host);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_FALSE(run.sanitizerSpoke()) << run.errors.toStdString();
    }
    const zrtest::HostRun listed = zrtest::runHost({QStringLiteral("list")});
    EXPECT_EQ(listed.lines(QStringLiteral("account")), QStringList({"alice", "bob"})) << listed.errors.toStdString();
}

// ---- Processes of one host that store their accounts side by side. Each row ends with what the
// next run restores: every account that any process stored, with the newest token of each.

TEST_F(ZRKeychainServiceKeyringTest, AFailedWriteThenAnothersSaveThenThisSaveKeepsEveryAccount)
{
    storeAccounts({"alice", "bob"});
    zrtest::ServedHost first;
    zrtest::ServedHost second;
    // Both hosts have read alice and bob by now. From here on each works from a copy that does not
    // follow the other's saves by itself, which is what the steps below rely on.
    ASSERT_TRUE(first.ready() && second.ready()) << first.errors().toStdString() << second.errors().toStdString();
    {
        // The keyring's files refuse writes for one save of the first host.
        zrtest::ReadOnlyFolder keyringFiles(qEnvironmentVariable("TK_WITH_KEYRING_FILES"));
        // If a file can still be made in the folder, the daemon's write may succeed too, and there
        // would be no failed save to test.
        if (!keyringFiles.engaged())
            GTEST_SKIP() << "the keyring's folder cannot be made read-only here";
        ASSERT_TRUE(first.command(QStringLiteral("signin carol")));
        // The message is awaited inside the block, while the folder still refuses writes. Leaving
        // earlier could let the save go through and the test would pass without its failure.
        ASSERT_TRUE(first.waitForErrors(QStringLiteral("The accounts could not be stored.")));
    }
    // The service's own failure, named as such: it is there and answered.
    EXPECT_TRUE(first.errors().contains(QLatin1String("secret service error (-36)"))) << first.errors().toStdString();
    EXPECT_FALSE(first.errors().contains(QLatin1String("no secret service"))) << first.errors().toStdString();
    // The folder takes writes again. Dave is now saved by the other host between the first host's
    // failed save and its next one, so that next save has to bring carol along and must not drop
    // dave.
    ASSERT_TRUE(second.command(QStringLiteral("signin dave")));
    ASSERT_TRUE(first.command(QStringLiteral("signin erin")));
    for (zrtest::ServedHost* host : {&first, &second}) {
        const zrtest::HostRun run = host->quit();
        EXPECT_TRUE(run.finished);
        EXPECT_FALSE(run.sanitizerSpoke()) << run.errors.toStdString();
    }
    // Carol is the one at risk from the failed save, dave from the first host's old copy; erin's
    // save has to account for both.
    EXPECT_EQ(storedTokens(), tokensOf({"alice", "bob", "carol", "dave", "erin"}));
}

TEST_F(ZRKeychainServiceKeyringTest, AHostSecretStoredBesideAnothersSignInKeepsBoth)
{
    storeAccounts({"alice"});
    zrtest::ServedHost first;
    zrtest::ServedHost second;
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_TRUE(second.command(QStringLiteral("signin dave")));
    // The first still holds the item as it read it, without dave.
    ASSERT_TRUE(first.command(QStringLiteral("secret host-key s3cr3t")));
    for (zrtest::ServedHost* host : {&first, &second})
        EXPECT_EQ(host->quit().exitCode, 0);
    // The secret and the accounts are stored by different hosts, so this fails if either save
    // replaces the whole content with its own copy. Tokens come before secrets, as storedTokens()
    // joins them.
    EXPECT_EQ(storedTokens({"host-key"}), tokensOf({"alice", "dave"}) + QStringList{"host-key s3cr3t"});
}

TEST_F(ZRKeychainServiceKeyringTest, AStaleTokenDoesNotReplaceANewerOne)
{
    storeAccounts({"alice", "bob"});
    zrtest::ServedHost first;
    zrtest::ServedHost second;
    ASSERT_TRUE(first.ready() && second.ready());
    // The second renews alice's token; the first, which read the old one, saves for its own
    // reasons: a sign-in, and a removal.
    ASSERT_TRUE(second.command(QStringLiteral("token alice renewed-token")));
    // Each of the first host's two saves carries its old copy of alice's token, "token-of-alice".
    // A save may write what its host changed, here carol and bob, and has to leave alice as the
    // other host stored her.
    ASSERT_TRUE(first.command(QStringLiteral("signin carol")));
    ASSERT_TRUE(first.command(QStringLiteral("remove bob")));
    for (zrtest::ServedHost* host : {&first, &second})
        EXPECT_EQ(host->quit().exitCode, 0);
    // Bob is gone because the first host removed him itself; a join that merely added up both
    // sides would bring him back.
    EXPECT_EQ(storedTokens(), QStringList({"alice renewed-token", "carol token-of-carol"}));
}

TEST_F(ZRKeychainServiceKeyringTest, AnAccountRemovedByOneAndRenewedByAnotherComesBackWhole)
{
    storeAccounts({"alice", "bob"});
    zrtest::ServedHost first;
    zrtest::ServedHost second;
    ASSERT_TRUE(first.ready() && second.ready());
    // The second, which still holds alice, renews her token after the first removed her: the
    // later save wins, with her name, so the next run restores her.
    ASSERT_TRUE(first.command(QStringLiteral("remove alice")));
    ASSERT_TRUE(second.command(QStringLiteral("token alice renewed-token")));
    for (zrtest::ServedHost* host : {&first, &second})
        EXPECT_EQ(host->quit().exitCode, 0);
    const zrtest::HostRun listed = zrtest::runHost({QStringLiteral("list")});
    EXPECT_EQ(listed.lines(QStringLiteral("token")), QStringList({"alice renewed-token", "bob token-of-bob"})) << listed.errors.toStdString();
    // Both streams are searched, so the notice is caught wherever the host writes it. A token
    // stored without the rest of its account would show up here even if the list above looked
    // right.
    EXPECT_FALSE((listed.output + listed.errors).contains("kept but not restored")) << listed.errors.toStdString();
}

TEST_F(ZRKeychainServiceKeyringTest, AStoppedLockHolderBlocksNobody)
{
    // The holder stops for 12 s: longer than the 10 s an earlier version waited for the lock on the
    // main thread before it gave a save up, and three times the bound the others' main threads are
    // held to. A longer stop shows nothing more: nothing waits on those threads.
    constexpr int kStop = 12000;
    constexpr qint64 kStallBound = 4000;
    storeAccounts({"alice"});
    zrtest::ServedHost holder;
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(holder.command(QStringLiteral("hold")));
    // The lock has to be held before the stop. A holder stopped a moment too early would hold
    // nothing, and the others would save without waiting.
    ASSERT_TRUE(holder.output().contains(QLatin1String("host: holding")));
    holder.signal(SIGSTOP);
    QElapsedTimer stopped;
    stopped.start();

    zrtest::ServedHost second;
    zrtest::ServedHost third;
    ASSERT_TRUE(second.ready() && third.ready()) << second.errors().toStdString();
    ASSERT_TRUE(second.command(QStringLiteral("signin bob")));
    ASSERT_TRUE(third.command(QStringLiteral("signin carol")));
    // The text breaks off after the process number, so the check is that the hosts name the right
    // process, whatever the message says after it.
    const QString told = QStringLiteral("The accounts are not stored yet. another process is saving the accounts (process %1").arg(holder.processId());
    EXPECT_TRUE(second.waitForErrors(told)) << second.errors().toStdString();
    EXPECT_TRUE(third.waitForErrors(told)) << third.errors().toStdString();
    // The stop lasts its length.
    zrtest::processUntil([] { return false; }, int(std::max<qint64>(0, kStop - stopped.elapsed())));
    for (zrtest::ServedHost* host : {&second, &third}) {
        // Asked before the holder goes on, so the figure covers the time in which the lock could
        // not be had. Saves may wait that long, the main thread may not.
        const qint64 stall = host->longestStall();
        EXPECT_GE(stall, 0);
        EXPECT_LT(stall, kStallBound) << "the main thread waited";
        RecordProperty(host == &second ? "secondLongestStallMs" : "thirdLongestStallMs", int(stall));
    }
    // A stopped process reads no commands, so it has to go on before "release" can reach it.
    holder.signal(SIGCONT);
    ASSERT_TRUE(holder.command(QStringLiteral("release")));
    // The two waiting hosts quit first, after the release, so their saves can now go through. The
    // check for "could not be stored" shows that they waited for the lock and did not give up in
    // between.
    for (zrtest::ServedHost* host : {&second, &third, &holder}) {
        const zrtest::HostRun run = host->quit();
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains(QLatin1String("could not be stored"))) << run.errors.toStdString();
        EXPECT_FALSE(run.sanitizerSpoke()) << run.errors.toStdString();
    }
    EXPECT_EQ(storedTokens(), tokensOf({"alice", "bob", "carol"}));
}

TEST_F(ZRKeychainServiceKeyringTest, AHostThatQuitsWhileTheHolderIsStoppedIsToldWithinTheQuitBound)
{
    storeAccounts({"alice"});
    zrtest::ServedHost holder;
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(holder.command(QStringLiteral("hold")));
    // The holder stays stopped until the second host has quit, so the lock cannot come free during
    // the quit and the host has to give up by itself.
    holder.signal(SIGSTOP);
    zrtest::ServedHost second;
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(second.command(QStringLiteral("signin bob")));
    // The quit waits a few seconds for the lock, then gives up and says why; the bound leaves
    // room for a slow start under the sanitizers.
    QElapsedTimer quitting;
    quitting.start();
    const zrtest::HostRun run = second.quit();
    EXPECT_TRUE(run.finished);
    EXPECT_LT(quitting.elapsed(), 30000);
    RecordProperty("quitMs", int(quitting.elapsed()));
    // The same code as for a locked keyring: the account was not stored, and the exit says so too,
    // not just the message.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.errors.contains(QLatin1String("The accounts could not be stored. another process is saving the accounts")))
        << run.errors.toStdString();
    holder.signal(SIGCONT);
    ASSERT_TRUE(holder.command(QStringLiteral("release")));
    EXPECT_EQ(holder.quit().exitCode, 0);
    // Bob is missing, in line with what his host reported, and alice is intact: a save that is
    // given up leaves the stored accounts as they were.
    EXPECT_EQ(storedTokens(), tokensOf({"alice"}));
}

TEST_F(ZRKeychainServiceKeyringTest, AKilledLockHolderIsPassedAtOnce)
{
    storeAccounts({"alice"});
    {
        zrtest::ServedHost holder;
        ASSERT_TRUE(holder.ready());
        ASSERT_TRUE(holder.command(QStringLiteral("hold")));
        // SIGKILL cannot be handled, so the holder gets no chance to let the lock go. Whatever it
        // leaves behind must not keep the next host out.
        holder.signal(SIGKILL);
        holder.finish();
    }
    zrtest::ServedHost second;
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(second.command(QStringLiteral("signin bob")));
    const zrtest::HostRun run = second.quit();
    EXPECT_EQ(run.exitCode, 0);
    // "not stored" is part of the notice "The accounts are not stored yet." that a host prints
    // while it waits for a lock. Without it, the second host did not have to wait.
    EXPECT_FALSE(run.errors.contains(QLatin1String("not stored"))) << run.errors.toStdString();
    EXPECT_EQ(storedTokens(), tokensOf({"alice", "bob"}));
}

TEST_F(ZRKeychainServiceKeyringTest, AFlippedByteInTheNamesFileLosesNoAccount)
{
    struct Case {
        const char* what;
        // The byte flipped: the first of the text in the file, at this offset into it.
        const char* at;
        // Counted from the start of the text, tags included. With "<dict>" and 1 the byte is 'd',
        // 0x64, which becomes 'e', 0x65, so the tag reads "<eict>". "<string>" has 8 characters,
        // so 9 is the second letter of the name; "<key>" has 5, so 6 is the second character of
        // the key.
        int offset;
        // Null where the flip leaves the file readable as a property list: then no message is
        // asked for, and no copy is expected to be set aside.
        const char* told;
    };
    const std::vector<Case> cases = {
        {"in the markup", "<dict>", 1, "\"accounts.plist\" the root is not a dictionary"},
        {"in a provider's name", "<string>Zarel", 9, nullptr},
        {"in a UUID", "<key>", 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from nothing, so a damaged copy set aside by the case before is not
        // counted again below.
        clearHost();
        storeAccounts({"alice", "bob"});
        {
            QFile file(namesFile());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            const qsizetype at = bytes.indexOf(c.at);
            // indexOf gives -1 when the text is not found, which would put the flip at a wrong
            // place or outside the array.
            ASSERT_GE(at, 0);
            bytes[at + c.offset] = char(bytes[at + c.offset] ^ 0x01);
            // readAll left the position at the end, so writing at once would append a second copy.
            // The length has not changed, so writing from the start replaces the content exactly.
            file.seek(0);
            file.write(bytes);
        }
        const zrtest::HostRun restored = zrtest::runHost({QStringLiteral("list")});
        // The tokens, and with them the accounts, come back in all three cases although the names
        // file is wrong: the keychain item has to be enough to restore them.
        EXPECT_EQ(restored.lines(QStringLiteral("token")), tokensOf({"alice", "bob"})) << restored.errors.toStdString();
        if (c.told) {
            EXPECT_TRUE(restored.errors.contains(QLatin1String(c.told))) << restored.errors.toStdString();
            // The unreadable file is kept under another name and not overwritten, exactly once per
            // case.
            EXPECT_EQ(QDir(zrtest::hostDataFolder()).entryList({"accounts.plist.damaged-*"}).size(), 1);
        }
        // The file was written again: the next run reads it without a word.
        const zrtest::HostRun again = zrtest::runHost({QStringLiteral("list")});
        EXPECT_EQ(again.lines(QStringLiteral("token")), tokensOf({"alice", "bob"}));
        EXPECT_FALSE(again.errors.contains(QLatin1String("could not be read"))) << again.errors.toStdString();
    }
}

TEST_F(ZRKeychainServiceKeyringTest, WhatStandsInTheWayOfTheStoresIsReportedAndNoAccountIsLost)
{
    struct Case {
        const char* what;
        std::function<void()> obstruct;
        // Said at the first run; what is kept aside.
        const char* told;
        const char* keptAside;
    };
    const QString folder = zrtest::hostDataFolder();
    const std::vector<Case> cases = {
        {"a FIFO for the names file", [&] {
             // mkfifo fails with EEXIST if the name is taken, so the names file written by
             // storeAccounts has to go first.
             QFile::remove(namesFile());
             ASSERT_EQ(::mkfifo(QFile::encodeName(namesFile()).constData(), 0600), 0);
         }, "\"accounts.plist\" is a FIFO, not a file", "accounts.plist.damaged-*"},
        {"a folder for the lock", [&] { ASSERT_TRUE(QDir().mkpath(folder + "/accounts.lock/inside")); }, nullptr, "accounts.lock.damaged-*"},
        {"a FIFO for the lock", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/accounts.lock").constData(), 0600), 0); }, nullptr,
            "accounts.lock.damaged-*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearHost();
        storeAccounts({"alice"});
        // The obstacle is put in place after alice is stored and before the next host starts, so
        // that host meets it on its way in with an account to lose.
        c.obstruct();
        zrtest::ServedHost host;
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. A host that simply opened the path would never report ready.
        ASSERT_TRUE(host.ready()) << "a launch does not hang";
        ASSERT_TRUE(host.command(QStringLiteral("signin bob")));
        const zrtest::HostRun run = host.quit();
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        if (c.told) {
            EXPECT_TRUE(run.errors.contains(QLatin1String(c.told))) << run.errors.toStdString();
        }
        // QDir::System is needed because QDir leaves FIFOs out of a listing without it; AllEntries
        // covers the case of the folder. With plain defaults the FIFOs set aside would not be
        // counted.
        EXPECT_EQ(QDir(folder).entryList({c.keptAside}, QDir::AllEntries | QDir::System).size(), 1) << QDir(folder).entryList().join(' ').toStdString();
        EXPECT_EQ(storedTokens(), tokensOf({"alice", "bob"}));
    }
}

TEST_F(ZRKeychainServiceKeyringTest, AFolderClosedToItsOwnerIsReportedAndItsAccountsRestored)
{
    storeAccounts({"alice"});
    // Root reads a closed folder anyway: the host then runs without the capabilities that let it.
    QString program = zrtest::hostProgram();
    QStringList prefix;
    if (!zrtest::modesStopThisProcess()) {
        program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (program.isEmpty())
            GTEST_SKIP() << "modes do not stop this process, and there is no setpriv to run the host without its capabilities";
        // Taken out of the bounding set, the two capabilities cannot come back when setpriv
        // executes the host, so the folder's mode binds the host even under root. Where modes
        // already bind, the prefix stays empty and the host is started directly.
        prefix = {"--bounding-set", "-dac_override,-dac_read_search", "--", zrtest::hostProgram()};
    }
    // Closed after alice is stored, since that needs the folder. The guard is declared before the
    // host, so on an early exit the host is ended first and the folder opened after it.
    zrtest::ClosedFolder closed(zrtest::hostDataFolder());
    zrtest::ServedHost host(QProcessEnvironment::systemEnvironment(), program, prefix);
    ASSERT_TRUE(host.ready());
    EXPECT_TRUE(host.waitForErrors(QStringLiteral("The accounts could not be read. the folder %1 cannot be read: Permission denied").arg(zrtest::hostDataFolder())))
        << host.errors().toStdString();
    // Restored from the keychain all the same.
    ASSERT_TRUE(host.command(QStringLiteral("accounts")));
    // The line break belongs to the text looked for: it shows that alice is the whole list and not
    // the beginning of a longer one.
    EXPECT_TRUE(host.output().contains(QLatin1String("host: accounts alice\n"))) << host.output().toStdString();
    ASSERT_TRUE(host.command(QStringLiteral("signin bob")));
    // The lock file cannot be made in the closed folder, and without the lock the host does not
    // save. Bob stays in the host's memory until the quit.
    EXPECT_TRUE(host.waitForErrors(QStringLiteral("The accounts could not be stored. \"accounts.lock\" cannot be made in %1: Permission denied")
                                       .arg(zrtest::hostDataFolder())))
        << host.errors().toStdString();
    // Opened again before the quit: the quit stores what waited.
    closed.open();
    const zrtest::HostRun run = host.quit();
    EXPECT_TRUE(run.finished);
    // Bob was signed in while nothing could be stored, so his token can only come from the save at
    // the quit.
    EXPECT_EQ(storedTokens(), tokensOf({"alice", "bob"}));
}

// Run by the case above in a child process whose session bus address leads nowhere.
TEST(ZRKeychainNoBus, ReadsEmptyAndLogs)
{
    if (qEnvironmentVariable("TK_KEYCHAIN_NO_BUS") != QLatin1String("1"))
        GTEST_SKIP() << "run as a child of WithoutASessionBusTheStoreReadsEmptyAndWritesNothing";
    zrtest::ensureApplication();
    ZRKeychainStore::setSecretBackend(nullptr);
    zrtest::KeychainLogRecorder log;
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    EXPECT_EQ(store->count(), 0);
    // An ASSERT, because front() on an empty list is undefined and the next check uses it. One
    // line also means that a single failed read is not reported several times.
    ASSERT_EQ(zrtest::KeychainLogRecorder::lines().size(), 1);
    EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().front().startsWith("ZRKeychainStore Read Error: ZRKeychainStoreError"))
        << zrtest::KeychainLogRecorder::lines().front().toStdString();
    // Nothing is written over what could not be read: the change waits.
    store->setObject("v", "k");
    // The same rule as for a locked keyring: after a failed read the store refuses to write and
    // keeps the change, here with the reason available from writeProblem().
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->synchronizationNeeded());
    EXPECT_TRUE(store->writeProblem().contains("no secret service")) << store->writeProblem().toStdString();
}

} // namespace
