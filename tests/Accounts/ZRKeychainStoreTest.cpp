/*
 * Exercises the keychain store against an in-memory secret backend, and the archive format on its
 * own. Each fixture test installs a fresh backend, gets stores by identifier and then reads the
 * backend's counters, stored bytes and switchable failures to see what really reached it. Two
 * stores with one identifier are separate objects over the same item, so a newly made store shows
 * what was written, while the old one shows what is held in memory. Changes stay pending until a
 * synchronize, the interval timer, the application's end or the store's destruction writes them.
 * Warnings are checked through the recorder in the fixture.
 */
#include "ZRAccountResources.h"
#include "ZRKeychainArchive.h"
#include "ZRKeychainTestSupport.h"

#include <QDateTime>
#include <QPoint>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using keychain::MemorySecretBackend;
using keychain::SecretItemKey;
using keychain::SecretStatus;

// The backend is static state of the store class, so it is set before a test makes its first store
// and taken away afterwards. The recorder is a member and therefore already listens when SetUp
// runs.
class ZRKeychainStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        zrtest::ensureApplication();
        backend = std::make_shared<MemorySecretBackend>();
        // A new backend for each test starts with no items and with its counters at zero, which
        // the exact counts below rely on.
        ZRKeychainStore::setSecretBackend(backend);
    }
    void TearDown() override { ZRKeychainStore::setSecretBackend(nullptr); }

    // Must give the same key as a store without an access group forms for itself. With another key
    // bytes() would find nothing, and the checks that an item is gone would pass for the wrong
    // reason.
    static SecretItemKey item(const QString& identifier)
    {
        return {identifier, QString(), QStringLiteral("org.example.host")};
    }

    std::shared_ptr<MemorySecretBackend> backend;
    zrtest::KeychainLogRecorder log;
};

TEST_F(ZRKeychainStoreTest, LoadsOnceAndReadsAMissingItemAsEmptyWithoutALogLine)
{
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    // Making a store does not touch the service; the first question about its contents does.
    EXPECT_EQ(backend->reads(), 0);
    EXPECT_EQ(store->count(), 0);
    EXPECT_FALSE(store->containsObjectForKey("a"));
    EXPECT_FALSE(store->objectForKey("a").isValid());
    // The three lookups share one read: finding no item is remembered just as contents would be.
    EXPECT_EQ(backend->reads(), 1);
    EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().isEmpty());
}

TEST_F(ZRKeychainStoreTest, ChangesAreWrittenWholeAndReadByAnotherStore)
{
    {
        auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
        store->setObject(QStringLiteral("token-1"), "ACCESS_TOKEN");
        store->setObject(42, "count");
        EXPECT_TRUE(store->synchronizationNeeded());
        store->synchronize();
        EXPECT_FALSE(store->synchronizationNeeded());
        // Two changes make one write, because the dictionary is stored as a single item and not
        // key by key.
        EXPECT_EQ(backend->writes(), 1);
    }
    auto other = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    EXPECT_EQ(other->stringForKey("ACCESS_TOKEN"), QStringLiteral("token-1"));
    EXPECT_EQ(other->objectForKey("count").toLongLong(), 42);
    // A number asked for as a string, or a string as a URL, is none.
    EXPECT_FALSE(other->stringForKey("count"));
    EXPECT_FALSE(other->URLForKey("ACCESS_TOKEN"));
    // The type asked for need not be the exact type that was set: CBOR does not record the C++
    // width of an integer.
    EXPECT_TRUE(other->objectForKey("count", QMetaType::fromType<int>()).isValid());

    // An invalid value removes its key.
    other->setObject(QVariant(), "count");
    // The removal is visible at once, although it is still pending and the item has not been
    // written again.
    EXPECT_FALSE(other->containsObjectForKey("count"));
}

