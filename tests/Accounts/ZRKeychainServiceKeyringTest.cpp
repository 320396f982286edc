// Against a real Secret Service: run by scripts/with-keyring (the ctest entry Accounts.Keyring),
// skipped elsewhere.

#include "ZRAccountsHostSupport.h"
#include "ZRKeychainTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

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
        const Connection bus;
        const QDBusMessage reply = call(bus, serviceInterface(), QStringLiteral("Lock"),
            {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))})});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    static bool unlock()
    {
        qDBusRegisterMetaType<ServiceSecret>();
        // The session the password travels in belongs to this connection.
        const Connection bus;
        const QDBusMessage opened =
            call(bus, serviceInterface(), QStringLiteral("OpenSession"), {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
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
        Connection()
            : m_name(QStringLiteral("zrtest-keyring-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
            , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
        {
        }
        ~Connection() { QDBusConnection::disconnectFromBus(m_name); }
        const QDBusConnection& connection() const { return m_connection; }

    private:
        QString m_name;
        QDBusConnection m_connection;
    };

    static QString serviceInterface() { return QStringLiteral("org.freedesktop.Secret.Service"); }

    static QDBusMessage call(const Connection& bus, const QString& interface, const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(serviceName(), servicePath(), interface, method);
        message.setArguments(arguments);
        return bus.connection().call(message, QDBus::Block, 30000);
    }

    static QString serviceName() { return QStringLiteral("org.freedesktop.secrets"); }
    static QString servicePath() { return QStringLiteral("/org/freedesktop/secrets"); }
};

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
        if (m_locked)
            SessionKeyring::unlock();
        clearHost();
        for (const QString& name : used)
            for (const auto& group : {std::optional<QString>(), std::optional<QString>(QStringLiteral("group.test"))})
                ZRKeychainStore::removeDataFromKeyChain(name, group);
        ZRKeychainStore::setSecretBackend(nullptr);
    }

    // Unique per run, removed afterwards.
    QString identifier(const QString& name)
    {
        const QString unique = name + QLatin1Char('.') + m_run;
        used.append(unique);
        return unique;
    }

    static QString secretToolSearch(const QString& identifier)
    {
        QProcess process;
        process.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("account"), identifier});
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }

    void lockKeyring()
    {
        ASSERT_TRUE(SessionKeyring::lock());
        m_locked = true;
    }
    void unlockKeyring()
    {
        ASSERT_TRUE(SessionKeyring::unlock());
        m_locked = false;
    }

    // The test host's accounts: its keychain item and its public folder.
    static void clearHost()
    {
        ZRKeychainStore::secretBackend()->remove({QStringLiteral("ZRDefaultKeychainStore"), QString(), QStringLiteral("org.example.accounts-host")});
        QDir(zrtest::hostDataFolder()).removeRecursively();
    }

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
        store->setObject(QStringLiteral("second"), "k");
        store->synchronize();
    }
    auto other = ZRKeychainStore::keychainStoreWithIdentifier(name);
    EXPECT_EQ(other->stringForKey("k"), QStringLiteral("second"));

    const QString found = secretToolSearch(name);
    EXPECT_EQ(found.count(QStringLiteral("attribute.account = ") + name), 1) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.generic = ") + name)) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.accessGroup = "))) << found.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("attribute.application = org.example.host"))) << found.toStdString();
}

