// The lock's thread (run also under ThreadSanitizer): work that waits for another holder runs on
// the lock's thread once the holder lets go, in the order asked, and its end comes back on the
// asking thread; work still waiting at a bound is dropped and says why.

#include "ZRAccountsLock.h"
#include "ZRAccountsTestSupport.h"
#include "ZRKeychainTestSupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class ZRAccountsLockThreadingTest : public testing::Test {
protected:
    void SetUp() override
    {
        zrtest::ensureApplication();
        ASSERT_TRUE(m_folder.isValid());
    }

    // Another holder of the lock: a descriptor of its own, as another process has.
    void holdElsewhere()
    {
        QString reason;
        QStringList notes;
        ASSERT_EQ(m_other.tryTake(&reason, &notes), ZRAccountsLock::Attempt::held) << reason.toStdString();
    }

    QTemporaryDir m_folder;
    ZRAccountsLock::Hold m_other{m_folder.path() + "/accounts.lock"};
};

TEST_F(ZRAccountsLockThreadingTest, WorkWaitingForAnotherHolderRunsOnceItLetsGo)
{
    ZRAccountsLock lock([this] { return std::optional<QString>(m_folder.path()); });
    QStringList told;
    lock.setBusyHandler([&](const QString& reason) { told.append(reason); });
    holdElsewhere();
    QThread* const asking = QThread::currentThread();
    std::atomic<int> ran{0};
    std::vector<int> order;
    std::vector<bool> endedOnTheAskingThread;
    for (int i = 0; i < 3; ++i) {
        const bool endedAtOnce = lock.run([&ran, &order, i] {
            ++ran;
            order.push_back(i); // the lock's thread alone runs the work, one after another
        }, [&](const ZRAccountsLock::Outcome& outcome) {
            EXPECT_TRUE(outcome.ran);
            endedOnTheAskingThread.push_back(QThread::currentThread() == asking);
        });
        EXPECT_FALSE(endedAtOnce);
    }
    ASSERT_TRUE(zrtest::processUntil([&] { return !told.isEmpty(); }));
    EXPECT_EQ(told.front(), ZRAccountsLock::busyReason() + QStringLiteral(" (process %1 holds \"accounts.lock\")").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(lock.busy());
    m_other.release();
    ASSERT_TRUE(zrtest::processUntil([&] { return endedOnTheAskingThread.size() == 3; }));
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(order, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(endedOnTheAskingThread, std::vector<bool>(3, true));
    EXPECT_TRUE(lock.settle(std::chrono::milliseconds(20000)));
    EXPECT_FALSE(lock.busy());
}

TEST_F(ZRAccountsLockThreadingTest, WorkStillWaitingAtTheBoundIsDroppedAndSaysWhy)
{
    ZRAccountsLock lock([this] { return std::optional<QString>(m_folder.path()); });
    holdElsewhere();
    std::atomic<bool> ran{false};
    std::optional<ZRAccountsLock::Outcome> ended;
    EXPECT_FALSE(lock.run([&] { ran = true; }, [&](const ZRAccountsLock::Outcome& outcome) { ended = outcome; }));
    // Dropped at the bound: nothing is left.
    EXPECT_TRUE(lock.settle(std::chrono::milliseconds(200)));
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->ran);
    EXPECT_TRUE(ended->problem.startsWith(ZRAccountsLock::busyReason())) << ended->problem.toStdString();
    m_other.release();
    // Dropped work never runs, and the lock takes new work at once.
    QThread::msleep(300);
    EXPECT_FALSE(ran.load());
    bool done = false;
    EXPECT_TRUE(lock.run([] {}, [&](const ZRAccountsLock::Outcome& outcome) { done = outcome.ran; }));
    EXPECT_TRUE(done);
}

} // namespace