TEST_F(ZRKeychainStoreTest, EmptyingDeletesTheItemAndClearDeletesAtOnce)
{
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    store->setObject("v", "k");
    store->synchronize();
    // Makes sure there was an item, otherwise its absence after the removal would prove nothing.
    ASSERT_TRUE(backend->bytes(item("accountsData")));
    store->removeObjectForKey("k");
    store->synchronize();
    // Removing the last key deletes the item instead of leaving an empty archive behind.
    EXPECT_FALSE(backend->bytes(item("accountsData")));
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->count(), 0);

    store->setObject("v", "k");
    store->synchronize();
    store->clear();
    EXPECT_FALSE(backend->bytes(item("accountsData")));
    // Unlike removeObjectForKey, clear needs no synchronize after it and leaves nothing pending.
    EXPECT_FALSE(store->synchronizationNeeded());
    EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().isEmpty());
}

TEST_F(ZRKeychainStoreTest, ReloadDropsPendingChanges)
{
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    store->setObject("kept", "k");
    store->synchronize();
    // Pending only: the item still holds "kept", which is what the reload has to bring back.
    store->setObject("dropped", "k");
    store->reload();
    EXPECT_FALSE(store->synchronizationNeeded());
    EXPECT_EQ(store->stringForKey("k"), QStringLiteral("kept"));
    // Still the one write from before: reload throws the change away and does not flush it first.
    EXPECT_EQ(backend->writes(), 1);
}

TEST_F(ZRKeychainStoreTest, AFailedWriteIsLoggedWithItsCauseAndWrittenByTheNextSynchronize)
{
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    store->setObject("v", "k");
    // The failure lasts until failWrites is called again with success, so every write in between
    // meets it.
    backend->failWrites(SecretStatus::serviceFailed, "Couldn't create item: An error occurred on the device");
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->synchronizationNeeded()) << "the change waits";
    // The backend counts attempts, so the refused write is included.
    EXPECT_EQ(backend->writes(), 1);
    ASSERT_EQ(zrtest::KeychainLogRecorder::lines().size(), 1);
    // The line joins the error domain, the text for the status, its code in brackets and the cause
    // handed to failWrites above.
    EXPECT_EQ(zrtest::KeychainLogRecorder::lines().front(),
        "ZRKeychainStore Write Error: ZRKeychainStoreError secret service error (-36): Couldn't create item: An error occurred on the device");
    EXPECT_TRUE(store->writeProblem().contains("An error occurred on the device")) << store->writeProblem().toStdString();
    // The changes stay in memory, and are written once the service takes them.
    EXPECT_EQ(store->stringForKey("k"), QStringLiteral("v"));
    backend->failWrites(SecretStatus::success);
    EXPECT_TRUE(store->synchronize());
    EXPECT_FALSE(store->synchronizationNeeded());
    // A new store has to read the backend, so this shows the value was stored and not just kept in
    // memory.
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->stringForKey("k"), QStringLiteral("v"));
}

// A store remembers which keys it changed. At a write it reads the item again and applies only
// those changes, so that stores sharing an item do not undo each other's work.
TEST_F(ZRKeychainStoreTest, AWriteLaysItsOwnChangesOverWhatAnotherStoreWroteMeanwhile)
{
    auto first = ZRKeychainStore::keychainStoreWithIdentifier("shared");
    first->setObject("first's", "a");
    first->setObject("to be removed", "gone");
    ASSERT_TRUE(first->synchronize());
    // The second store reads the item, then the first writes again.
    auto second = ZRKeychainStore::keychainStoreWithIdentifier("shared");
    // The count forces the read now. Without it the second store would load later, find the
    // first's newer values anyway, and the test would show nothing.
    EXPECT_EQ(second->count(), 2);
    first->setObject("first's newer", "a");
    first->setObject("first's other", "b");
    ASSERT_TRUE(first->synchronize());
    // The second changes keys of its own: the first's stay as the first wrote them.
    second->setObject("second's", "c");
    // A removal has to be remembered as a change too: the item read at the write still contains
    // "gone", and merging only the values that were set would bring it back.
    second->removeObjectForKey("gone");
    ASSERT_TRUE(second->synchronize());
    // The item is {a: newer, b, gone} when the second store writes; adding c and taking out gone
    // gives these three. Writing the second's own snapshot would have put back the old a and lost
    // b.
    const QVariantMap expected{{"a", "first's newer"}, {"b", "first's other"}, {"c", "second's"}};
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("shared")->dictionaryRepresentation(), expected);
    EXPECT_EQ(second->dictionaryRepresentation(), expected) << "what the write found is what the store holds";
    // A clear removes everything, the other's keys included.
    second->clear();
    EXPECT_FALSE(backend->bytes(item("shared")));
}