TEST_F(ZRKeychainServiceKeyringTest, GroupsAndApplicationsStayApart)
{
    const QString name = identifier("shared");
    ASSERT_TRUE(ZRKeychainStore::writeData("ungrouped", name, std::nullopt));
    ASSERT_TRUE(ZRKeychainStore::writeData("grouped", name, QStringLiteral("group.test")));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain(name, std::nullopt), QByteArray("ungrouped"));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain(name, QStringLiteral("group.test")), QByteArray("grouped"));

    // Another application does not see this one's ungrouped item.
    const std::optional<QString> application = ZRAccountResources::shared().appId();
    ZRAccountResources::shared().setAppId(QStringLiteral("org.example.another"));
    EXPECT_FALSE(ZRKeychainStore::readDataFromKeyChain(name, std::nullopt));
    ZRAccountResources::shared().setAppId(application);

    EXPECT_TRUE(ZRKeychainStore::removeDataFromKeyChain(name, std::nullopt));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain(name, QStringLiteral("group.test")), QByteArray("grouped"));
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TK_KEYCHAIN_NO_BUS"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start();
        ASSERT_TRUE(child.waitForFinished(60000)) << "the store hung without a bus";
        const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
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
    error = {};
    EXPECT_FALSE(ZRKeychainStore::removeDataFromKeyChain(name, std::nullopt, &error)) << "a locked item is not removed";
    EXPECT_EQ(error.code, qint64(keychain::SecretStatus::locked));

    auto store = ZRKeychainStore::keychainStoreWithIdentifier(name);
    EXPECT_EQ(store->count(), 0);
    ASSERT_TRUE(store->readError());
    store->setObject(QStringLiteral("second"), "k2");
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->synchronizationNeeded());

    // Unlocked, the waiting change is written over what the item held.
    unlockKeyring();
    EXPECT_TRUE(store->synchronize());
    auto other = ZRKeychainStore::keychainStoreWithIdentifier(name);
    EXPECT_EQ(other->stringForKey("k"), QStringLiteral("first"));
    EXPECT_EQ(other->stringForKey("k2"), QStringLiteral("second"));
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
    const zrtest::HostRun locked = zrtest::runHost({QStringLiteral("save"), QStringLiteral("carol"), go});
    EXPECT_EQ(locked.exitCode, 3) << locked.errors.toStdString();
    EXPECT_TRUE(locked.errors.contains(QLatin1String("The accounts could not be read."))) << locked.errors.toStdString();
    EXPECT_TRUE(locked.errors.contains(QLatin1String("keyring locked"))) << locked.errors.toStdString();
    EXPECT_FALSE(locked.sanitizerSpoke()) << locked.errors.toStdString();
    unlockKeyring();
    const zrtest::HostRun listed = zrtest::runHost({QStringLiteral("list")});
    EXPECT_EQ(listed.lines(QStringLiteral("account")), QStringList({"alice", "bob"})) << listed.errors.toStdString();
}

TEST_F(ZRKeychainServiceKeyringTest, TwoHostsSavingAtOnceKeepBothAccounts)
{
    // Both restore the same stored state, then sign in and save as close together as they can.
    const QString go = m_scratch.filePath(QStringLiteral("go"));
    QProcess first;
    QProcess second;
    zrtest::startHost(first, {QStringLiteral("save"), QStringLiteral("alice"), go});
    zrtest::startHost(second, {QStringLiteral("save"), QStringLiteral("bob"), go});
    for (QProcess* host : {&first, &second}) {
        QByteArray output;
        ASSERT_TRUE(zrtest::processUntil([&] {
            output += host->readAllStandardOutput();
            return output.contains("host: ready") || host->state() == QProcess::NotRunning;
        }, 60000));
        ASSERT_TRUE(output.contains("host: ready")) << host->readAllStandardError().toStdString();
    }
    QFile(go).open(QIODevice::WriteOnly);
    for (QProcess* host : {&first, &second}) {
        const zrtest::HostRun run = zrtest::finish(*host);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_FALSE(run.sanitizerSpoke()) << run.errors.toStdString();
    }
    const zrtest::HostRun listed = zrtest::runHost({QStringLiteral("list")});
    EXPECT_EQ(listed.lines(QStringLiteral("account")), QStringList({"alice", "bob"})) << listed.errors.toStdString();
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
    ASSERT_EQ(zrtest::KeychainLogRecorder::lines().size(), 1);
    EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().front().startsWith("ZRKeychainStore Read Error: ZRKeychainStoreError"))
        << zrtest::KeychainLogRecorder::lines().front().toStdString();
    // Nothing is written over what could not be read: the change waits.
    store->setObject("v", "k");
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->synchronizationNeeded());
    EXPECT_TRUE(store->writeProblem().contains("no secret service")) << store->writeProblem().toStdString();
}

} // namespace
