// The accounts as several processes of one host keep them: what a save writes, what waits for
// another process, and what the stores hold when something stands in their way. The other process
// is played here by edits of the stored layout, made as its save makes them; the keyring suite
// runs real processes (ZRKeychainServiceKeyringTest).

#include "ZRAccountsManagerTestSupport.h"
#include "ZRFolderTestSupport.h"
#include "ZRKeychainArchive.h"
#include "ZRPublicDataStore.h"
#include "ZRStoredAccounts.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

using Provider = ZRWebServiceProvider;

// Another process of the host saving while this one runs: it lays its change over both stores.
class OtherProcess {
public:
    // A new account of its own; answers its UUID.
    QString signIn(const QString& user, const QString& token)
    {
        const QString uuid = ZRUuidText(QUuid::createUuid());
        edit([&](QVariantMap& records, QVariantMap& names) {
            records.insert(uuid, QVariantMap{{"USERNAME", user}, {"ACCESS_TOKEN", token}});
            names.insert(uuid, QStringLiteral("Twitch"));
        });
        return uuid;
    }
    // Replaces the token alone; the record's other fields and the account's name stay. The user
    // must be stored already: for an unknown one uuidOf() gives an empty key, and a new record
    // would be made under it.
    void renew(const QString& user, const QString& token)
    {
        edit([&](QVariantMap& records, QVariantMap&) {
            const QString uuid = uuidOf(records, user);
            QVariantMap record = records.value(uuid).toMap();
            record.insert("ACCESS_TOKEN", token);
            records.insert(uuid, record);
        });
    }
    // A record without a name in either store, as a save of an earlier version could leave one.
    void leaveNameless(const QString& user, const QString& token)
    {
        edit([&](QVariantMap& records, QVariantMap&) {
            records.insert(ZRUuidText(QUuid::createUuid()), QVariantMap{{"USERNAME", user}, {"ACCESS_TOKEN", token}});
        });
    }
    // Takes record and name out of the keychain item together. The names file follows by itself,
    // since edit() drops from it what the item no longer names.
    void remove(const QString& user)
    {
        edit([&](QVariantMap& records, QVariantMap& names) {
            const QString uuid = uuidOf(records, user);
            records.remove(uuid);
            names.remove(uuid);
        });
    }

private:
    // The tests know accounts by user name, the stores by UUID. With two records of one name the
    // first in key order is taken; with none the answer is empty.
    static QString uuidOf(const QVariantMap& records, const QString& user)
    {
        for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
            if (it.value().toMap().value("USERNAME") == user)
                return it.key();
        }
        return {};
    }

    // Rewrites the keychain item first and then brings the names file in line with it, the item's
    // names being the measure. A failed ASSERT ends only this function, not the test that called
    // it, which goes on with the stores as they are.
    static void edit(const std::function<void(QVariantMap& records, QVariantMap& names)>& change)
    {
        QVariantMap fileNames;
        const ZRKeychainStore::Rewrite rewrite =
            ZRKeychainStore::rewriteItem(ZRKeychainStore::defaultKeychainStore().item(), [&](QVariantMap& contents, QStringList*) {
                QVariantMap records = contents.value("accountsData").toMap();
                QVariantMap names = contents.value("accountsServiceNames").toMap();
                change(records, names);
                contents.insert("accountsData", records);
                contents.insert("accountsServiceNames", names);
                // Copied out of the rewrite, because the file is brought in line only after the
                // item is known to be written.
                fileNames = names;
                return true;
            });
        ASSERT_TRUE(rewrite.written) << rewrite.problem.toStdString();
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVariantMap file = ZRPublicDataStore::loadFrom(folder, "accounts.plist").dictionary;
        // Erasing invalidates the iterator, so the loop goes on from the one erase() returns. With
        // a, b in the file and a, c in the item, b goes here and c comes with the insert below.
        for (auto it = file.begin(); it != file.end();)
            it = fileNames.contains(it.key()) ? std::next(it) : file.erase(it);
        file.insert(fileNames);
        ASSERT_TRUE(ZRPublicDataStore::saveIn(folder, file, "accounts.plist"));
    }
};