TEST_F(ZRKeychainStoreTest, ClassOperationsAnswerTrueOnSuccess)
{
    ZRError error;
    EXPECT_TRUE(ZRKeychainStore::writeData("bytes", "item", std::nullopt, &error));
    EXPECT_EQ(ZRKeychainStore::readDataFromKeyChain("item", std::nullopt, &error), QByteArray("bytes"));
    // A grouped item is another item.
    EXPECT_FALSE(ZRKeychainStore::readDataFromKeyChain("item", QStringLiteral("group"), &error));
    // A missing item gives no value and leaves the error empty; a failed read gives no value and
    // sets it. Callers need the error to tell the two apart.
    EXPECT_TRUE(error.domain.isEmpty());
    EXPECT_TRUE(ZRKeychainStore::removeDataFromKeyChain("item", std::nullopt, &error));
    EXPECT_TRUE(ZRKeychainStore::removeDataFromKeyChain("item", std::nullopt, &error)) << "a missing item is removed";

    backend->failWrites(SecretStatus::noService);
    EXPECT_FALSE(ZRKeychainStore::writeData("bytes", "item", std::nullopt, &error));
    EXPECT_EQ(error.domain, QStringLiteral("ZRKeychainStoreError"));
    // The code is the numeric value of the backend's status, passed through unchanged.
    EXPECT_EQ(error.code, qint64(SecretStatus::noService));
    // The item is already gone, which counted as success above, so the false here comes from the
    // failing service: failWrites covers removals as well.
    EXPECT_FALSE(ZRKeychainStore::removeDataFromKeyChain("item", std::nullopt, &error));

    backend->failReads(SecretStatus::dismissed);
    // Reset so that the error left by the failed removal cannot be taken for the one of this read.
    error = {};
    EXPECT_FALSE(ZRKeychainStore::readDataFromKeyChain("item", std::nullopt, &error));
    EXPECT_EQ(error.code, -128);
}

TEST_F(ZRKeychainStoreTest, ABurstIsWrittenOneIntervalAfterItsFirstChange)
{
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("x")->synchronizationNeeded(), false);
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    // Timed from the first change: a timer restarted by the last change would fire at 1.8 s at
    // the earliest. The bound leaves a busy machine 0.7 s of lateness.
    store->setSynchronizationInterval(std::chrono::milliseconds(1000));
    QElapsedTimer clock;
    clock.start();
    store->setObject(1, "a");
    store->setObject(2, "b");
    // Sleeping does not run the event loop, so the timer cannot fire here; the third change still
    // falls within the interval begun by the first.
    QThread::msleep(800);
    store->setObject(3, "c");
    ASSERT_TRUE(zrtest::processUntil([&] { return backend->writes() > 0; }));
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 900); // coarse timers may fire up to 5 % early
    // A timer restarted by the third change would be due at 800 + 1000 = 1800 ms, or about 1750 ms
    // when 5 % early, and so still misses this bound.
    EXPECT_LT(elapsed, 1700);
    // The condition never holds, so this simply runs the loop for 200 ms to let a surplus timer
    // show itself as a second write.
    zrtest::processUntil([] { return false; }, 200);
    EXPECT_EQ(backend->writes(), 1);
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->count(), 3);
}

