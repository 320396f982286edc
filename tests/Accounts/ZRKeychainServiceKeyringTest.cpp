// Against a real Secret Service: run by scripts/with-keyring (the ctest entry Accounts.Keyring),
// skipped elsewhere.

#include "ZRKeychainTestSupport.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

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

    QString m_run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList used;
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