// The tests change accounts through the manager and then look past it, into the keychain item and
// the folder, to see what was really stored. Those that go through a table call TearDown() and
// SetUp() themselves for each case, so both have to work several times within one test.
class ZRStoredAccountsTest : public zrtest::AccountsTest {
protected:
    void TearDown() override
    {
        // Let go before the base takes its part down, so that a test which stopped at an ASSERT
        // while holding the lock does not leave it to the next one.
        m_held.reset();
        AccountsTest::TearDown();
    }

    // What the next run restores: "name token", sorted.
    QStringList nextRunsTokens()
    {
        // Moves the fixture on to a new run, so this belongs at the end of a test; what is asked
        // of manager() afterwards concerns the new run.
        nextRun();
        connectHost({Provider::twitch});
        // A name or token that was not restored shows as "?", so an incomplete account fails the
        // comparison with a readable text.
        QStringList tokens;
        for (const auto& account : manager()->accounts())
            tokens.append(account->userName().value_or("?") + " " + account->accessToken().value_or("?"));
        tokens.sort();
        return tokens;
    }

    QString folder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    // The keychain item as it is stored.
    QVariantMap storedItem() const
    {
        // An absent item and one that does not decode both give an empty map.
        const std::optional<QByteArray> bytes = backend->bytes(ZRKeychainStore::defaultKeychainStore().item());
        return bytes ? ZRKeychainArchive::decode(*bytes).value_or(QVariantMap()) : QVariantMap();
    }

    // The lock held as another process holds it while it saves.
    void holdLock()
    {
        // The holder is this very process, so messages about the lock carry the test's own process
        // id. The hold lasts until m_held is reset.
        m_held = std::make_unique<ZRAccountsLock::Hold>(folder() + "/accounts.lock");
        QString reason;
        QStringList notes;
        ASSERT_EQ(m_held->tryTake(&reason, &notes), ZRAccountsLock::Attempt::held) << reason.toStdString();
    }
    void releaseLock() { m_held.reset(); }

    // The failure reasons of the internal errors that have this description, in the order they
    // came. An empty list means that no such error was reported.
    QStringList told(const QString& description) const
    {
        QStringList reasons;
        for (const QVariantMap& info : internalErrors) {
            if (info.value(ZRError::descriptionKey) == description)
                reasons.append(info.value(ZRError::failureReasonKey).toString());
        }
        return reasons;
    }

    // Null while the test does not hold the lock.
    std::unique_ptr<ZRAccountsLock::Hold> m_held;
};

