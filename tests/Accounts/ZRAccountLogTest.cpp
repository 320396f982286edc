#include "ZRAccountLog.h"
#include "ZRAccountsTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace {

class RecordingReceiver : public ZRAccountLogReceiver {
public:
    void receivedWithLogMessage(const QString& message) override
    {
        messages.append(message);
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    QStringList messages;
    bool onMainThread = true;
};

class ZRAccountLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        zrtest::ensureApplication();
        receiver = std::make_shared<RecordingReceiver>();
        ZRAccountLog::addReceiver(receiver);
    }
    void TearDown() override
    {
        ZRAccountLog::removeReceiver(receiver.get());
        zrtest::drainPostedCalls();
    }

    // What the console shows and what the receiver heard, for one call.
    template <typename Block>
    std::pair<QString, QString> logged(Block block)
    {
        receiver->messages.clear();
        const std::string console = zrtest::captureStandardOutput(block);
        zrtest::drainPostedCalls();
        return {QString::fromStdString(console), receiver->messages.join(QStringLiteral("|"))};
    }

    std::shared_ptr<RecordingReceiver> receiver;
};

TEST_F(ZRAccountLogTest, ValuesAndTheirForms)
{
    struct Case {
        const char* what;
        QVariantList items;
        bool debug;
        bool location;
        std::optional<QString> terminator;
        QString console;
        QString message;
    };
    const std::vector<Case> cases = {
        {"string with location", {"Saved"}, false, true, {}, "Saved save() File.swift:12\n", "Saved save() File.swift:12\n"},
        {"debug quotes on the console only", {"Saved"}, true, true, {}, "\"Saved save() File.swift:12\"\n", "Saved save() File.swift:12\n"},
        {"two items as one list", {"a", 5}, false, true, {}, "[\"a\", 5]\n", "[\"a\", 5]\n"},
        {"one number with location", {42}, false, true, {}, "42\n", "42\n"},
        {"no items", {}, false, false, {}, "[]\n", "[]\n"},
        {"custom terminator", {"x"}, false, false, QString(" <end>"), "x <end>", "x <end>"},
        {"escapes in debug form", {"a\"b\n"}, true, false, {}, "\"a\\\"b\\n\"\n", "a\"b\n\n"},
    };
    for (const Case& c : cases) {
        const auto [console, message] = logged([&] {
            ZRAccountLog::log(c.items, QStringLiteral("~"), c.terminator, c.debug, c.location, "File.swift", "save()", 12, false);
        });
        EXPECT_EQ(console, c.console) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

TEST_F(ZRAccountLogTest, TheLibrarysOwnCallNamesItsPlace)
{
    const auto [console, message] = logged([] { ZRAccountLog::log(QStringLiteral("Token checked"), true); });
    EXPECT_TRUE(console.startsWith(QStringLiteral("Token checked "))) << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("ZRAccountLogTest.cpp:"))) << console.toStdString();
    EXPECT_FALSE(console.contains(QLatin1Char('/')) && console.contains(QStringLiteral("/tests/"))) << "the file name alone";
    EXPECT_EQ(message, console);
}

TEST_F(ZRAccountLogTest, DebugLogPrintsTheListWithoutLocation)
{
    const auto [console, message] = logged([] { ZRAccountLog::debugLog({"a", 1}); });
    EXPECT_EQ(console, QStringLiteral("[\"a\", 1]\n"));
    EXPECT_EQ(message, QStringLiteral("[\"a\", 1]\n"));
}

TEST_F(ZRAccountLogTest, ReceiversInOrderOnTheMainThreadUntilRemoved)
{
    auto second = std::make_shared<RecordingReceiver>();
    ZRAccountLog::addReceiver(second);
    ZRAccountLog::addReceiver(second);
    std::vector<QString> order;
    zrtest::captureStandardOutput([] {
        std::thread([] {
            ZRAccountLog::log({"one"}, {}, {}, false, false, "f", "g", 1, false);
            ZRAccountLog::log({"two"}, {}, {}, false, false, "f", "g", 1, false);
        }).join();
    });
    zrtest::drainPostedCalls();
    EXPECT_EQ(second->messages, QStringList({"one\n", "one\n", "two\n", "two\n"}));
    EXPECT_TRUE(second->onMainThread);
    EXPECT_EQ(receiver->messages, QStringList({"one\n", "two\n"}));

    ZRAccountLog::removeReceiver(second.get());
    second->messages.clear();
    const auto [console, message] = logged([] { ZRAccountLog::log({"three"}, {}, {}, false, false, "f", "g", 1, false); });
    EXPECT_TRUE(second->messages.isEmpty());
    EXPECT_EQ(console, QStringLiteral("three\n"));
}

TEST_F(ZRAccountLogTest, WithoutReceiversTheConsoleStillPrints)
{
    ZRAccountLog::removeReceiver(receiver.get());
    const auto [console, message] = logged([] { ZRAccountLog::log({"alone"}, {}, {}, false, false, "f", "g", 1, false); });
    EXPECT_EQ(console, QStringLiteral("alone\n"));
    EXPECT_TRUE(message.isEmpty());
}

TEST_F(ZRAccountLogTest, CallStackLeavesOutItsOwnFrameAndTheLast)
{
    EXPECT_EQ(ZRAccountLog::callStackText({"0 self", "1 start"}), QStringLiteral("Current Call Stack:"));
    EXPECT_EQ(ZRAccountLog::callStackText({"0 self", "1 caller", "2 main", "3 start"}),
        QStringLiteral("Current Call Stack:\n\t1 caller\n\t2 main"));
    const auto [console, message] = logged([] { ZRAccountLog::logCallStack(); });
    EXPECT_TRUE(console.startsWith(QStringLiteral("Current Call Stack:\n\t"))) << console.toStdString();
    EXPECT_EQ(message, console);
}

} // namespace