TEST_F(ZRKeychainStoreTest, PendingChangesAreWrittenWhenTheApplicationQuitsOrTheStoreGoes)
{
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    store->synchronizeWhenApplicationQuits();
    store->setObject("at quit", "k");
    // Posted through a timer because quit() has no effect before exec() has started the loop.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(backend->writes(), 1);
    EXPECT_FALSE(store->synchronizationNeeded());

    store->setObject("at end", "k");
    // Destroying the store writes what is pending. Neither the interval nor the event loop has a
    // part in this second write.
    store.reset();
    EXPECT_EQ(backend->writes(), 2);
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->stringForKey("k"), QStringLiteral("at end"));
}

TEST_F(ZRKeychainStoreTest, TheItemIsTheOneOfTheFirstUse)
{
    // The resources object is shared by the whole process, so the id is kept here and put back for
    // the tests that follow.
    const std::optional<QString> appId = ZRAccountResources::shared().appId();
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    store->setObject("read before", "k");
    ASSERT_TRUE(store->synchronize());
    // The host names itself only now: the store keeps its item, and says so once.
    ZRAccountResources::shared().setAppId(QStringLiteral("org.example.late"));
    // Two writes under the changed id, so that a warning given at each write would show up as two
    // lines.
    for (const char* value : {"written after", "and again"}) {
        store->setObject(value, "k");
        EXPECT_TRUE(store->synchronize());
    }
    // Put back before the checks: the store made below would otherwise look under the late id, and
    // a failing ASSERT returns from the test at once.
    ZRAccountResources::shared().setAppId(appId);
    // One item in all: nothing was written under the late id.
    ASSERT_EQ(backend->items("accountsData").size(), 1u);
    EXPECT_EQ(backend->items("accountsData").front().application, *appId);
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->stringForKey("k"), QStringLiteral("and again"));
    ASSERT_EQ(zrtest::KeychainLogRecorder::lines().size(), 1);
    EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().front().contains("the application id changed"));

    // No application id at the first use: the item is the application name's, which is said.
    zrtest::KeychainLogRecorder::lines().clear();
    ZRAccountResources::shared().setAppId(std::nullopt);
    auto unnamed = ZRKeychainStore::keychainStoreWithIdentifier("unnamed");
    // Asking for the item counts as the first use and settles its application name, so it has to
    // come before the id is restored.
    EXPECT_EQ(unnamed->item().application, QCoreApplication::applicationName());
    ZRAccountResources::shared().setAppId(appId);
    ASSERT_EQ(zrtest::KeychainLogRecorder::lines().size(), 1);
    EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().front().contains("no application id was set"));
}

TEST_F(ZRKeychainStoreTest, AfterAFailedReadNothingIsWrittenUntilARead)
{
    auto first = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    first->setObject("stored", "kept");
    // The value comes first and the key second: the keys here are "kept" and "removed later".
    first->setObject("stored", "removed later");
    ASSERT_TRUE(first->synchronize());

    backend->failReads(keychain::SecretStatus::locked);
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    EXPECT_EQ(store->count(), 0);
    // The count of 0 looks the same as for an empty item; readError is what tells a failed read
    // from a missing one.
    ASSERT_TRUE(store->readError());
    EXPECT_EQ(store->readError()->code, qint64(keychain::SecretStatus::locked));
    store->setObject("new", "added");
    store->removeObjectForKey("removed later");
    // Writes and removals are added up so that an attempt of either kind would be noticed.
    const int writes = backend->writes() + backend->removes();
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->synchronizationNeeded()) << "the changes wait";
    // With the contents unknown, a write would replace the item with "added" alone and lose
    // "kept".
    EXPECT_EQ(backend->writes() + backend->removes(), writes);
    EXPECT_TRUE(store->writeProblem().contains("keyring locked")) << store->writeProblem().toStdString();

    // Once the item reads, it is written as read with the changes laid over it.
    backend->failReads(keychain::SecretStatus::success);
    // No reload is needed: synchronize repeats the failed read itself. It finds {kept, removed
    // later}, adds "added", takes out "removed later" and writes the two keys left.
    EXPECT_TRUE(store->synchronize());
    const QVariantMap expected{{"kept", "stored"}, {"added", "new"}};
    EXPECT_EQ(store->dictionaryRepresentation(), expected);
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->dictionaryRepresentation(), expected);
}