// In each case one run stores alice and bob, a second run restores them and mixes its changes with
// the other process's, and a third shows what the stores hold. The rule behind the expected lists:
// a save lays only this run's own changes over the stores, whatever it read earlier, and where
// both changed the same account the later save counts.
TEST_F(ZRStoredAccountsTest, ASaveWritesOnlyWhatTheRunChangedOverWhatOthersStored)
{
    using keychain::SecretStatus;
    struct Case {
        const char* what;
        std::function<void(OtherProcess&)> steps;
        // Compared with nextRunsTokens(), so the entries have to be written as "name token" and in
        // sorted order.
        QStringList restored;
    };
    // Works on this run's own copy of the account, which is still there after the other process
    // has removed it from the stores. The account has to be known to this run, as the pointer is
    // used unchecked.
    const auto setToken = [](const QString& user, const QString& token) {
        const auto account = manager()->accountExistsFor(QStringLiteral("Twitch"), user);
        account->setAccessToken(token);
        account->dataUpdated();
    };
    const std::vector<Case> cases = {
        {"a failed write, then another's save, then this save",
            [this](OtherProcess& other) {
                // Carol's save fails, so she stays an unsaved change of this run. Erin's save at
                // the end has to bring her along, and to keep dave, who was stored in between.
                backend->failWrites(SecretStatus::serviceFailed, "An error occurred on the device");
                signIn("carol");
                // Inside this lambda a failed ASSERT ends only the steps; the checks after them
                // still run.
                ASSERT_EQ(told("The accounts could not be stored.").size(), 1);
                EXPECT_TRUE(told("The accounts could not be stored.").front().contains("secret service error (-36): An error occurred on the device"));
                // Writes have to work again before dave signs in, because edit() asserts that its
                // own keychain write succeeded.
                backend->failWrites(SecretStatus::success);
                other.signIn("dave", "token-of-dave");
                signIn("erin");
            },
            {"alice token-of-alice", "bob token-of-bob", "carol token-of-carol", "dave token-of-dave", "erin token-of-erin"}},
        {"another renews a token this run read, this run saves for its own reasons",
            [this](OtherProcess& other) {
                // Signing carol in and removing her gives this run something to save that does not
                // concern alice. Her token as this run read it must not go over the renewed one.
                other.renew("alice", "renewed");
                signIn("carol");
                manager()->removeAccount(manager()->accountExistsFor(QStringLiteral("Twitch"), QStringLiteral("carol")));
            },
            {"alice renewed", "bob token-of-bob"}},
        {"another removes an account this run read",
            [this](OtherProcess& other) {
                // This run still lists bob when it saves carol. He is not a change of its own, so
                // the save must not bring him back.
                other.remove("bob");
                signIn("carol");
            },
            {"alice token-of-alice", "carol token-of-carol"}},
        {"both renew one token: the later save wins",
            [&setToken](OtherProcess& other) {
                // The order decides: the other's token is stored first and then overwritten. With
                // the two lines swapped, the other's token would be the one restored.
                other.renew("alice", "other's");
                setToken("alice", "this run's");
            },
            {"alice this run's", "bob token-of-bob"}},
        {"another removes an account this run then renews: the later save writes it whole",
            [&setToken](OtherProcess& other) {
                // The stored record is gone when this run saves. Writing the changed token alone
                // would lose the user name, which the expected "alice this run's" includes.
                other.remove("alice");
                setToken("alice", "this run's");
            },
            {"alice this run's", "bob token-of-bob"}},
        {"a record that no store names is removed by the next save",
            [this](OtherProcess& other) {
                // Carol only gives the run a reason to save; it is that save which has to drop the
                // record without a name.
                other.leaveNameless("mallory", "token-of-mallory");
                signIn("carol");
            },
            {"alice token-of-alice", "bob token-of-bob", "carol token-of-carol"}},
        {"this run removes an account another renewed",
            [this](OtherProcess& other) {
                // A removal is a change of this run like any other: it holds although the stored
                // record is no longer the one this run read.
                other.renew("bob", "renewed");
                manager()->removeAccount(manager()->accountExistsFor(QStringLiteral("Twitch"), QStringLiteral("bob")));
            },
            {"alice token-of-alice"}},
        {"a host secret stored beside another's sign-in",
            [this](OtherProcess& other) {
                // The host's secret lies in the same keychain item as the accounts, so storing it
                // must not put back the item as this run knew it, without dave.
                other.signIn("dave", "token-of-dave");
                manager()->dataStore().saveObject(QVariant("s3cr3t"), QStringLiteral("host-key"), true);
                // False means that the secret is already written and not waiting for a later save.
                EXPECT_FALSE(manager()->dataStore().keychain().synchronizationNeeded());
            },
            {"alice token-of-alice", "bob token-of-bob", "dave token-of-dave"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The test framework has already run SetUp() once, so each round first takes that fixture
        // down and then builds its own. The last round's fixture is left to the framework's own
        // TearDown().
        TearDown();
        SetUp();
        connectHost({Provider::twitch});
        signIn("alice");
        signIn("bob");
        // This run as it goes on; the other process writes meanwhile.
        nextRun();
        connectHost({Provider::twitch});
        OtherProcess other;
        c.steps(other);
        // Every record stored goes with its name, in the keychain and in the file.
        const QVariantMap item = storedItem();
        const QVariantMap fileNames = ZRPublicDataStore::loadFrom(folder(), "accounts.plist").dictionary;
        for (const QString& uuid : item.value("accountsData").toMap().keys()) {
            EXPECT_TRUE(item.value("accountsServiceNames").toMap().contains(uuid)) << uuid.toStdString();
            EXPECT_TRUE(fileNames.contains(uuid)) << uuid.toStdString();
        }
        EXPECT_EQ(nextRunsTokens(), c.restored);
        // Asked after nextRunsTokens(), so it speaks of the run that restores; the first case has
        // a write fail on purpose before that.
        EXPECT_TRUE(internalErrors.isEmpty());
    }
    // Reads what the last case of the table stored, so that case has to stay last.
    EXPECT_EQ(ZRKeychainStore::defaultKeychainStore().stringForKey("host-key"), QStringLiteral("s3cr3t"));
}

// Covers both stores: the backend's count of writes for the keychain item, the modification time
// for the names file.
TEST_F(ZRStoredAccountsTest, AnUnchangedListWritesNothing)
{
    connectHost({Provider::twitch});
    signIn("alice");
    nextRun();
    connectHost({Provider::twitch});
    // Both marks are taken after the restore, so that only the two calls below can move them.
    const int writes = backend->writes();
    const QDateTime written = QFileInfo(folder() + "/accounts.plist").lastModified();
    manager()->saveAccounts();
    manager()->accountsDataUpdated();
    EXPECT_EQ(backend->writes(), writes);
    EXPECT_EQ(QFileInfo(folder() + "/accounts.plist").lastModified(), written);
}

// The test holds the lock on the same thread that saves, and only this thread can release it. A
// save that blocked until the lock came free would therefore hang here, not merely run late.
TEST_F(ZRStoredAccountsTest, ASaveThatWaitsForAnotherProcessNeverHoldsTheCallingThread)
{
    connectHost({Provider::twitch});
    signIn("alice");
    holdLock();
    // Each call returns while the lock is still held: nothing waited for it.
    QElapsedTimer waiting;
    waiting.start();
    signIn("bob");
    manager()->dataStore().saveObject(QVariant("s3cr3t"), QStringLiteral("host-key"), true);
    ZRKeychainStore& store = manager()->dataStore().keychain();
    EXPECT_TRUE(store.synchronizationNeeded());
    EXPECT_TRUE(store.writeProblem().startsWith("another process is saving the accounts")) << store.writeProblem().toStdString();
    // Bob is in this run's list but not in the stored item: a waiting save has written nothing of
    // him yet.
    EXPECT_FALSE(storedItem().value("accountsData").toMap().contains(ZRUuidText(*manager()->accountExistsFor(QStringLiteral("Twitch"), QStringLiteral("bob"))->uuid())));
    // The host learns why, once the wait lasts.
    ASSERT_TRUE(zrtest::processUntil([&] { return !told("The accounts are not stored yet.").isEmpty(); }));
    // Put into the test's report as a figure to look at; it is not checked, since it varies with
    // the load of the machine.
    RecordProperty("toldAfterMs", int(waiting.elapsed()));
    // The process named is the test's own, as holdLock() takes the lock in this process.
    EXPECT_EQ(told("The accounts are not stored yet.").front(),
        QStringLiteral("another process is saving the accounts (process %1 holds \"accounts.lock\")").arg(QCoreApplication::applicationPid()));
    // A change made meanwhile follows the waiting save.
    signIn("carol");
    // Carol was signed in while the lock was still held, so two changes wait at this point besides
    // the host's secret.
    releaseLock();
    // Both conditions are needed: the lock's user has nothing left to do, and the keychain store
    // has nothing left to write. Starting the next run earlier could miss carol.
    ASSERT_TRUE(zrtest::processUntil([&] { return !manager()->dataStore().lock().busy() && !store.synchronizationNeeded(); }));
    // A wait that ends well is told as a wait only, not as a failure too.
    EXPECT_TRUE(told("The accounts could not be stored.").isEmpty());
    EXPECT_EQ(nextRunsTokens(), QStringList({"alice token-of-alice", "bob token-of-bob", "carol token-of-carol"}));
    EXPECT_EQ(ZRKeychainStore::defaultKeychainStore().stringForKey("host-key"), QStringLiteral("s3cr3t"));
}

TEST_F(ZRStoredAccountsTest, AQuitWaitsForTheLockAFewSecondsAtMostAndTheNextSaveStoresWhatWaited)
{
    connectHost({Provider::twitch});
    signIn("alice");
    holdLock();
    signIn("bob");
    QElapsedTimer quitting;
    quitting.start();
    // quit() does nothing while no event loop runs, so the timer calls it from inside the one that
    // exec() starts.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    // The quit gave up (after kQuitWait, 3 s) and said why; the bound leaves room for busy cores.
    EXPECT_LT(quitting.elapsed(), 30000);
    RecordProperty("quitMs", int(quitting.elapsed()));
    ASSERT_EQ(told("The accounts could not be stored.").size(), 1);
    EXPECT_TRUE(told("The accounts could not be stored.").front().startsWith("another process is saving the accounts"));
    EXPECT_FALSE(manager()->dataStore().lock().busy()) << "nothing is left to run after the quit";
    // Bob is still this run's change: the next save stores him.
    releaseLock();
    signIn("carol");
    EXPECT_EQ(nextRunsTokens(), QStringList({"alice token-of-alice", "bob token-of-bob", "carol token-of-carol"}));
}

// Whatever stands at the lock's name must not keep the accounts from being stored. The save moves
// it to a name of its own and goes on; the log tells of it, but the host gets no error.
TEST_F(ZRStoredAccountsTest, WhatStandsAtTheLocksNameIsSetAside)
{
    struct Case {
        const char* what;
        std::function<void(const QString& lock)> obstruct;
        // The log's word for what was found. For the link it is the link itself that counts, not
        // the device it leads to.
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const QString& lock) { QDir().mkpath(lock + "/inside"); }, "a folder"},
        {"a FIFO", [](const QString& lock) { ::mkfifo(QFile::encodeName(lock).constData(), 0600); }, "a FIFO"},
        {"a link to a device", [](const QString& lock) { QFile::link("/dev/null", lock); }, "a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        connectHost({Provider::twitch});
        // Laid there before the first sign-in, so alice's save is the one that meets it.
        c.obstruct(folder() + "/accounts.lock");
        signIn("alice");
        EXPECT_TRUE(internalErrors.isEmpty());
        EXPECT_TRUE(logLines().join("").contains(QStringLiteral("\"accounts.lock\" was %1; it is kept as \"accounts.lock.damaged-").arg(c.kind)))
            << logLines().join("").toStdString();
        // QDir::System is needed to list what is neither a regular file nor a folder, such as the
        // FIFO and the link to a device.
        EXPECT_EQ(QDir(folder()).entryList({"accounts.lock.damaged-*"}, QDir::AllEntries | QDir::System).size(), 1);
        EXPECT_EQ(nextRunsTokens(), QStringList{"alice token-of-alice"});
    }
}

TEST_F(ZRStoredAccountsTest, ALockFileThatNoProcessHoldsKeepsNoSaveWaiting)
{
    // What a holder killed at any point leaves behind: only a held lock makes a save wait.
    struct Case {
        const char* what;
        // The process id in the file proves nothing by itself: the second case names this very
        // process, which is alive but holds no lock. A save that went by the id would wait for
        // itself.
        QByteArray contents;
    };
    const std::vector<Case> cases = {
        {"empty (its owner line never written)", ""},
        {"the line of a live process", QByteArray::number(QCoreApplication::applicationPid()) + "\n"},
        {"the line of a process that ended", "2147483646\n"},
        {"no process id", "not a number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        connectHost({Provider::twitch});
        QFile lock(folder() + "/accounts.lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(c.contents);
        // Closing flushes the buffered bytes, so the save finds the contents in the file, and
        // nobody has it open any more.
        lock.close();
        signIn("alice");
        // Stored before the call returned.
        EXPECT_FALSE(manager()->dataStore().lock().busy());
        EXPECT_FALSE(manager()->dataStore().keychain().synchronizationNeeded());
        EXPECT_TRUE(told("The accounts are not stored yet.").isEmpty());
        EXPECT_TRUE(internalErrors.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder() + "/accounts.lock")) << "a save leaves no lock behind";
        EXPECT_EQ(nextRunsTokens(), QStringList{"alice token-of-alice"});
    }
}

// Eight entries are laid beside the stores between two sign-ins, and bob's save has to tell them
// apart. A leftover goes only if its name fits the writer's pattern, it is a plain file, it is
// older than the save and no one has it open; each of the cases that stay breaks one of these
// conditions.
TEST_F(ZRStoredAccountsTest, WhatKilledWritesLeftIsRemovedByTheNextSave)
{
    // Names as the writer gives its temporary files: "." + target + "." + 13 base-36 digits.
    struct Case {
        const char* what;
        QString name;
        // Turned into a file time one hour before or after now. The later one stands for a file
        // that another write makes while this save is running.
        enum Age { old, newerThanTheSave } age;
        bool heldOpen;
        bool folder;
        // What is expected after bob's save; the check below compares it with whether the name
        // still exists.
        bool removed;
    };
    const std::vector<Case> cases = {
        {"the names file's, old", ".accounts.plist.0123456789xyz", Case::old, false, false, true},
        {"another file's, old", ".other.plist.abcdefghijklm", Case::old, false, false, true},
        {"of a file that is gone, old", ".gone.abcdefghijklm", Case::old, false, false, true},
        {"made after the save began", ".accounts.plist.0123456789abc", Case::newerThanTheSave, false, false, false},
        {"still open in a write", ".accounts.plist.zzzzzzzzzzzzz", Case::old, true, false, false},
        {"not the writer's pattern", ".accounts.plist.tmp", Case::old, false, false, false},
        {"digits the writer does not use", ".accounts.plist.ABCDEFGHIJKLM", Case::old, false, false, false},
        {"a folder of that name", ".accounts.plist.aaaaaaaaaaaaa", Case::old, false, true, false},
    };
    connectHost({Provider::twitch});
    signIn("alice");
    {
        // Gives the second case's leftover a finished file beside it, while ".gone" in the third
        // has none. Both leftovers have to go, and the finished file has to stay.
        QFile other(folder() + "/other.plist");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    // Keeps the files of the heldOpen cases open until the test ends; the others close when their
    // block is left.
    std::vector<std::unique_ptr<QFile>> open;
    for (const Case& c : cases) {
        const QString path = folder() + "/" + c.name;
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            auto file = std::make_unique<QFile>(path);
            ASSERT_TRUE(file->open(QIODevice::WriteOnly));
            // The beginning of a file only, as a write that was cut short would leave it.
            file->write("<?xml");
            if (c.heldOpen)
                open.push_back(std::move(file));
        }
        const QDateTime when = c.age == Case::old ? QDateTime::currentDateTimeUtc().addSecs(-3600) : QDateTime::currentDateTimeUtc().addSecs(3600);
        // The first entry is the access time, the second the modification time, both in whole
        // seconds.
        const struct timeval times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        // Done after the writing: files not held open were closed and flushed at the end of their
        // block, so no late flush sets their time back to now.
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
    // This sign-in makes the save that cleans up.
    signIn("bob");
    EXPECT_TRUE(internalErrors.isEmpty());
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(folder() + "/" + c.name), !c.removed) << c.what;
    EXPECT_TRUE(logLines().join("").contains("\".accounts.plist.0123456789xyz\", left by a write that did not end, is removed"));
    EXPECT_TRUE(QFileInfo::exists(folder() + "/other.plist"));
    EXPECT_EQ(nextRunsTokens(), QStringList({"alice token-of-alice", "bob token-of-bob"}));
}

// A lock that cannot be created is not the same as one that is held: waiting would not help, so
// the save fails at once and names the system's reason, with no word of another process.
TEST_F(ZRStoredAccountsTest, ALockThatCannotBeMadeIsReportedWithTheSystemsReasonAtOnce)
{
    connectHost({Provider::twitch});
    signIn("alice");
    zrtest::ReadOnlyFolder readOnly(folder());
    // Permission bits do not hold back a superuser. Where the folder stays writable the case
    // cannot be played, so the test is skipped rather than failed.
    if (!readOnly.engaged())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    signIn("bob");
    // Told before the call returned: no wait for a lock that cannot be.
    const QStringList reasons = told("The accounts could not be stored.");
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons.front().startsWith(QStringLiteral("\"accounts.lock\" cannot be made in %1: ").arg(folder()))) << reasons.front().toStdString();
    EXPECT_FALSE(reasons.front().contains("another process"));
    EXPECT_TRUE(told("The accounts are not stored yet.").isEmpty());
    // Once the folder takes files again, the next save stores what waited.
    readOnly.release();
    signIn("carol");
    EXPECT_EQ(nextRunsTokens(), QStringList({"alice token-of-alice", "bob token-of-bob", "carol token-of-carol"}));
}

// The keychain item holds a copy of the names, so losing the names file costs no account. One run
// stores alice, the file is damaged between runs, the second run restores her and writes the file
// anew, and a third finds everything in order.
TEST_F(ZRStoredAccountsTest, AnAccountWhoseNamesFileCannotBeReadComesBackFromTheKeychain)
{
    struct Case {
        const char* what;
        std::function<void(const QString& file)> damage;
        const char* told; // at the run that finds it; none: said nowhere
        // True where something unusable stands at the file's name. A valid file that lacks alice
        // and an absent one leave nothing to keep, and nothing is reported for them.
        bool keptAside;
    };
    const std::vector<Case> cases = {
        {"a flipped byte in the markup", [](const QString& file) {
             QFile f(file);
             f.open(QIODevice::ReadWrite);
             QByteArray bytes = f.readAll();
             // The position after "<" is the tag's first letter, so "<dict>" becomes "<eict>". The
             // length stays the same, and the bytes can be written over the old ones from the
             // start without truncating.
             bytes[bytes.indexOf("<dict>") + 1] = 'e';
             f.seek(0);
             f.write(bytes);
         }, "\"accounts.plist\" the root is not a dictionary; it is set aside at the next save", true},
        {"a FIFO", [](const QString& file) {
             // mkfifo() fails on a name that exists, so the file has to go first.
             QFile::remove(file);
             ::mkfifo(QFile::encodeName(file).constData(), 0600);
         }, "\"accounts.plist\" is a FIFO, not a file; it is set aside at the next save", true},
        {"a folder", [](const QString& file) {
             QFile::remove(file);
             QDir().mkpath(file + "/inside");
         }, "\"accounts.plist\" is a folder, not a file; it is set aside at the next save", true},
        {"a link to a device", [](const QString& file) {
             QFile::remove(file);
             // Reading this device never comes to an end, so the restore has to see what it is
             // before it reads. The message names the device, not the link: here the link is
             // followed, unlike at the lock's name.
             QFile::link("/dev/zero", file);
         }, "\"accounts.plist\" is a device, not a file; it is set aside at the next save", true},
        {"a file without the account (written whole by an earlier version)", [](const QString& file) {
             QFile f(file);
             f.open(QIODevice::WriteOnly | QIODevice::Truncate);
             f.write("<plist version=\"1.0\"><dict/></plist>");
         }, nullptr, false},
        {"no file", [](const QString& file) { QFile::remove(file); }, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        connectHost({Provider::twitch});
        signIn("alice");
        c.damage(folder() + "/accounts.plist");
        nextRun();
        connectHost({Provider::twitch});
        EXPECT_EQ(userNames(), QStringList{"alice"});
        if (c.told) {
            ASSERT_EQ(told("The accounts could not be read.").size(), 1);
            EXPECT_EQ(told("The accounts could not be read.").front(), QString::fromUtf8(c.told));
        } else {
            EXPECT_TRUE(internalErrors.isEmpty());
        }
        // Set aside and written again at once, by the save that follows the restore.
        EXPECT_EQ(QDir(folder()).entryList({"accounts.plist.damaged-*"}, QDir::AllEntries | QDir::System).size(), c.keptAside ? 1 : 0);
        // isFile() looks through a link, so a link to a device still standing there would fail
        // this check.
        EXPECT_TRUE(QFileInfo(folder() + "/accounts.plist").isFile());
        EXPECT_EQ(ZRPublicDataStore::loadFrom(folder(), "accounts.plist").dictionary.size(), 1);
        EXPECT_EQ(nextRunsTokens(), QStringList{"alice token-of-alice"});
        // The second run has put the file right, so the third has nothing to tell.
        EXPECT_TRUE(internalErrors.isEmpty());
    }
}

// In the older layout the names stand only in the file. A restore has to make do with that and
// leave the stores alone; the next save then adds the names copy for all accounts, not just for
// the one that changed.
TEST_F(ZRStoredAccountsTest, StoresOfAnEarlierVersionGainTheNamesCopyAtTheNextSave)
{
    // Records and names file as an earlier version wrote them: no names beside the records.
    const QString alice = ZRUuidText(QUuid::createUuid());
    // Written straight into the store, past the manager, which would add the names copy itself.
    ZRKeychainStore::defaultKeychainStore().setObject(QVariantMap{{alice, QVariantMap{{"USERNAME", "alice"}, {"ACCESS_TOKEN", "t"}}}}, "accountsData");
    ASSERT_TRUE(ZRKeychainStore::defaultKeychainStore().synchronize());
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(ZRPublicDataStore::saveIn(folder(), QVariantMap{{alice, "Twitch"}}, "accounts.plist"));
    nextRun();
    // Counted after the layout is laid out, so that only writes made by the restore would show.
    const int writes = backend->writes();
    connectHost({Provider::twitch});
    EXPECT_EQ(userNames(), QStringList{"alice"});
    EXPECT_EQ(backend->writes(), writes) << "restoring does not save";
    signIn("bob");
    const QVariantMap kept = storedItem().value("accountsServiceNames").toMap();
    EXPECT_EQ(kept.size(), 2);
    // Alice did not change in this run, yet her name is copied to the keychain along with bob's.
    EXPECT_EQ(kept.value(alice), "Twitch");
}

} // namespace