TEST_F(ZRKeychainStoreTest, TheDefaultStoreIsSharedAndWaitsThreeSeconds)
{
    // This store outlives the test, so only its settings are looked at and nothing is changed in
    // it.
    ZRKeychainStore& first = ZRKeychainStore::defaultKeychainStore();
    EXPECT_EQ(&first, &ZRKeychainStore::defaultKeychainStore());
    EXPECT_EQ(first.identifier(), QStringLiteral("ZRDefaultKeychainStore"));
    EXPECT_FALSE(first.accessGroup());
    // Compares the constant only; the test does not wait for the interval to pass.
    EXPECT_EQ(ZRKeychainStore::kDefaultSynchronizationInterval, std::chrono::milliseconds(3000));
}

TEST_F(ZRKeychainStoreTest, ADamagedItemReadsEmptyAndIsKeptAsideBeforeItIsReplaced)
{
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Forty arrays inside one another round a single integer: a complete value, there to be
    // refused for its nesting.
    QByteArray deep;
    for (int i = 0; i < 40; ++i)
        deep += char(0x81); // an array of one element, nested
    deep += char(0x01);
    // A good archive, spoilt below by one byte missing or one too many, so that just this byte
    // decides the refusal.
    QByteArray valid = ZRKeychainArchive::encode({{"k", "v"}}).bytes;
    // {"k": [N x {}]} under the size limit: each empty map is one byte and one element.
    const qsizetype bombCount = ZRKeychainArchive::kMaximumSize - 16;
    // The length must fill exactly four bytes, hence the padding to eight hex digits; a shorter
    // number would shift everything after it.
    QByteArray elementBomb = QByteArray::fromHex("a1616b9a") + QByteArray::fromHex(QByteArray::number(quint32(bombCount), 16).rightJustified(8, '0'));
    elementBomb += QByteArray(bombCount, char(0xa0));
    const std::vector<Case> cases = {
        {"truncated", valid.left(valid.size() - 1)},
        {"stray bytes", valid + "x"},
        {"array root", QByteArray::fromHex("8101")},
        {"text root", QByteArray::fromHex("6161")},
        {"unknown tag", QByteArray::fromHex("a1616bd9ffff01")},
        {"null value", QByteArray::fromHex("a1616bf6")},
        {"integer key", QByteArray::fromHex("a10101")},
        {"deep nesting", QByteArray::fromHex("a1616b") + deep},
        {"not CBOR", "an old archive"},
        {"element bomb", elementBomb},
        {"too large", QByteArray::fromHex("a1616b5a00200000") + QByteArray(2 * 1024 * 1024, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own backend, since backups left by the case before would spoil the
        // counts below.
        backend = std::make_shared<MemorySecretBackend>();
        ZRKeychainStore::setSecretBackend(backend);
        // Puts the bytes in directly, as no store would write them. This has to precede the
        // store's first read, which is the count below.
        backend->put(item("accountsData"), c.bytes);
        zrtest::KeychainLogRecorder::lines().clear();

        auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(store->count(), 0);
        // Refused before anything is built (an element bomb took 35 s and 2.5 GB); the bound is
        // far above the refusal's work, for a busy machine.
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_TRUE(store->holdsDamagedItem());
        ASSERT_EQ(zrtest::KeychainLogRecorder::lines().size(), 1);
        // The warning gives the size of the refused item, which differs from case to case.
        EXPECT_TRUE(zrtest::KeychainLogRecorder::lines().front().contains(QStringLiteral("(%1 bytes)").arg(c.bytes.size())))
            << zrtest::KeychainLogRecorder::lines().front().toStdString();

        store->setObject("new", "k");
        EXPECT_TRUE(store->synchronize());
        // Asks the backend anew at each call. The backups are found by this part of their name, as
        // the rest is left to the store.
        const auto backups = [&] { return backend->items("accountsData.damaged-"); };
        ASSERT_EQ(backups().size(), 1u);
        // The backup holds the damaged bytes exactly as they were found, not a repaired or
        // re-encoded form.
        EXPECT_EQ(backend->bytes(backups().front()), c.bytes);
        EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->stringForKey("k"), QStringLiteral("new"));
        // A later write keeps the backup.
        store->setObject("newer", "k");
        store->synchronize();
        ASSERT_EQ(backups().size(), 1u);
        // The item is sound by now, so the second write neither adds a backup nor overwrites the
        // first.
        EXPECT_EQ(backend->bytes(backups().front()), c.bytes);

        // A second damaged item gets a backup of its own.
        backend->put(item("accountsData"), "damaged again");
        auto second = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
        second->setObject("newest", "k");
        second->synchronize();
        ASSERT_EQ(backups().size(), 2u);
        // Collected and searched by content, so the test does not depend on the order in which the
        // backend lists the backups.
        QList<QByteArray> kept;
        for (const keychain::SecretItemKey& backup : backups())
            kept.append(backend->bytes(backup).value_or(QByteArray()));
        EXPECT_TRUE(kept.contains(c.bytes));
        EXPECT_TRUE(kept.contains("damaged again"));
    }
}

TEST(ZRKeychainArchive, WhatIsWrittenReadsBack)
{
    // A container at `level`, the root dictionary being the first, inside lists.
    const auto nested = [](int level, QVariant inner) {
        // Starts at 2 because the root is level 1 and the value itself takes the last level. For
        // level 4 it wraps twice: lists at levels 2 and 3, inner at 4.
        for (int i = 2; i < level; ++i)
            inner = QVariantList{inner};
        return inner;
    };
    struct Case {
        const char* what;
        QVariant value;
        bool written;
    };
    const int deepest = ZRKeychainArchive::kMaximumDepth;
    // Used twice below. Two halves plus the two outer entries exceed the limit even if a key and
    // its value count as one element.
    QVariantMap wide;
    for (int i = 0; i < ZRKeychainArchive::kMaximumElements / 2; ++i)
        wide.insert(QString::number(i), i);
    // A string list takes up a level like any other list. In the last case the outer map sits at
    // the deepest level and the map inside it one below.
    const std::vector<Case> cases = {
        {"lists to the deepest level", nested(deepest, QVariantList{1}), true},
        {"a string list at the deepest level", nested(deepest, QStringList{"a", "b"}), true},
        {"a string list one level deeper", nested(deepest + 1, QStringList{"a"}), false},
        {"maps one level deeper", nested(deepest, QVariantMap{{"a", QVariantMap{{"b", 1}}}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plain "ok" entry shows that a value nested too deeply costs only its own key: the
        // rest is still encoded and can be decoded.
        const ZRKeychainArchive::Encoded encoded = ZRKeychainArchive::encode({{"ok", 1}, {"value", c.value}});
        EXPECT_EQ(encoded.skippedKeys.isEmpty(), c.written);
        QString error;
        const std::optional<QVariantMap> decoded = ZRKeychainArchive::decode(encoded.bytes, &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->contains("value"), c.written);
    }
    // Too many elements in all: nothing is written, and the refusal says why.
    const ZRKeychainArchive::Encoded refused = ZRKeychainArchive::encode({{"wide", wide}, {"more", wide}});
    // The overall limits work differently from the depth limit: they refuse the whole dictionary,
    // with no bytes and a reason, and do not skip a key.
    EXPECT_TRUE(refused.bytes.isEmpty());
    EXPECT_TRUE(refused.refusal.contains("elements")) << refused.refusal.toStdString();
    // The bytes alone use up the limit, so the key and the headers around them take the archive
    // over it.
    const ZRKeychainArchive::Encoded large = ZRKeychainArchive::encode({{"large", QByteArray(ZRKeychainArchive::kMaximumSize, 'x')}});
    EXPECT_TRUE(large.refusal.contains("larger")) << large.refusal.toStdString();
}

TEST_F(ZRKeychainStoreTest, ContentsThatCannotBeStoredLeaveTheItemAsItWas)
{
    auto store = ZRKeychainStore::keychainStoreWithIdentifier("accountsData");
    store->setObject("kept", "k");
    ASSERT_TRUE(store->synchronize());
    store->setObject(QByteArray(ZRKeychainArchive::kMaximumSize, 'x'), "large");
    // The oversized value is not dropped to save the rest; the whole write is refused.
    EXPECT_FALSE(store->synchronize());
    EXPECT_TRUE(store->writeProblem().contains("larger")) << store->writeProblem().toStdString();
    // The count of 1 is the earlier item with "k" alone, neither deleted nor replaced.
    EXPECT_EQ(ZRKeychainStore::keychainStoreWithIdentifier("accountsData")->count(), 1);
}

TEST(ZRKeychainArchive, EveryStorableKindRoundTrips)
{
    // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
    // would change it. The byte array is given its length because it begins with a zero byte.
    const QVariantMap dictionary = {
        {"string", QStringLiteral("Zürich")},
        {"integer", qint64(-9007199254740993)},
        {"double", 2.5},
        {"true", true},
        {"false", false},
        {"bytes", QByteArray("\0\1\2", 3)},
        {"date", QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3, 456), Qt::UTC)},
        {"url", QUrl("https://example.com/a?b=c")},
        {"uuid", QUuid("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}")},
        {"list", QVariantList{1, "two", QVariantList{3.5}}},
        {"map", QVariantMap{{"inner", QVariantMap{{"deep", "value"}}}}},
    };
    const ZRKeychainArchive::Encoded encoded = ZRKeychainArchive::encode(dictionary);
    EXPECT_TRUE(encoded.skippedKeys.isEmpty());
    QString error;
    const std::optional<QVariantMap> decoded = ZRKeychainArchive::decode(encoded.bytes, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    // Comparing the keys first also rules out extra entries, which the loop over the original
    // dictionary would not notice.
    EXPECT_EQ(decoded->keys(), dictionary.keys());
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        EXPECT_EQ(decoded->value(it.key()), it.value()) << it.key().toStdString();
    // QVariant can call numbers of different types equal, so the type is checked separately from
    // the value.
    EXPECT_EQ(decoded->value("integer").typeId(), QMetaType::LongLong);
    EXPECT_EQ(decoded->value("date").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(decoded->value("uuid").typeId(), QMetaType::QUuid);

    // A value of no storable kind is left out, by name, rather than written as something else.
    const ZRKeychainArchive::Encoded partial = ZRKeychainArchive::encode({{"ok", 1}, {"point", QVariant::fromValue(QPoint(1, 2))}});
    EXPECT_EQ(partial.skippedKeys, QStringList{"point"});
    EXPECT_EQ(ZRKeychainArchive::decode(partial.bytes)->keys(), QStringList{"ok"});
    // One byte over the limit is enough. decode checks the size itself and does not rely on encode
    // having done so.
    EXPECT_FALSE(ZRKeychainArchive::decode(QByteArray(ZRKeychainArchive::kMaximumSize + 1, '\0'), &error));
    EXPECT_TRUE(error.contains("larger"));
}

} // namespace
